// bicubica and bilineal as inline functions, so that the warp and the
// log-polar map evaluate them in their own loops without a call per sample.
// The operations, and their order, are those of the public kernels.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "cplx.h"

namespace velkaro::fast {

inline cplx bilineal(const cplx* image, int cols, int rows, double x, double y);

namespace kernel_detail {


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

// The real and imaginary parts go through the same operations with the same
// weights, so they travel together as the two lanes of one vector: each lane
// sees exactly the scalar operations, in the same order.
typedef double Pair __attribute__((vector_size(16)));

[[gnu::always_inline]] inline Pair load_pair(const cplx& z) {
  Pair p;
  std::memcpy(&p, &z, sizeof p);
  return p;
}

// Catmull-Rom coefficients for values q at offsets -1, 0, 1, 2.
struct Cubic {
  Pair c3, c2, c1, q0;
};

[[gnu::always_inline]] inline Cubic catmull_rom(Pair qm1, Pair q0, Pair q1, Pair q2) {
  return {1.5 * q0 - 0.5 * qm1 - 1.5 * q1 + 0.5 * q2,
          qm1 - 2.5 * q0 + 2.0 * q1 - 0.5 * q2,
          0.5 * q1 - 0.5 * qm1,
          q0};
}

// Along a row the constant term is added last, across the rows first: the
// two passes are evaluated in these two orders on purpose.
[[gnu::always_inline]] inline Pair along_row(const Cubic& k, double u) {
  return ((k.c3 * u * u * u + k.c2 * u * u) + k.c1 * u) + k.q0;
}

[[gnu::always_inline]] inline Pair across_rows(const Cubic& k, double u) {
  return k.q0 + ((k.c3 * u * u * u + k.c2 * u * u) + k.c1 * u);
}

// Both parts of the cubic along row r through columns fx-1 .. fx+2.
[[gnu::always_inline]] inline Pair cubic_row(const cplx* image, int cols, int fx, int r, double t) {
  const cplx* row = &sample(image, cols, fx - 1, r);
  return along_row(catmull_rom(load_pair(row[0]), load_pair(row[1]), load_pair(row[2]), load_pair(row[3])), t);
}

}  // namespace kernel_detail

[[gnu::always_inline]] inline cplx bicubica(const cplx* image, int cols, int rows, double x, double y) {
  if (!kernel_detail::within_reach(cols, rows, x, y)) return kernel_detail::kZero;
  const int fx = static_cast<int>(std::floor(x));
  const int cx = static_cast<int>(std::ceil(x));
  const int fy = static_cast<int>(std::floor(y));
  const int cy = static_cast<int>(std::ceil(y));
  // A whole-number coordinate on either axis takes the nearest sample on both.
  if (fy == cy || fx == cx) return kernel_detail::nearest_sample(image, cols, rows, x, y);
  if (fx < 1 || fx >= cols - 2 || fy < 1 || fy >= rows - 2) return fast::bilineal(image, cols, rows, x, y);

  const double t = x - fx;
  const double s = y - fy;
  const kernel_detail::Pair r0 = kernel_detail::cubic_row(image, cols, fx, fy - 1, t);
  const kernel_detail::Pair r1 = kernel_detail::cubic_row(image, cols, fx, fy, t);
  const kernel_detail::Pair r2 = kernel_detail::cubic_row(image, cols, fx, fy + 1, t);
  const kernel_detail::Pair r3 = kernel_detail::cubic_row(image, cols, fx, fy + 2, t);
  const kernel_detail::Pair value = kernel_detail::across_rows(kernel_detail::catmull_rom(r0, r1, r2, r3), s);
  return {value[0], value[1]};
}

[[gnu::always_inline]] inline cplx bilineal(const cplx* image, int cols, int rows, double x, double y) {
  if (!kernel_detail::within_reach(cols, rows, x, y)) return kernel_detail::kZero;
  const int fx = static_cast<int>(std::floor(x));
  const int cx = static_cast<int>(std::ceil(x));
  const int fy = static_cast<int>(std::floor(y));
  const int cy = static_cast<int>(std::ceil(y));
  if (cy >= rows || cx >= cols || fy < 0 || fx < 0) return kernel_detail::kZero;
  // A whole-number coordinate reads the floor corner, without interpolating
  // along the other axis either.
  if (fy == cy || fx == cx) return kernel_detail::sample(image, cols, fx, fy);

  const double w00 = (cy - y) * (cx - x);
  const double w10 = (cy - y) * (x - fx);
  const double w01 = (cx - x) * (y - fy);
  const double w11 = (y - fy) * (x - fx);
  const cplx& p00 = kernel_detail::sample(image, cols, fx, fy);
  const cplx& p10 = kernel_detail::sample(image, cols, cx, fy);
  const cplx& p01 = kernel_detail::sample(image, cols, fx, cy);
  const cplx& p11 = kernel_detail::sample(image, cols, cx, cy);
  return {w00 * p00.re + w10 * p10.re + w01 * p01.re + w11 * p11.re,
          w00 * p00.im + w10 * p10.im + w01 * p01.im + w11 * p11.im};
}

}  // namespace velkaro::fast
