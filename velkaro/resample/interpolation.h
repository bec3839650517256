// Interpolation of complex images at fractional positions.
//
// Every kernel reads image[c + cols*r] at column coordinate x and row
// coordinate y; whole-number coordinates are sample positions. Real and
// imaginary parts are interpolated independently; outside the image the
// result is 0 + 0i.
#pragma once

#include "cplx.h"

namespace velkaro {

cplx bicubica(const cplx* image, int cols, int rows, double x, double y);
cplx bilineal(const cplx* image, int cols, int rows, double x, double y);

}  // namespace velkaro
