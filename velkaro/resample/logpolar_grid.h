// The radius table, the polar grid and the pyramid levels of the log-polar
// maps, shared by the fast and the straightforward code so that both sample
// the same points from the same levels.
#pragma once

#include <cmath>
#include <cstdint>

namespace velkaro::logpolar_detail {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

// The exponent of a side that is a power of two.
inline int exponent_of(int size) { return static_cast<int>(std::log2(size)); }

// Radii from 1 to (cols - 1)/2, spaced geometrically. Ring 0 is the unit
// radius by definition, which the formula gives exactly for any finite
// exponent and which also covers a single ring (no division by nradii - 1).
inline void fill_radius_table(double* radii, int cols, int nradii) {
  if (nradii < 1) return;
  radii[0] = 1.0;
  if (nradii == 1) return;
  const double base = std::exp(std::log(static_cast<double>(nradii)) / nradii);
  const double cx = (1.0 + cols) * 0.5;
  const double E = std::log(cols - cx) / std::log(base);
  for (int j = 1; j < nradii; ++j) radii[j] = std::pow(base, (j * E) / (nradii - 1));
}

// The polar centre is ((cols-1)/2, (rows-1)/2), half a sample before the zero
// frequency at (cols/2, rows/2), so that the outermost ring touches the
// spectrum's first and last samples alike.
struct PolarGrid {
  double cx, cy;
  double dtheta;
};

inline PolarGrid polar_grid(int cols, int rows, int nangles) {
  return {(1.0 + cols) * 0.5, (1.0 + rows) * 0.5, nangles > 0 ? kTwoPi / nangles : 0.0};
}

inline int64_t cell_count(int a, int b) {
  return a > 0 && b > 0 ? static_cast<int64_t>(a) * b : 0;
}

struct Point {
  double x, y;
};

// Grid point k of the ring of `radius`, in the source's sample coordinates.
inline Point grid_point(const PolarGrid& g, double radius, int k) {
  const double theta = k * g.dtheta;
  return {(radius * std::cos(theta) + g.cx) - 1, (radius * std::sin(theta) + g.cy) - 1};
}

// Fractional orders of the pyramid levels: level L is the spectrum zoomed
// 4^L times into its central band.
constexpr int kLevels = 4;
constexpr double kOrders[kLevels] = {1.0, 0.25, 0.0625, 0.015625};

// The grid point's position in level L, and whether the level contains it.
// The test runs on the doubles from floor and ceil, which is the int test for
// every position an int can hold and rejects NaN.
[[gnu::always_inline]] inline bool position_in_level(int L, int cols, int rows, Point p, Point* at) {
  const double hx = cols / 2;
  const double hy = rows / 2;
  at->x = (p.x - hx) / kOrders[L] + hx;
  at->y = (p.y - hy) / kOrders[L] + hy;
  return std::floor(at->x) >= 0 && std::ceil(at->x) < cols && std::floor(at->y) >= 0 && std::ceil(at->y) < rows;
}

// The level that serves a grid point and the point's position in it: the
// most zoomed level that contains it, or -1.
[[gnu::always_inline]] inline int level_and_position(int cols, int rows, Point p, Point* at) {
  for (int L = kLevels - 1; L >= 0; --L) {
    if (position_in_level(L, cols, rows, p, at)) return L;
  }
  return -1;
}

}  // namespace velkaro::logpolar_detail
