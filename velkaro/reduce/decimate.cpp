/*
 * Averages square blocks of an integer cube, whose components are interleaved by pixel, into
 * coarse images held in the real parts of complex planes. Each plane is filled with its background
 * first and then partly overwritten by the centred image, so the two parallel loops must keep that
 * order. The side `a` must be no smaller than either coarse extent, or the centring offsets turn
 * negative.
 */
#include "decimate.h"

#include <algorithm>

#include "parallel.h"

namespace velkaro {

namespace {

constexpr int kPlanes = 8;

// The mean of component p over the block of coarse pixel (i, j).
double block_mean(const int32_t* cube, int64_t stride, int32_t rows, int32_t cols, int factor, int64_t i,
                  int64_t j, int p) {
  const int64_t first_row = i * factor;
  const int64_t first_col = j * factor;
  // Clipped at the cube's edge: with 10 rows and factor 4, block 2 covers rows 8 and 9 only, and
  // the divisor below counts just those.
  const int64_t end_row = std::min<int64_t>(rows, first_row + factor);
  const int64_t end_col = std::min<int64_t>(cols, first_col + factor);
  // Exact whatever the block: 128 bits hold 2^56 samples of 2^31.
  __int128 sum = 0;
  for (int64_t r = first_row; r < end_row; ++r) {
    for (int64_t c = first_col; c < end_col; ++c) sum += cube[(r * cols + c) * stride + p];
  }
  const int64_t count = (end_row - first_row) * (end_col - first_col);
  return static_cast<double>(sum) / static_cast<double>(count);
}

}  // namespace

int decimation_factor(int64_t working_side, int64_t search_side) {
  if (search_side <= 0 || search_side >= working_side) return 1;
  return static_cast<int>(working_side / search_side);
}

int32_t decimated_extent(int32_t extent, int factor) {
  // Rounds up, in 64 bits so that the sum cannot overflow: 10 samples by 4 give 13 / 4 = 3.
  return static_cast<int32_t>((static_cast<int64_t>(extent) + factor - 1) / factor);
}

void fill_decimated_planes(const int32_t* cube, int64_t stride, int32_t rows, int32_t cols, int components,
                           int factor, cplx* planes, int64_t a) {
  const int planes_filled = std::min(kPlanes, components);
  // An empty cube must leave here, since its first block would divide zero by zero.
  if (static_cast<int64_t>(rows) * cols == 0 || planes_filled <= 0) return;
  const int64_t coarse_rows = decimated_extent(rows, factor);
  const int64_t coarse_cols = decimated_extent(cols, factor);
  // Odd differences leave the extra row at the bottom and the extra column at the right.
  const int64_t row0 = (a - coarse_rows) / 2;
  const int64_t col0 = (a - coarse_cols) / 2;
  const int64_t plane_size = a * a;
  const int threads = fast::threads_for(planes_filled * coarse_rows, int64_t{planes_filled} * rows * cols);
  for (int p = 0; p < planes_filled; ++p) {
    cplx* plane = planes + p * plane_size;
    const double background = block_mean(cube, stride, rows, cols, factor, 0, 0, p);
#pragma omp parallel for num_threads(threads) schedule(static) if (threads > 1)
    // Imaginary parts are not written, so they keep the caller's zeros.
    for (int64_t i = 0; i < plane_size; ++i) plane[i].re = background;
#pragma omp parallel for num_threads(threads) schedule(static) if (threads > 1)
    for (int64_t i = 0; i < coarse_rows; ++i) {
      for (int64_t j = 0; j < coarse_cols; ++j) {
        plane[(row0 + i) * a + col0 + j].re = block_mean(cube, stride, rows, cols, factor, i, j, p);
      }
    }
  }
}

}  // namespace velkaro
