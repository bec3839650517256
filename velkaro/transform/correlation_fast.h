// The fast form of correlation.h's phase correlation (correlation.cpp).
#pragma once

#include "cplx.h"

namespace velkaro::fast {

// correlacion of correlation.h, with the same bits.
void correlacion(cplx* A, cplx* B, int w, int h);

// correlacion(A, B, w, h) for an A whose FFT2D is already at hand: B gets
// the surface, A_spectrum is only read.
void correlacion_with_spectrum(const cplx* A_spectrum, cplx* B, int w, int h);

}  // namespace velkaro::fast
