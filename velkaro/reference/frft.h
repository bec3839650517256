// The straightforward forms of the functions of frft.h (see there), step by
// step and on one thread: the fast path's oracle.
#pragma once

#include "cplx.h"

namespace velkaro::reference {

void FRFT(cplx* x, int a, double alpha);
void FRFT2D(cplx* img, int a, int b, double alpha);
void circonv(cplx* x, const cplx* y, int n);

}  // namespace velkaro::reference
