// The straightforward form of correlation.h's correlacion (see there), step
// by step and on one thread: the fast path's oracle.
#pragma once

#include "cplx.h"

namespace velkaro::reference {

void correlacion(cplx* A, cplx* B, int w, int h);

}  // namespace velkaro::reference
