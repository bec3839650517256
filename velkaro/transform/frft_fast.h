// The fast forms of frft.h's transforms (frft.cpp).
#pragma once

#include "cplx.h"

namespace velkaro::fast {

// FRFT and FRFT2D of frft.h, with the same bits.
void FRFT(cplx* x, int a, double alpha);
void FRFT2D(cplx* img, int a, int b, double alpha);

// FRFT2D followed by the replacement of every sample by its magnitude.
void FRFT2D_magnitude(cplx* img, int a, int b, double alpha);
// FRFT2D_magnitude of `count` planes of 2^a x 2^b samples one after another,
// plane L of order alphas[L], with the same bits as plane after plane.
void FRFT2D_magnitude_planes(cplx* planes, int count, int a, int b, const double* alphas);

}  // namespace velkaro::fast
