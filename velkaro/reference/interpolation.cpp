#include "reference/interpolation.h"

#include <cmath>
#include <cstdint>

namespace velkaro::reference {

namespace {

constexpr cplx kZero{0.0, 0.0};

// Every kernel yields zero for x < -1, x > cols, y < -1 or y > rows, so such
// points (and NaN) are turned away before floor, ceil or round is converted
// to int: the conversions then always fit, and no result changes.
bool within_reach(int cols, int rows, double x, double y) {
  return x >= -1.0 && x <= cols && y >= -1.0 && y <= rows;
}

const cplx& sample(const cplx* image, int cols, int c, int r) {
  return image[c + static_cast<int64_t>(cols) * r];
}

cplx nearest_sample(const cplx* image, int cols, int rows, double x, double y) {
  const int rx = static_cast<int>(std::round(x));
  const int ry = static_cast<int>(std::round(y));
  if (rx >= 0 && rx < cols && ry >= 0 && ry < rows) return sample(image, cols, rx, ry);
  return kZero;
}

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
  if (fx < 1 || fx >= cols - 2 || fy < 1 || fy >= rows - 2) return bilineal(image, cols, rows, x, y);

  const double t = x - fx;
  const double s = y - fy;
  const cplx r0 = cubic_row(image, cols, fx, fy - 1, t);
  const cplx r1 = cubic_row(image, cols, fx, fy, t);
  const cplx r2 = cubic_row(image, cols, fx, fy + 1, t);
  const cplx r3 = cubic_row(image, cols, fx, fy + 2, t);
  return {across_rows(catmull_rom(r0.re, r1.re, r2.re, r3.re), s),
          across_rows(catmull_rom(r0.im, r1.im, r2.im, r3.im), s)};
}

cplx bilineal(const cplx* image, int cols, int rows, double x, double y) {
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

cplx bilineal_alt(const cplx* image, int cols, int rows, double x, double y) {
  if (!within_reach(cols, rows, x, y)) return kZero;
  const int fx = static_cast<int>(std::floor(x));
  const int fy = static_cast<int>(std::floor(y));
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

}  // namespace velkaro::reference
