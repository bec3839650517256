// The geometry shared by velkaro's warps, in the fast and the straightforward
// code alike: one definition, so that both compute every source position
// with the same operations.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace velkaro::warp_detail {

constexpr double kPi = 3.141592653589793;

// Samples of an R x C image; none when either side is not positive.
inline int64_t sample_count(int R, int C) {
  return R > 0 && C > 0 ? static_cast<int64_t>(R) * C : 0;
}

// The backward mapping shared by both warps: destination (i, j) reads the
// source at row cr + s*(y*cos - x*sin), column cc + s*(y*sin + x*cos), with
// y = i + r0 and x = j + c0.
struct WarpGeometry {
  int cr, cc;  // centre
  int r0, c0;  // start offsets of the destination grid
  double s;
  double cos_t, sin_t;
};

inline WarpGeometry warp_geometry(int R, int C, double s, double theta) {
  WarpGeometry g;
  g.cr = R - R / 2;
  g.cc = C - C / 2;
  // Only one turn is added: angles of 360 or more keep their value, and so
  // fall into the last row of the offset table.
  if (theta < 0) theta += 360;
  // The row offset follows the parity of the number of columns, the column
  // offset that of the number of rows.
  const bool C_even = C % 2 == 0;
  const bool R_even = R % 2 == 0;
  g.r0 = -g.cr;
  g.c0 = -g.cc;
  if (theta >= 45 && theta < 135) {
    g.r0 = C_even ? 1 - g.cr : -g.cr;
  } else if (theta >= 135 && theta < 225) {
    g.r0 = C_even ? 1 - g.cr : -g.cr;
    g.c0 = R_even ? 1 - g.cc : -g.cc;
  } else if (theta >= 225 && theta < 315) {
    g.c0 = R_even ? 1 - g.cc : -g.cc;
  }
  const double radians = theta * kPi / 180;
  g.s = s;
  g.cos_t = std::cos(radians);
  g.sin_t = std::sin(radians);
  return g;
}

// Source position of one destination row; the row's terms are formed once.
struct RowTerms {
  double y_cos, y_sin;
};

inline RowTerms row_terms(const WarpGeometry& g, int i) {
  const double y = i + g.r0;
  return {y * g.cos_t, y * g.sin_t};
}

inline double source_row(const WarpGeometry& g, const RowTerms& t, int j) {
  const double x = j + g.c0;
  return g.cr + g.s * (t.y_cos - x * g.sin_t);
}

inline double source_column(const WarpGeometry& g, const RowTerms& t, int j) {
  const double x = j + g.c0;
  return g.cc + g.s * (t.y_sin + x * g.cos_t);
}

inline void clear(int32_t* image, int64_t count) {
  if (count > 0) std::memset(image, 0, static_cast<size_t>(count) * sizeof(int32_t));
}

// Rounds a source coordinate and checks it against [0, size); the check runs
// on the rounded double, so a far-out or NaN position never meets an int
// conversion.
inline bool rounded_index(double position, int size, int* index) {
  const double rounded = std::round(position);
  if (!(rounded >= 0 && rounded < size)) return false;
  *index = static_cast<int>(rounded);
  return true;
}

}  // namespace velkaro::warp_detail
