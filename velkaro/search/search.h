// The registration: the rotation-scale candidate search on the reduced cubes,
// then the assembly of the registered cube.
#pragma once

#include <cstdint>

#include "cplx.h"

namespace velkaro {

// The two reduced cubes while the registration reads them.
extern int32_t* esp1;
extern int32_t* esp2;

void registration(const char* reference_raw_path, const char* target_raw_path, const char* reference_mat_path,
                  const char* target_mat_path);
// Sorts values[left..right] ascending by real part (two-pointer partition
// exchange, not stable), applying every exchange to indices as well.
void quicksort(cplx* values, int* indices, int left, int right);

}  // namespace velkaro
