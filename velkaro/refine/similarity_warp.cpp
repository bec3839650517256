/*
 * Turns a Similarity into an explicit map from reference pixels to target positions, and resamples
 * or measures with it. similarity_map forms the map's terms from the warp geometry; both warps,
 * the residual and the inverse similarity_through go through it, so they agree on offsets and
 * rounding. The two public warps share one templated loop and differ only in how they store a
 * value. No state is kept between calls.
 */
#include "similarity_warp.h"

#include <cmath>
#include <cstdlib>

#include "cplx.h"
#include "failure.h"
#include "interpolation.h"
#include "parallel.h"
#include "sample_conversion.h"
#include "warp_geometry.h"

namespace velkaro {

namespace {

constexpr double kDegreesPerRadian = 180.0 / warp_detail::kPi;

// An angle in degrees brought into [0, 360), where the warp's offset table is defined.
double degrees_in_turn(double radians) {
  // fmod keeps the sign of its first argument, so a quarter turn backwards gives -90 here and 270
  // after the next line.
  double degrees = std::fmod(radians * kDegreesPerRadian, 360.0);
  if (degrees < 0) degrees += 360.0;
  // A tiny negative remainder such as -1e-15 plus 360 rounds to exactly 360, which lies outside
  // the half-open range.
  return degrees >= 360.0 ? 0.0 : degrees;
}

// The samples as bicubica reads them: real parts of a complex image.
template <typename Sample>
cplx* complex_copy(const Sample* samples, int64_t count) {
  // At least one element is requested, so that an empty image is not mistaken for a failed
  // allocation.
  cplx* image = zalloc_array<cplx>(count > 0 ? count : 1);
  if (image == nullptr) fail_stderr(kStatusFatal, "velkaro: not enough memory to resample the target\n");
  for (int64_t i = 0; i < count; ++i) image[i].re = static_cast<double>(samples[i]);
  return image;
}

// Frame row by frame row (each independent of the others), `store` taking
// each interpolated value; positions outside the target give zero.
template <typename Sample, typename Store>
void resample_rows(const Sample* target, const WarpFrame& frame, const Similarity& similarity, Store store) {
  const int64_t target_count = static_cast<int64_t>(frame.target_rows) * frame.target_cols;
  cplx* image = complex_copy(target, target_count);
  const SimilarityMap map = similarity_map(frame, similarity);
  const int64_t rows = frame.rows;
  const int threads = fast::threads_for(rows, rows * frame.cols);
#pragma omp parallel for num_threads(threads) schedule(dynamic, 8) if (threads > 1)
  // Each index is stored by exactly one iteration and the image is only read, so the rows need no
  // locking and their order cannot change the output.
  for (int64_t y = 0; y < rows; ++y) {
    for (int64_t x = 0; x < frame.cols; ++x) {
      const double row = map.row(static_cast<double>(y), static_cast<double>(x));
      const double col = map.col(static_cast<double>(y), static_cast<double>(x));
      // The kernel takes columns before rows and x before y, the reverse of the order used
      // elsewhere here.
      const cplx value = bicubica(image, frame.target_cols, frame.target_rows, col, row);
      store(y * frame.cols + x, value.re, covers(frame, row, col));
    }
  }
  std::free(image);
}

}  // namespace

WarpFrame warp_frame(int32_t reference_rows, int32_t reference_cols, int32_t target_rows, int32_t target_cols) {
  WarpFrame frame;
  frame.rows = target_rows > reference_rows ? target_rows : reference_rows;
  frame.cols = target_cols > reference_cols ? target_cols : reference_cols;
  frame.reference_rows = reference_rows;
  frame.reference_cols = reference_cols;
  frame.target_rows = target_rows;
  frame.target_cols = target_cols;
  return frame;
}

SimilarityMap similarity_map(const WarpFrame& frame, const Similarity& similarity) {
  const warp_detail::WarpGeometry g =
      warp_detail::warp_geometry(frame.rows, frame.cols, similarity.scale, similarity.angle);
  SimilarityMap map;
  map.centre_row = g.cr;
  map.centre_col = g.cc;
  map.row_offset = similarity.dy + g.r0;
  map.col_offset = similarity.dx + g.c0;
  // Integer division: a frame 5 rows larger than the target puts it at row 2, leaving 3 below.
  map.target_row0 = (frame.rows - frame.target_rows) / 2;
  map.target_col0 = (frame.cols - frame.target_cols) / 2;
  map.s = g.s;
  map.cos_t = g.cos_t;
  map.sin_t = g.sin_t;
  return map;
}

Similarity similarity_through(const WarpFrame& frame, double scale, double radians, double centre_y, double centre_x,
                              double row, double col) {
  Similarity similarity;
  similarity.scale = scale;
  similarity.angle = degrees_in_turn(radians);
  // The map with no shift tells the offsets and the terms; the shift that
  // carries the centre onto (row, col) solves the rotation backwards.
  const SimilarityMap unshifted = similarity_map(frame, similarity);
  // Scale and angle must already be set, as the start offsets depend on them; scale must not be
  // zero.
  const double a = (row - unshifted.row(centre_y, centre_x)) / scale;
  const double b = (col - unshifted.col(centre_y, centre_x)) / scale;
  // A shift moves the position by scale * (dy cos - dx sin, dy sin + dx cos), so the transposed
  // rotation recovers it. At 90 degrees and scale 2, a gap of (4, 6) gives a = 2, b = 3, hence dy
  // = 3, dx = -2.
  similarity.dy = a * unshifted.cos_t + b * unshifted.sin_t;
  similarity.dx = -a * unshifted.sin_t + b * unshifted.cos_t;
  return similarity;
}

// Both ends are inclusive: with 10 rows, 9.0 is covered and 9.2 is not. NaN fails every
// comparison.
bool covers(const WarpFrame& frame, double row, double col) {
  return row >= 0 && row <= frame.target_rows - 1 && col >= 0 && col <= frame.target_cols - 1;
}

void warp_image(const double* target, double* out, const WarpFrame& frame, const Similarity& similarity,
                uint8_t* covered) {
  resample_rows(target, frame, similarity, [&](int64_t i, double value, bool inside) {
    out[i] = value;
    // The mark comes from the position, not the value, so a zero sample inside the target still
    // counts as covered.
    if (covered != nullptr) covered[i] = inside ? 1 : 0;
  });
}

void warp_band(const int32_t* target, int32_t* out, const WarpFrame& frame, const Similarity& similarity) {
  resample_rows(target, frame, similarity,
                [&](int64_t i, double value, bool) { out[i] = saturating_truncation<int32_t>(value); });
}

double mean_residual(const WarpFrame& frame, const Similarity& truth, const Similarity& estimate) {
  const SimilarityMap true_map = similarity_map(frame, truth);
  const SimilarityMap estimated_map = similarity_map(frame, estimate);
  double sum = 0.0;
  int64_t count = 0;
  for (int64_t y = 0; y < frame.reference_rows; ++y) {
    for (int64_t x = 0; x < frame.reference_cols; ++x) {
      const double row = true_map.row(static_cast<double>(y), static_cast<double>(x));
      const double col = true_map.col(static_cast<double>(y), static_cast<double>(x));
      if (!covers(frame, row, col)) continue;
      const double d_row = estimated_map.row(static_cast<double>(y), static_cast<double>(x)) - row;
      const double d_col = estimated_map.col(static_cast<double>(y), static_cast<double>(x)) - col;
      sum += std::sqrt(d_row * d_row + d_col * d_col);
      ++count;
    }
  }
  // Distances are summed in target pixels; dividing by the true scale converts them, so a mean of
  // 3 at scale 1.5 becomes 2.
  return count > 0 ? sum / static_cast<double>(count) / truth.scale : -1.0;
}

}  // namespace velkaro
