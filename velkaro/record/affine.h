// The registered cube's transform as a 2 x 3 affine matrix, the form GDAL,
// rasterio and OpenCV take.
//
// affine_pixel sends a reference pixel position (column X, row Y, GDAL's
// convention: pixel corners at whole numbers, so pixel (row r, column c) has
// its centre at X = c + 0.5, Y = r + 0.5) to the position in the target, in
// the same convention, that the registered cube reads there:
//
//   X' = m[0][0] X + m[0][1] Y + m[0][2]
//   Y' = m[1][0] X + m[1][1] Y + m[1][2]
//
// It is the assembly's map (similarity_warp.h) with the half-pixel moves at
// both ends: the frame's centre, the start offsets that follow the angle's
// quadrant and the frame's parity, the target's place in the frame and the
// shifts all enter its third column. affine_map is the same map between map
// coordinates, through the two geotransforms.
#pragma once

#include "similarity_warp.h"

namespace velkaro {

// Rows of a 2 x 3 matrix: (x, y) -> (m00 x + m01 y + m02, m10 x + m11 y + m12).
struct Affine {
  double m[2][3] = {{1, 0, 0}, {0, 1, 0}};
};

// The reference-pixel to target-pixel map of the registered cube made with
// `similarity` in `frame`: the refined answer as it is, the grid answer as
// Similarity{scale, angle, DY, DX} (its nearest sample is the pixel whose
// cell holds the position, halves rounded up).
Affine affine_pixel(const WarpFrame& frame, const Similarity& similarity);

// A GDAL geotransform (x0, dx/dX, dx/dY, y0, dy/dX, dy/dY) as a matrix.
Affine geotransform_affine(const double geotransform[6]);

// `outer` after `inner`.
Affine composed(const Affine& outer, const Affine& inner);

// The inverse map; false (and `inverse` untouched) for a singular matrix.
bool inverted(const Affine& affine, Affine* inverse);

// affine_pixel between map coordinates: the target's geotransform after the
// pixel map after the inverse of the reference's. False when the
// reference's geotransform is singular.
bool affine_map(const Affine& pixel, const double reference_geotransform[6], const double target_geotransform[6],
                Affine* map);

// The affine_pixel of the registered cube last made, kept for --geo, whose
// output composes it with the warper's map.
void remember_registered_pixel_map(const Affine& pixel);
const Affine& registered_pixel_map();

}  // namespace velkaro
