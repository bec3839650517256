// The fast forms of logpolar.h's map and weighting (logpolar.cpp).
#pragma once

#include "cplx.h"

namespace velkaro::fast {

// logPolar_frft and highpass of logpolar.h, with the same bits.
void logPolar_frft(const cplx* source, cplx* map, double* radii, int cols, int rows, int nradii, int nangles);
void highpass(cplx* image, int cols, int rows);

}  // namespace velkaro::fast
