#include "pgm.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "cube.h"
#include "failure.h"
#include "output_file.h"
#include "parallel.h"
#include "work_directory.h"
#include "sample_conversion.h"

namespace velkaro {

namespace {

OutputFile open_preview(const char* path, int width, int height) {
  OutputFile out;
  if (!open_output(out, path)) fail_stderr(kStatusFailure, "No puedo grabar fichero %s\n", path);
  std::fprintf(out.stream, "P5\n#CREADOR q->elo\n%d %d\n%d\n", width, height, 255);
  return out;
}

// A preview that could not be completed (disk full, write error) is not left
// under its name and is reported as a failure to write it.
void close_preview(OutputFile& out, const char* path) {
  if (!close_output(out)) fail_stderr(kStatusFailure, "No puedo grabar fichero %s\n", path);
}

// Truncation toward zero; NaN gives 0 and values beyond 64 bits saturate
// (symmetrically, so that a later division by -1 cannot overflow), so that no
// sample can make the conversion undefined.
int64_t truncate_to_int64(double value) {
  return std::max(saturating_truncation<int64_t>(value), -std::numeric_limits<int64_t>::max());
}

// Integer form: ((v - m) * 255) / (M - m), the division truncating. In 64 bits,
// so that ranges wider than 8,421,504 do not overflow; narrower ones give the
// bytes of 32-bit arithmetic.
int64_t integer_form(int32_t v, int32_t m, int32_t M) {
  if (M == m) return 0;
  return ((static_cast<int64_t>(v) - m) * 255) / (static_cast<int64_t>(M) - m);
}

// Mixed form: t = trunc((v - m) * 255.0) in doubles, then t / (M - m) in integers.
int64_t mixed_form(double v, int32_t m, int32_t M) {
  if (M == m) return 0;
  const int64_t t = truncate_to_int64((v - m) * 255.0);
  return t / (static_cast<int64_t>(M) - m);
}

// Double form: trunc((v - m) * 255.0 / (M - m)).
int64_t double_form(double v, double m, double M) {
  if (M == m) return 0;
  return truncate_to_int64((v - m) * 255.0 / (M - m));
}

// The two forms of a preview's picture: `byte(i)` gives the value for pixel
// i in row order, of which the low 8 bits are written, so that below the
// range it wraps (-1 gives 255), above it too (256 gives 0). The stream is
// the writer's alone, so the per-byte lock of fputc is not needed.
template <typename Byte>
void write_picture_byte_by_byte(FILE* stream, int64_t pixels, Byte byte) {
  for (int64_t i = 0; i < pixels; ++i) putc_unlocked(static_cast<unsigned char>(byte(i)), stream);
}

// The bytes are computed on the threads into a block, which is written at
// once (byte by byte when the block cannot be allocated).
template <typename Byte>
void write_picture_in_a_block(FILE* stream, int64_t pixels, Byte byte) {
  unsigned char* picture = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(pixels)));
  if (picture == nullptr) {
    write_picture_byte_by_byte(stream, pixels, byte);
    return;
  }
  const int threads = fast::threads_for(pixels, pixels);
#pragma omp parallel for num_threads(threads) schedule(static) if (threads > 1)
  for (int64_t i = 0; i < pixels; ++i) picture[i] = static_cast<unsigned char>(byte(i));
  std::fwrite(picture, 1, static_cast<size_t>(pixels), stream);
  std::free(picture);
}

// The build's form.
template <typename Byte>
void write_picture(FILE* stream, int64_t pixels, Byte byte) {
#if defined(VELKARO_STRAIGHTFORWARD)
  write_picture_byte_by_byte(stream, pixels, byte);
#else
  write_picture_in_a_block(stream, pixels, byte);
#endif
}

void write_integer_band(const char* path, const int32_t* samples, int64_t stride, int64_t offset, int width,
                        int height, int m, int M) {
  OutputFile out = open_preview(path, width, height);
  write_picture(out.stream, static_cast<int64_t>(width) * height,
                [=](int64_t i) { return integer_form(samples[i * stride + offset], m, M); });
  close_preview(out, path);
}

}  // namespace

namespace reference {
void write_integer_picture(FILE* stream, const int32_t* samples, int64_t stride, int64_t offset, int64_t pixels,
                           int m, int M) {
  write_picture_byte_by_byte(stream, pixels,
                             [=](int64_t i) { return integer_form(samples[i * stride + offset], m, M); });
}
}  // namespace reference

namespace fast {
void write_integer_picture(FILE* stream, const int32_t* samples, int64_t stride, int64_t offset, int64_t pixels,
                           int m, int M) {
  write_picture_in_a_block(stream, pixels, [=](int64_t i) { return integer_form(samples[i * stride + offset], m, M); });
}
}  // namespace fast

std::string banda_pgm_path(int band) {
  char name[100];
  std::snprintf(name, sizeof name, "pca_banda%03d.pgm", band);
  return work_path(name);
}

void save_banda_pgm(const double* values, int band, int m, int M) {
  const std::string name = banda_pgm_path(band);
  const char* path = name.c_str();
  OutputFile out = open_preview(path, H, V);
  const int64_t bands = B;
  write_picture(out.stream, cube_pixels(), [=](int64_t i) { return mixed_form(values[i * bands + band], m, M); });
  close_preview(out, path);
}

// Blocks of pixels go to the threads; within a block every picture takes its
// bytes in turn, so the block's doubles are read from memory once for all.
void banda_pictures(const double* values, int64_t pixels, int bands, int count, const int* least,
                    const int* greatest, unsigned char* pictures) {
  constexpr int64_t kBlock = 4096;
  const int64_t blocks = (pixels + kBlock - 1) / kBlock;
  const int threads = fast::threads_for(blocks, pixels * count);
#pragma omp parallel for num_threads(threads) schedule(static) if (threads > 1)
  for (int64_t block = 0; block < blocks; ++block) {
    const int64_t first = block * kBlock;
    const int64_t last = std::min(pixels, first + kBlock);
    for (int k = 0; k < count; ++k) {
      unsigned char* picture = pictures + k * pixels;
      for (int64_t i = first; i < last; ++i) {
        picture[i] = static_cast<unsigned char>(mixed_form(values[i * bands + k], least[k], greatest[k]));
      }
    }
  }
}

void banda_pictures_of_piece(const double* values, int64_t first, int64_t count, int bands, int previews,
                             const int* least, const int* greatest, int64_t pixels, unsigned char* pictures) {
  for (int k = 0; k < previews; ++k) {
    unsigned char* picture = pictures + k * pixels + first;
    for (int64_t i = 0; i < count; ++i) {
      picture[i] = static_cast<unsigned char>(mixed_form(values[i * bands + k], least[k], greatest[k]));
    }
  }
}

void save_picture_pgm(const char* path, const unsigned char* picture, int width, int height) {
  OutputFile out = open_preview(path, width, height);
  std::fwrite(picture, 1, static_cast<size_t>(static_cast<int64_t>(width) * height), out.stream);
  close_preview(out, path);
}

void save_imagen_pgm(const char* path, const int32_t* image, int m, int M) {
  write_integer_band(path, image, 1, 0, H, V, m, M);
}

void save_banda_pgm_PV(const char* path, const int32_t* cube, int band, int m, int M) {
  write_integer_band(path, cube, B, band, H, V, m, M);
}

void save_banda_pgm_BV(const char* path, const int32_t* cube, int band, int m, int M, int rows, int cols) {
  const int64_t band_start = static_cast<int64_t>(band) * rows * cols;
  write_integer_band(path, cube + band_start, 1, 0, cols, rows, m, M);
}

void save_imagen_complex(const char* path, const cplx* image, int width, int height) {
  const int64_t count = static_cast<int64_t>(width) * height;
  double least = count > 0 ? image[0].re : 0.0;
  double greatest = least;
  for (int64_t i = 1; i < count; ++i) {
    if (image[i].re < least) least = image[i].re;
    if (image[i].re > greatest) greatest = image[i].re;
  }
  OutputFile out = open_preview(path, width, height);
  write_picture(out.stream, count, [=](int64_t i) { return double_form(image[i].re, least, greatest); });
  close_preview(out, path);
}

}  // namespace velkaro
