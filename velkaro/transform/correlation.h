// Phase correlation of two images of w x h samples (powers of two).
//
// correlacion leaves in B the real, unnormalised phase-correlation surface in
// natural order (imaginary parts 0) and in A its centred spectrum. If A is B
// moved cyclically by dy rows down and dx columns right, the peak lies at
// row dy mod h, column dx mod w.
#pragma once

#include "cplx.h"

namespace velkaro {

void correlacion(cplx* A, cplx* B, int w, int h);

}  // namespace velkaro
