// Rotation-scale warps about the image centre.
//
// Both warps map backwards. A positive angle (degrees) turns the content
// clockwise as displayed with row 0 at the top; a scale above 1 makes the
// content smaller. Note the argument order: dristel_complex takes the width
// first, dristel_imagen takes the number of rows first.
#pragma once

#include <cstdint>

#include "cplx.h"

namespace velkaro {

void dristel_complex(cplx* image, int C, int R, double s, double theta);
void dristel_imagen(const int32_t* src, int32_t* dst, int R, int C, double s, double theta);

}  // namespace velkaro
