#include "reference/logpolar.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "failure.h"
#include "reference/fft.h"
#include "reference/frft.h"
#include "reference/interpolation.h"
#include "logpolar_grid.h"

namespace velkaro::reference {

namespace {

constexpr double kPi = 3.141592653589793;

// Fractional orders of the pyramid levels: level L is the spectrum zoomed
// 4^L times into its central band.
constexpr int kLevels = 4;
constexpr double kOrders[kLevels] = {1.0, 0.25, 0.0625, 0.015625};

int64_t cell_count(int a, int b) {
  return a > 0 && b > 0 ? static_cast<int64_t>(a) * b : 0;
}

void clear_map(cplx* map, int nradii, int nangles) {
  const int64_t cells = cell_count(nradii, nangles);
  for (int64_t i = 0; i < cells; ++i) map[i] = {0.0, 0.0};
}

using namespace logpolar_detail;

struct Point {
  double x, y;
};

Point grid_point(const PolarGrid& g, double radius, int k) {
  const double theta = k * g.dtheta;
  return {(radius * std::cos(theta) + g.cx) - 1, (radius * std::sin(theta) + g.cy) - 1};
}

// The grid point's position in level L, and whether the level contains it.
// The test runs on the doubles from floor and ceil, which is the int test for
// every position an int can hold and rejects NaN.
bool position_in_level(int L, int cols, int rows, Point p, Point* at) {
  const double hx = cols / 2;
  const double hy = rows / 2;
  at->x = (p.x - hx) / kOrders[L] + hx;
  at->y = (p.y - hy) / kOrders[L] + hy;
  return std::floor(at->x) >= 0 && std::ceil(at->x) < cols && std::floor(at->y) >= 0 && std::ceil(at->y) < rows;
}

cplx* allocate_pyramid(int64_t level_size) {
  const int64_t count = level_size <= INT64_MAX / kLevels ? kLevels * level_size : -1;
  cplx* pyramid = zalloc_array<cplx>(count);
  if (pyramid == nullptr) fail_stdout(kStatusFatal, "no memoria\n");
  return pyramid;
}

int exponent_of(int size) {
  return static_cast<int>(std::log2(size));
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

int pyramid_level(int cols, int rows, double x, double y) {
  Point at;
  for (int L = kLevels - 1; L >= 0; --L) {
    if (position_in_level(L, cols, rows, {x, y}, &at)) return L;
  }
  return -1;
}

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
      const int L = pyramid_level(cols, rows, p.x, p.y);
      Point at;
      if (L >= 0 && position_in_level(L, cols, rows, p, &at)) {
        cell = bicubica(pyramid + L * level_size, cols, rows, at.x, at.y);
      }
    }
  }
  std::free(pyramid);
}

void logPolar_fft(const cplx* image, cplx* map, double* radii, int cols, int rows, int nradii, int nangles) {
  fill_radius_table(radii, cols, nradii);
  const PolarGrid grid = polar_grid(cols, rows, nangles);
  for (int j = 0; j < nradii; ++j) {
    for (int k = 0; k < nangles; ++k) {
      const Point p = grid_point(grid, radii[j], k);
      map[static_cast<int64_t>(j) * nangles + k] = bicubica(image, cols, rows, p.x, p.y);
    }
  }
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
