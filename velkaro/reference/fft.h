// The straightforward forms of the functions of fft.h (see there), step by
// step and on one thread: the fast path's oracle.
#pragma once

#include "cplx.h"

namespace velkaro::reference {

void FFT(cplx* x, int m);
void IFFT(cplx* x, int m);
void reversal(cplx* x, int m);
void FFT2D(cplx* img, int a, int b);
void IFFT2D(cplx* img, int a, int b);
void fftshift2D(cplx* img, int w, int h);

}  // namespace velkaro::reference
