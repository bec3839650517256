// Fractional Fourier transform by the chirp-z method.
//
// FRFT gives the DFT of n = 2^a samples at a frequency step of alpha bins,
// centred: output k stands for (k - n/2)*alpha bins. Unscaled; at alpha = 1 it
// equals FFT followed by an exchange of halves. FRFT2D transforms the rows,
// then the columns, with the same order alpha. The convolution runs at twice
// the length, counted in an int: a sequence of more than 2^29 samples stops
// with "no memoria" like a refused allocation.
#pragma once

#include "cplx.h"

namespace velkaro {

void FRFT(cplx* x, int a, double alpha);
void FRFT2D(cplx* img, int a, int b, double alpha);
// x <- circular convolution of x with y (length n, a power of two); y is not changed.
void circonv(cplx* x, const cplx* y, int n);

}  // namespace velkaro
