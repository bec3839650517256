// Radix-2 FFT in one and two dimensions.
//
// All transforms work in place and never scale: a forward transform followed
// by the inverse multiplies the data by the number of samples. Forward uses
// e^(-2*pi*i...), inverse e^(+2*pi*i...). Images are row-major with the row
// length first; FFT2D/IFFT2D take exponents (w = 2^a, h = 2^b), fftshift2D takes
// the sizes. The centred spectrum holds the zero frequency at
// [h/2][w/2]; FFT2D produces it and IFFT2D expects it.
#pragma once

#include "cplx.h"

namespace velkaro {

void FFT(cplx* x, int m);
void IFFT(cplx* x, int m);
void reversal(cplx* x, int m);
void FFT2D(cplx* img, int a, int b);
void IFFT2D(cplx* img, int a, int b);
void fftshift2D(cplx* img, int w, int h);

}  // namespace velkaro
