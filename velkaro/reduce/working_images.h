// Square power-of-two complex working images built from two reduced cubes.
#pragma once

#include <cstdint>

#include "cplx.h"

namespace velkaro {

// From two PV reduced cubes of the current size, builds two blocks of eight
// a x a planes (a = 2^k, the smallest power of two not below the longer
// side), plane p holding component p centred on the first pixel's background.
void inicia_complex(const int32_t* reference_cube, const int32_t* target_cube, cplx** reference_planes,
                    cplx** target_planes, int* k);

}  // namespace velkaro
