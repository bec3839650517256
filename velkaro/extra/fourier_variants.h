// Fourier routines that no stage calls: alternative phase correlations and
// per-sample operations, kept for experiments with the search.
#pragma once

#include "cplx.h"

namespace velkaro {

// Variants of correlacion (correlation.h): alt1 keeps the phase difference
// of bins with non-zero real parts and leaves the complex surface; alt2 and
// alt3 normalise after the inverse transforms, by the magnitude of A*B and
// by |A|*|B|.
void correlacion_alt1(cplx* A, cplx* B, int w, int h);
void correlacion_alt2(cplx* A, cplx* B, int w, int h);
void correlacion_alt3(cplx* A, cplx* B, int w, int h);

// The real parts of the first n samples <- their magnitudes.
void modulo(cplx* x, int n);
// Every sample of a w x h image <- its magnitude, imaginary parts 0.
void modulo2D(cplx* img, int w, int h);
// Exchanges the two halves of n samples (the last one stays for odd n).
void fftshift(cplx* x, int n);
// a*b and a*conj(b).
cplx producto(cplx a, cplx b);
cplx producto_neg(cplx a, cplx b);

}  // namespace velkaro
