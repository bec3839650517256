// Auxiliary image operators: a Daubechies-4 lifting wavelet and second
// differences of complex images.
#pragma once

#include "cplx.h"

namespace velkaro {

void wavelet_D4(double* v, int n, int levels);
void gradiente(cplx* img, int w, int h);
void gradiente_alt(cplx* img, int w, int h);

}  // namespace velkaro
