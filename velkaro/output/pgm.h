// velkaro's PGM previews ("P5", 8-bit grey, a linear scale from m..M to 0..255).
// Each byte is the low 8 bits of the scaled value, so samples outside m..M
// wrap around; m == M gives an all-zero picture. The integer and mixed forms
// compute in 64 bits, so wide ranges do not overflow.
#pragma once

#include <cstdint>

#include "cplx.h"

namespace velkaro {

// Component `band` of a PV cube of doubles of the current size, to
// "/tmp/pca_banda%03d.pgm"; mixed arithmetic form.
void save_banda_pgm(const double* values, int band, int m, int M);
// One row-major image of the current size; integer form.
void save_imagen_pgm(const char* path, const int32_t* image, int m, int M);
// Band `band` of a PV cube of the current size; integer form.
void save_banda_pgm_PV(const char* path, const int32_t* cube, int band, int m, int M);
// Band `band` of a BV cube of its own size; integer form.
void save_banda_pgm_BV(const char* path, const int32_t* cube, int band, int m, int M, int rows, int cols);
// The real parts of a complex image, scaled by their own range; double form.
void save_imagen_complex(const char* path, const cplx* image, int width, int height);

}  // namespace velkaro
