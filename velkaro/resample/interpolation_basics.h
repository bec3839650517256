// What the interpolation kernels share, in the fast and the straightforward
// code alike (and the kernels no stage calls): the reach test, the access to
// a sample, the nearest sample, and bilineal itself, whose operations need
// no second form. One definition, so that every copy reads the same samples
// with the same operations.
#pragma once

#include <cmath>
#include <cstdint>

#include "cplx.h"

namespace velkaro::interpolation_detail {

inline constexpr cplx kZero{0.0, 0.0};

// Every kernel yields zero for x < -1, x > cols, y < -1 or y > rows, so such
// points (and NaN) are turned away before floor, ceil or round is converted
// to int: the conversions then always fit, and no result changes.
[[gnu::always_inline]] inline bool within_reach(int cols, int rows, double x, double y) {
  return x >= -1.0 && x <= cols && y >= -1.0 && y <= rows;
}

[[gnu::always_inline]] inline const cplx& sample(const cplx* image, int cols, int c, int r) {
  return image[c + static_cast<int64_t>(cols) * r];
}

[[gnu::always_inline]] inline cplx nearest_sample(const cplx* image, int cols, int rows, double x, double y) {
  const int rx = static_cast<int>(std::round(x));
  const int ry = static_cast<int>(std::round(y));
  if (rx >= 0 && rx < cols && ry >= 0 && ry < rows) return sample(image, cols, rx, ry);
  return kZero;
}

[[gnu::always_inline]] inline cplx bilineal(const cplx* image, int cols, int rows, double x, double y) {
  if (!within_reach(cols, rows, x, y)) return kZero;
  const int fx = static_cast<int>(std::floor(x));
  const int cx = static_cast<int>(std::ceil(x));
  const int fy = static_cast<int>(std::floor(y));
  const int cy = static_cast<int>(std::ceil(y));
  if (cy >= rows || cx >= cols || fy < 0 || fx < 0) return kZero;
  // A whole-number coordinate reads the floor corner, without interpolating
  // along the other axis either.
  if (fy == cy || fx == cx) return sample(image, cols, fx, fy);

  const double w00 = (cy - y) * (cx - x);
  const double w10 = (cy - y) * (x - fx);
  const double w01 = (cx - x) * (y - fy);
  const double w11 = (y - fy) * (x - fx);
  const cplx& p00 = sample(image, cols, fx, fy);
  const cplx& p10 = sample(image, cols, cx, fy);
  const cplx& p01 = sample(image, cols, fx, cy);
  const cplx& p11 = sample(image, cols, cx, cy);
  return {w00 * p00.re + w10 * p10.re + w01 * p01.re + w11 * p11.re,
          w00 * p00.im + w10 * p10.im + w01 * p01.im + w11 * p11.im};
}

}  // namespace velkaro::interpolation_detail
