// velkaro's PGM previews ("P5", 8-bit grey, a linear scale from m..M to 0..255).
// Each byte is the low 8 bits of the scaled value, so samples outside m..M
// wrap around; m == M gives an all-zero picture. The integer and mixed forms
// compute in 64 bits, so wide ranges do not overflow.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "cplx.h"

namespace velkaro {

// The path of the preview of component `band`: "pca_banda%03d.pgm" in the
// work directory ("/tmp/pca_banda%03d.pgm" by default).
std::string banda_pgm_path(int band);
// Component `band` of a PV cube of doubles of the current size, to
// banda_pgm_path(band); mixed arithmetic form.
void save_banda_pgm(const double* values, int band, int m, int M);
// The bytes that save_banda_pgm writes for each of components 0 to count - 1
// of `pixels` pixels of `bands` doubles each, with the bounds least[k] and
// greatest[k], into pictures + k * pixels; and a picture of bytes written as
// a preview, which reads nothing of the current size.
void banda_pictures(const double* values, int64_t pixels, int bands, int count, const int* least,
                    const int* greatest, unsigned char* pictures);
void save_picture_pgm(const char* path, const unsigned char* picture, int width, int height);
// banda_pictures for the `count` pixels from pixel `first` of a cube of
// `pixels` pixels, whose values hold those pixels only: their bytes in each
// picture of `pixels` bytes, on the calling thread.
void banda_pictures_of_piece(const double* values, int64_t first, int64_t count, int bands, int previews,
                             const int* least, const int* greatest, int64_t pixels, unsigned char* pictures);
// One row-major image of the current size; integer form.
void save_imagen_pgm(const char* path, const int32_t* image, int m, int M);
// Band `band` of a PV cube of the current size; integer form.
void save_banda_pgm_PV(const char* path, const int32_t* cube, int band, int m, int M);
// Band `band` of a BV cube of its own size; integer form.
void save_banda_pgm_BV(const char* path, const int32_t* cube, int band, int m, int M, int rows, int cols);
// The real parts of a complex image, scaled by their own range; double form.
void save_imagen_complex(const char* path, const cplx* image, int width, int height);

// The two forms of a picture, both in every build, here for the integer form
// of sample i * stride + offset of each of `pixels` pixels: the
// straightforward one writes byte after byte, the fast one computes the bytes
// on the threads into a block and writes it at once. The previews run the
// build's form.
namespace reference {
void write_integer_picture(FILE* stream, const int32_t* samples, int64_t stride, int64_t offset, int64_t pixels,
                           int m, int M);
}  // namespace reference
namespace fast {
void write_integer_picture(FILE* stream, const int32_t* samples, int64_t stride, int64_t offset, int64_t pixels,
                           int m, int M);
}  // namespace fast

}  // namespace velkaro
