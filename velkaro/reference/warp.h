// The straightforward forms of warp.h's warps (see there), step by step and
// on one thread: the fast path's oracle.
#pragma once

#include <cstdint>

#include "cplx.h"

namespace velkaro::reference {

void dristel_complex(cplx* image, int C, int R, double s, double theta);
void dristel_imagen(const int32_t* src, int32_t* dst, int R, int C, double s, double theta);

}  // namespace velkaro::reference
