#include "reference/logpolar.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "failure.h"
#include "logpolar_grid.h"
#include "reference/fft.h"
#include "reference/frft.h"
#include "reference/interpolation.h"

namespace velkaro::reference {

namespace {

using namespace logpolar_detail;

void clear_map(cplx* map, int nradii, int nangles) {
  const int64_t cells = cell_count(nradii, nangles);
  for (int64_t i = 0; i < cells; ++i) map[i] = {0.0, 0.0};
}

cplx* allocate_pyramid(int64_t level_size) {
  const int64_t count = level_size <= INT64_MAX / kLevels ? kLevels * level_size : -1;
  cplx* pyramid = zalloc_array<cplx>(count);
  if (pyramid == nullptr) fail_stdout(kStatusFatal, "no memoria\n");
  return pyramid;
}

// Level 0 <- the source with its spectrum weighted by the high-pass emphasis;
// then every level <- the magnitude of its fractional spectrum.
void build_pyramid(cplx* pyramid, const cplx* source, int cols, int rows) {
  const int64_t level_size = cell_count(cols, rows);
  const int ex = exponent_of(cols);
  const int ey = exponent_of(rows);
  std::memcpy(pyramid, source, static_cast<size_t>(level_size) * sizeof(cplx));
  FFT2D(pyramid, ex, ey);
  highpass(pyramid, cols, rows);
  IFFT2D(pyramid, ex, ey);
  for (int L = 1; L < kLevels; ++L) {
    std::memcpy(pyramid + L * level_size, pyramid, static_cast<size_t>(level_size) * sizeof(cplx));
  }
  for (int L = 0; L < kLevels; ++L) FRFT2D(pyramid + L * level_size, ex, ey, kOrders[L]);
  for (int64_t i = 0; i < kLevels * level_size; ++i) {
    cplx& p = pyramid[i];
    p = {std::sqrt(p.re * p.re + p.im * p.im), 0.0};
  }
}

}  // namespace

void logPolar_frft(const cplx* source, cplx* map, double* radii, int cols, int rows, int nradii, int nangles) {
  // The high-pass weighting spans each axis from end to end and has no value
  // on a side of a single sample: such a map stays zero.
  if (cols < 2 || rows < 2) {
    fill_radius_table(radii, cols, nradii);
    clear_map(map, nradii, nangles);
    return;
  }
  const int64_t level_size = cell_count(cols, rows);
  cplx* pyramid = allocate_pyramid(level_size);
  build_pyramid(pyramid, source, cols, rows);

  fill_radius_table(radii, cols, nradii);
  const PolarGrid grid = polar_grid(cols, rows, nangles);
  for (int j = 0; j < nradii; ++j) {
    for (int k = 0; k < nangles; ++k) {
      cplx& cell = map[static_cast<int64_t>(j) * nangles + k];
      cell = {0.0, 0.0};
      const Point p = grid_point(grid, radii[j], k);
      // Small radii come from the most zoomed level that still holds them.
      Point at;
      const int L = level_and_position(cols, rows, p, &at);
      if (L >= 0) {
        cell = bicubica(pyramid + L * level_size, cols, rows, at.x, at.y);
      }
    }
  }
  std::free(pyramid);
}

void highpass(cplx* image, int cols, int rows) {
  // The weighting spans each axis from one end to the other; an axis of a
  // single sample has no span, and such an image is left as it is.
  if (cols < 2 || rows < 2) return;
  const double row_step = 1.0 / (rows - 1);
  const double col_step = 1.0 / (cols - 1);
  for (int i = 0; i < rows; ++i) {
    const double across = std::cos((i * row_step - 0.5) * kPi);
    for (int j = 0; j < cols; ++j) {
      const double X = across * std::cos((j * col_step - 0.5) * kPi);
      const double W = (1 - X) * (2 - X);
      cplx& p = image[static_cast<int64_t>(i) * cols + j];
      p.re = p.re * W;
      p.im = p.im * W;
    }
  }
}

}  // namespace velkaro::reference
