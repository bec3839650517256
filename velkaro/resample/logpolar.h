// Log-polar maps of an image's spectrum magnitude.
//
// The map has nradii rows (radius radii[j], geometric from 1 to (cols-1)/2)
// and nangles columns (angle k*360/nangles degrees); magnitudes in the real
// parts, imaginary parts 0. A rotation of the image becomes a cyclic shift
// along the angle axis and a scaling a shift along the radius axis.
#pragma once

#include "cplx.h"

namespace velkaro {

void logPolar_frft(const cplx* source, cplx* map, double* radii, int cols, int rows, int nradii, int nangles);
void highpass(cplx* image, int cols, int rows);

// The pyramid level from which logPolar_frft reads the grid point (x, y) of a
// cols x rows source: the most zoomed one whose grid contains the point, from
// 3 (order 1/64) down to 0 (the ordinary spectrum), or -1 when none does.
int pyramid_level(int cols, int rows, double x, double y);

}  // namespace velkaro
