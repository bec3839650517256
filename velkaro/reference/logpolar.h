// The straightforward forms of logpolar.h's map and weighting (see there),
// step by step and on one thread: the fast path's oracle.
#pragma once

#include "cplx.h"

namespace velkaro::reference {

void logPolar_frft(const cplx* source, cplx* map, double* radii, int cols, int rows, int nradii, int nangles);
void highpass(cplx* image, int cols, int rows);

}  // namespace velkaro::reference
