// The principal-component reduction of a cube taken a piece at a time from a
// PieceSource: the band means, the covariance and the projection each walk
// the pixels again in the fixed chunks of band_products.h, so that no array
// of doubles of the whole cube is ever held, and the reduced cube goes to its
// raw file as it is projected. The arithmetic is that of the chunked
// reduction of a whole cube (pca.h under use_chunked_reduction(true)), pixel
// for pixel and chunk for chunk: the same bits on any number of threads.
#pragma once

#include <cstdint>
#include <vector>

#include "piece_source.h"
#include "reduced_cube.h"

namespace velkaro {

// The windowed band sums' means (n) and the negated sample covariance of the
// centred windowed samples (n x n), as covariance_center gives them.
struct BandMoments {
  std::vector<double> means;
  std::vector<double> covariance;
};
BandMoments streamed_moments(const PieceSource& source);

// Bytes that reduce_streamed holds beside the source for this many pixels and
// bands on `threads` threads.
int64_t streamed_reduction_bytes(int64_t m, int n, int threads);

// Reduces the source's cube: writes the reduced cube (PV, all components,
// strongest first) to `raw_path` as it is projected, hands its previews to
// the background writer, and gives the leading components that the search
// lays. The source's dimensions must be the current H, V and B, at least two
// pixels and one band; the memory is asked of the budget first. A null
// `raw_path` gives the leading components alone: no file, no previews.
ReducedCube reduce_streamed(const PieceSource& source, const char* raw_path);

}  // namespace velkaro
