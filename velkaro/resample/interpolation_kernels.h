// The fast forms of interpolation.h's kernels, inline, so that the warp and
// the log-polar map evaluate them in their own loops without a call per
// sample. The operations, and their order, are those of the straightforward
// kernels.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "cplx.h"
#include "interpolation_basics.h"

namespace velkaro::fast {

// The bilinear kernel has one form only.
using interpolation_detail::bilineal;

namespace kernel_detail {

using interpolation_detail::kZero;
using interpolation_detail::nearest_sample;
using interpolation_detail::sample;
using interpolation_detail::within_reach;

// The real and imaginary parts go through the same operations with the same
// weights, so they travel together as the two lanes of one vector: each lane
// sees exactly the scalar operations, in the same order.
typedef double Pair __attribute__((vector_size(16)));

[[gnu::always_inline]] inline Pair load_pair(const cplx& z) {
  Pair p;
  std::memcpy(&p, &z, sizeof p);
  return p;
}

// Two samples side by side, for two interpolations at once: lanes 0 and 1
// are the first one's parts, lanes 2 and 3 the second one's. Its functions
// are always inlined, so the note on the calling convention of 32-byte
// vectors without AVX does not concern them (the build switches it off).
typedef double Quad __attribute__((vector_size(32)));

// Catmull-Rom coefficients for values q at offsets -1, 0, 1, 2.
template <typename V>
struct Cubic {
  V c3, c2, c1, q0;
};

template <typename V>
[[gnu::always_inline]] inline Cubic<V> catmull_rom(V qm1, V q0, V q1, V q2) {
  return {1.5 * q0 - 0.5 * qm1 - 1.5 * q1 + 0.5 * q2,
          qm1 - 2.5 * q0 + 2.0 * q1 - 0.5 * q2,
          0.5 * q1 - 0.5 * qm1,
          q0};
}

// Along a row the constant term is added last, across the rows first: the
// two passes are evaluated in these two orders on purpose. The fraction u is
// a double, or one per lane.
template <typename V, typename U>
[[gnu::always_inline]] inline V along_row(const Cubic<V>& k, U u) {
  return ((k.c3 * u * u * u + k.c2 * u * u) + k.c1 * u) + k.q0;
}

template <typename V, typename U>
[[gnu::always_inline]] inline V across_rows(const Cubic<V>& k, U u) {
  return k.q0 + ((k.c3 * u * u * u + k.c2 * u * u) + k.c1 * u);
}

// Both parts of the cubic along row r through columns fx-1 .. fx+2.
[[gnu::always_inline]] inline Pair cubic_row(const cplx* image, int cols, int fx, int r, double t) {
  const cplx* row = &sample(image, cols, fx - 1, r);
  return along_row(catmull_rom(load_pair(row[0]), load_pair(row[1]), load_pair(row[2]), load_pair(row[3])), t);
}

// Samples z and w as one Quad.
[[gnu::always_inline]] inline Quad load_two(const cplx& z, const cplx& w) {
  return __builtin_shufflevector(load_pair(z), load_pair(w), 0, 1, 2, 3);
}

// The cubic along row r through columns fx-1 .. fx+2 of two cells at once.
[[gnu::always_inline]] inline Quad cubic_row_of_two(const cplx* first, const cplx* second, Quad t) {
  return along_row(catmull_rom(load_two(first[0], second[0]), load_two(first[1], second[1]),
                               load_two(first[2], second[2]), load_two(first[3], second[3])),
                   t);
}

}  // namespace kernel_detail

// Where bicubica interpolates bicubically: the cell's top left sample
// (column fx - 1, row fy - 1) as an offset into the image, and the fractions
// t and s. False where it returns zero, the nearest sample or the bilinear
// value instead.
struct BicubicCell {
  int64_t corner;
  double t, s;
};

[[gnu::always_inline]] inline bool bicubic_cell(int cols, int rows, double x, double y, BicubicCell* cell) {
  if (!kernel_detail::within_reach(cols, rows, x, y)) return false;
  const int fx = static_cast<int>(std::floor(x));
  const int cx = static_cast<int>(std::ceil(x));
  const int fy = static_cast<int>(std::floor(y));
  const int cy = static_cast<int>(std::ceil(y));
  if (fy == cy || fx == cx) return false;
  if (fx < 1 || fx >= cols - 2 || fy < 1 || fy >= rows - 2) return false;
  cell->corner = (fx - 1) + static_cast<int64_t>(cols) * (fy - 1);
  cell->t = x - fx;
  cell->s = y - fy;
  return true;
}

// bicubica at two bicubic cells, each lane pair through the operations of
// the single interpolation.
[[gnu::always_inline]] inline void bicubic_two(const cplx* image, int cols, const BicubicCell& a,
                                               const BicubicCell& b, cplx* out_a, cplx* out_b) {
  using kernel_detail::Quad;
  const Quad t = {a.t, a.t, b.t, b.t};
  const Quad s = {a.s, a.s, b.s, b.s};
  const cplx* pa = image + a.corner;
  const cplx* pb = image + b.corner;
  const int64_t row = cols;
  const Quad r0 = kernel_detail::cubic_row_of_two(pa, pb, t);
  const Quad r1 = kernel_detail::cubic_row_of_two(pa + row, pb + row, t);
  const Quad r2 = kernel_detail::cubic_row_of_two(pa + 2 * row, pb + 2 * row, t);
  const Quad r3 = kernel_detail::cubic_row_of_two(pa + 3 * row, pb + 3 * row, t);
  const Quad value = kernel_detail::across_rows(kernel_detail::catmull_rom(r0, r1, r2, r3), s);
  *out_a = {value[0], value[1]};
  *out_b = {value[2], value[3]};
}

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

}  // namespace velkaro::fast
