// The radius table and the polar grid of the log-polar maps, shared by the
// fast and the straightforward code so that both sample the same points.
#pragma once

#include <cmath>

namespace velkaro::logpolar_detail {

constexpr double kTwoPi = 6.283185307179586;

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

}  // namespace velkaro::logpolar_detail
