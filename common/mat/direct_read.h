// The samples of a compressed first variable, read during the walk.
//
// The walk of a compressed element inflates every sample to check that it is
// there; it may as well convert them, saving matio a second inflation of the
// whole stream. It does so only where the cube provably comes out as matio's
// would: matio first converts the stored type to the type of the class, and
// for the double class that conversion changes no sample (every integer that
// a double cannot hold exactly lies beyond the 32-bit range and saturates
// either way; single values widen exactly); for any other class only the
// class's own type is taken. mat_import_detail::import_through_matio is its
// yardstick.
#pragma once

#include <matio.h>

#include <cstdint>

#include "sample_type.h"
#include "samples.h"
#include "v5_stream.h"

namespace mat_internal {

struct DirectRead {
  int64_t rows = 0;
  int64_t cols = 0;
  int64_t bands = 0;
  matio_classes array_class = MAT_C_EMPTY;  // as matio read it from the header
  // Asked by the caller: the samples of an 8- or 16-bit integer class may
  // stay in its type.
  bool own_type_allowed = false;
  void* cube = nullptr;  // set once every sample is read
  CubeSampleType type = CubeSampleType::kInt32;  // of the cube's samples
  Truncation truncation;
};

// Reads the samples of the real part that `real_part` leads into a new cube
// where that gives matio's cube; kLeftToMatio where it does not, where
// memory runs out, or where the stream is damaged after the samples (matio's
// reading then gives its own verdict).
ElementCheck read_samples_where_exact(ElementStream& s, const Mat5Tag& real_part, DirectRead& read);

// Whether reads on this thread may inflate a compressed element whole, at
// once (the default, where the memory for it is there), or only piece by
// piece. At once is several times as fast and holds the whole inflated
// element beside the cube for a moment. Both give the same cube; the tests
// read both ways.
void allow_whole_element_inflation(bool allowed);

}  // namespace mat_internal
