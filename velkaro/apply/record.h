// The transform of an earlier run, read from its JSON record (--json):
// its Result values, its Refined values when the run refined them, and the
// size of the reference it was made for.
#pragma once

#include <cstdint>
#include <string>

#include "affine.h"
#include "refinement.h"
#include "verification.h"

namespace velkaro {

struct RunRecord {
  int32_t reference_rows = 0;
  int32_t reference_cols = 0;
  // The Result block's values (peak in `candidate`), as the run used them.
  Trial result;
  bool has_refined = false;
  RefinedAnswer refined;
  // A --geo run's record: its affine_map (reference map coordinates to
  // target map coordinates, both in the reference's CRS), which --apply
  // applies through both rasters' georeferencing; reference_rows and
  // reference_cols are then the reference's whole grid (geo.grid).
  bool geo = false;
  Affine affine_map;
  // How a --geo run turned its window's samples into integers, which its
  // output's values carry: the factor (inputs.target.sample_scale, 0 when
  // the record gives none), the samples' class (inputs.target.class, "" when
  // not given) and whether the run truncated them (float_samples truncate).
  double window_sample_scale = 0.0;
  std::string window_class;
  bool window_truncated = false;
};

// The record in `path`. A file that cannot be read or is not JSON, a record
// without a usable transform or without the reference's size end the run
// with status 1 and one line on standard error.
RunRecord read_run_record(const char* path);

// The record as parsed from `text`; the same failures, `path` naming it.
RunRecord parse_run_record(const std::string& text, const char* path);

}  // namespace velkaro
