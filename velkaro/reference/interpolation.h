// The straightforward form of interpolation.h's bicubica (see there), step
// by step: the fast path's oracle. bilineal has a single form, in
// interpolation_basics.h.
#pragma once

#include "cplx.h"

namespace velkaro::reference {

cplx bicubica(const cplx* image, int cols, int rows, double x, double y);

}  // namespace velkaro::reference
