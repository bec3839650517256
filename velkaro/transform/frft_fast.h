// The fast forms of frft.h's transforms (frft.cpp).
#pragma once

#include "cplx.h"

namespace velkaro::fast {

// FRFT and FRFT2D of frft.h, with the same bits.
void FRFT(cplx* x, int a, double alpha);
void FRFT2D(cplx* img, int a, int b, double alpha);

// FRFT2D followed by the replacement of every sample by its magnitude.
void FRFT2D_magnitude(cplx* img, int a, int b, double alpha);

}  // namespace velkaro::fast
