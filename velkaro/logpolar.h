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
void logPolar_fft(const cplx* image, cplx* map, double* radii, int cols, int rows, int nradii, int nangles);
void highpass(cplx* image, int cols, int rows);

}  // namespace velkaro
