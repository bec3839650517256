#include "reference/interpolation.h"

#include <cmath>
#include <cstdint>

#include "interpolation_basics.h"

namespace velkaro::reference {

namespace {

using interpolation_detail::kZero;
using interpolation_detail::nearest_sample;
using interpolation_detail::sample;
using interpolation_detail::within_reach;

// Catmull-Rom coefficients for values q at offsets -1, 0, 1, 2.
struct Cubic {
  double c3, c2, c1, q0;
};

Cubic catmull_rom(double qm1, double q0, double q1, double q2) {
  return {1.5 * q0 - 0.5 * qm1 - 1.5 * q1 + 0.5 * q2,
          qm1 - 2.5 * q0 + 2 * q1 - 0.5 * q2,
          0.5 * q1 - 0.5 * qm1,
          q0};
}

// Along a row the constant term is added last, across the rows first: the
// two passes are evaluated in these two orders on purpose.
double along_row(const Cubic& k, double u) {
  return ((k.c3 * u * u * u + k.c2 * u * u) + k.c1 * u) + k.q0;
}

double across_rows(const Cubic& k, double u) {
  return k.q0 + ((k.c3 * u * u * u + k.c2 * u * u) + k.c1 * u);
}

// Both parts of the cubic along row r through columns fx-1 .. fx+2.
cplx cubic_row(const cplx* image, int cols, int fx, int r, double t) {
  const cplx& a = sample(image, cols, fx - 1, r);
  const cplx& b = sample(image, cols, fx, r);
  const cplx& c = sample(image, cols, fx + 1, r);
  const cplx& d = sample(image, cols, fx + 2, r);
  return {along_row(catmull_rom(a.re, b.re, c.re, d.re), t),
          along_row(catmull_rom(a.im, b.im, c.im, d.im), t)};
}

}  // namespace

cplx bicubica(const cplx* image, int cols, int rows, double x, double y) {
  if (!within_reach(cols, rows, x, y)) return kZero;
  const int fx = static_cast<int>(std::floor(x));
  const int cx = static_cast<int>(std::ceil(x));
  const int fy = static_cast<int>(std::floor(y));
  const int cy = static_cast<int>(std::ceil(y));
  // A whole-number coordinate on either axis takes the nearest sample on both.
  if (fy == cy || fx == cx) return nearest_sample(image, cols, rows, x, y);
  if (fx < 1 || fx >= cols - 2 || fy < 1 || fy >= rows - 2) return interpolation_detail::bilineal(image, cols, rows, x, y);

  const double t = x - fx;
  const double s = y - fy;
  const cplx r0 = cubic_row(image, cols, fx, fy - 1, t);
  const cplx r1 = cubic_row(image, cols, fx, fy, t);
  const cplx r2 = cubic_row(image, cols, fx, fy + 1, t);
  const cplx r3 = cubic_row(image, cols, fx, fy + 2, t);
  return {across_rows(catmull_rom(r0.re, r1.re, r2.re, r3.re), s),
          across_rows(catmull_rom(r0.im, r1.im, r2.im, r3.im), s)};
}

}  // namespace velkaro::reference
