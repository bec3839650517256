// dristel's rotation-scale warp of a PV cube with the bounding box of the
// covered output, and its integer kernels. Not velkaro's routines of the
// same names: these work on integer PV cubes of the current size.
//
// Coordinates: x (or w) along columns, y (or v) along rows, row 0 at the top;
// whole numbers are sample positions. Kernels return 0 where no sample can be
// formed, for positions that are not finite too.
#pragma once

#include <cstdint>

#include "cube.h"

namespace dristel {

// Turns every band by `angle` degrees and samples it with the step `factor`
// about the centre (H - H/2, V - V/2), shifted by (dx, dy) output samples.
// Every sample of dst is written; window becomes the bounding box of the
// output pixels whose source lies inside src.
void dristel_imagen(const int32_t* src, int32_t* dst, int dx, int dy, Window* window, double factor, double angle);
// Catmull-Rom bicubic, falling back to bilinear and then nearest sampling
// where the 4 x 4 (2 x 2) neighbourhood leaves the image. Rounded, halves away
// from zero; the cubic may overshoot its samples and is not clamped except to
// the 32-bit range.
int32_t bicubica(const int32_t* cube, int band, double x, double y);
int32_t bilineal(const int32_t* cube, int band, double x, double y);
int32_t bicercana(const int32_t* cube, int band, double x, double y);
// Output pixel (i, k) takes the source pixel (i + dy, k + dx), or 0 outside.
// Row shift first, unlike dristel_imagen.
void shift_imagen(const int32_t* src, int32_t* dst, int dy, int dx);

}  // namespace dristel
