/*
 * Reads images between or away from their own samples, through two interpolation kernels, a
 * log-polar map and a whole-sample shift. bilineal_alt falls back on bicercana where four
 * surrounding samples are missing, while logPolar_fft reads through the reference bicubica.
 * Results go into arrays that the caller provides.
 */
#include "resample_variants.h"

#include <cmath>
#include <cstdint>

#include "interpolation_basics.h"
#include "logpolar_grid.h"
#include "reference/interpolation.h"
#include "warp_geometry.h"

namespace velkaro {

using interpolation_detail::kZero;
using interpolation_detail::nearest_sample;
using interpolation_detail::sample;
using interpolation_detail::within_reach;

cplx bilineal_alt(const cplx* image, int cols, int rows, double x, double y) {
  if (!within_reach(cols, rows, x, y)) return kZero;
  const int fx = static_cast<int>(std::floor(x));
  const int fy = static_cast<int>(std::floor(y));
  // All four corners must exist: with cols = 4, x = 2.5 blends columns 2 and 3, but x = 3 gives fx
  // = 3 and takes the nearest sample.
  if (fx < 0 || fx >= cols - 1 || fy < 0 || fy >= rows - 1) return bicercana(image, cols, rows, x, y);

  const double a = x - fx;
  const double b = y - fy;
  const double one_minus_a = (fx + 1) - x;
  const double one_minus_b = (fy + 1) - y;
  const cplx& p00 = sample(image, cols, fx, fy);
  const cplx& p10 = sample(image, cols, fx + 1, fy);
  const cplx& p01 = sample(image, cols, fx, fy + 1);
  const cplx& p11 = sample(image, cols, fx + 1, fy + 1);
  return {(one_minus_a * p00.re + a * p10.re) * one_minus_b + (one_minus_a * p01.re + a * p11.re) * b,
          (one_minus_a * p00.im + a * p10.im) * one_minus_b + (one_minus_a * p01.im + a * p11.im) * b};
}

cplx bicercana(const cplx* image, int cols, int rows, double x, double y) {
  if (!within_reach(cols, rows, x, y)) return kZero;
  return nearest_sample(image, cols, rows, x, y);
}

void logPolar_fft(const cplx* image, cplx* map, double* radii, int cols, int rows, int nradii, int nangles) {
  using namespace logpolar_detail;
  // The table comes first, since the loop below takes each row's radius from it.
  fill_radius_table(radii, cols, nradii);
  const PolarGrid grid = polar_grid(cols, rows, nangles);
  for (int j = 0; j < nradii; ++j) {
    for (int k = 0; k < nangles; ++k) {
      const Point p = grid_point(grid, radii[j], k);
      map[static_cast<int64_t>(j) * nangles + k] = reference::bicubica(image, cols, rows, p.x, p.y);
    }
  }
}

void desp_imagen(const int32_t* src, int32_t* dst, int R, int C, int dy, int dx) {
  using namespace warp_detail;
  // Positions the loops skip keep this 0: with R = 3 and dy = 1, row 2 has no source row. src and
  // dst must not overlap, or the source is wiped before it is read.
  clear(dst, sample_count(R, C));

  // Positions in 64 bits: a shift near the int limits must not overflow.
  for (int64_t y = 0; y < R; ++y) {
    const int64_t from_row = y + dy;
    if (from_row < 0 || from_row >= R) continue;
    for (int64_t x = 0; x < C; ++x) {
      const int64_t from_col = x + dx;
      if (from_col < 0 || from_col >= C) continue;
      dst[y * C + x] = src[from_row * C + from_col];
    }
  }
}

}  // namespace velkaro
