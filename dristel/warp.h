// dristel's rotation-scale warp of a PV cube with the bounding box of the
// covered output, and its integer kernels. Not velkaro's routines of the
// same names: these work on integer PV cubes of the current size.
#pragma once

#include <cstdint>

#include "cube.h"

namespace dristel {

void dristel_imagen(const int32_t* src, int32_t* dst, int dx, int dy, Window* window, double factor, double angle);
int32_t bicubica(const int32_t* cube, int band, double x, double y);
int32_t bilineal(const int32_t* cube, int band, double x, double y);
int32_t bicercana(const int32_t* cube, int band, double x, double y);
void shift_imagen(const int32_t* src, int32_t* dst, int dy, int dx);

}  // namespace dristel
