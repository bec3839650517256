#include "raw_cube.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "cube.h"
#include "failure.h"
#include "output_file.h"

namespace velkaro {

namespace {

struct RawHeader {
  int32_t bands;
  int32_t width;
  int32_t height;
};

FILE* open_for_reading(const char* path) {
  FILE* file = std::fopen(path, "r");
  if (file == nullptr) fail_stdout(kStatusFatal, "Can not open file %s\n", path);
  return file;
}

// The three words in one read: a file too short to hold them has no
// dimensions to compare, so it is reported as missing data.
RawHeader read_header(FILE* file) {
  int32_t words[3];
  if (std::fread(words, sizeof(int32_t), 3, file) != 3) fail_stderr(kStatusFatal, "faltan datos\n");
  return RawHeader{words[0], words[1], words[2]};
}

void refuse_negative_words(const RawHeader& header) {
  if (header.bands < 0 || header.width < 0 || header.height < 0) {
    fail_stderr(kStatusFatal, "cabecera no valida B=%d H=%d V=%d\n", header.bands, header.width, header.height);
  }
}

// bands x width x height, refusing negative words and products beyond 64 bits
// before anything is allocated.
int64_t header_samples(const RawHeader& header) {
  refuse_negative_words(header);
  int64_t pixels = 0;
  int64_t samples = 0;
  if (__builtin_mul_overflow(static_cast<int64_t>(header.width), static_cast<int64_t>(header.height), &pixels) ||
      __builtin_mul_overflow(pixels, static_cast<int64_t>(header.bands), &samples)) {
    fail_stderr(kStatusFatal, "No memory\n");
  }
  return samples;
}

int32_t* allocate_samples(int64_t count) {
  int32_t* samples = zalloc_array<int32_t>(count);
  if (samples == nullptr) fail_stderr(kStatusFatal, "No memory\n");
  return samples;
}

// A header can announce billions of samples in a file of a few bytes: a
// regular file too short for them is reported before anything is allocated.
bool file_holds_samples(FILE* file, int64_t count) {
  struct stat info;
  const long position = std::ftell(file);
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode) || position < 0) return true;
  return (static_cast<int64_t>(info.st_size) - position) / static_cast<int64_t>(sizeof(int32_t)) >= count;
}

// One block read of `count` samples; bytes beyond them stay unread.
int32_t* read_samples(FILE* file, int64_t count) {
  if (!file_holds_samples(file, count)) fail_stderr(kStatusFatal, "faltan datos\n");
  int32_t* samples = allocate_samples(count);
  if (std::fread(samples, sizeof(int32_t), static_cast<size_t>(count), file) != static_cast<size_t>(count)) {
    fail_stderr(kStatusFatal, "faltan datos\n");
  }
  return samples;
}

// NaN becomes 0 and values beyond the 32-bit range saturate; the rest
// truncate toward zero (-3.7 gives -3).
int32_t truncate_sample(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483648.0) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483649.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

OutputFile open_raw_output(const char* path) {
  OutputFile out;
  if (!open_output(out, path)) fail_perror(kStatusFailure, "No puedo abrir fichero %s\n", path);
  return out;
}

// A file that could not be completed (disk full, write error) is not left
// under its name and is reported as a failure to write it.
void close_raw_output(OutputFile& out, const char* path) {
  if (!close_output(out)) fail_perror(kStatusFailure, "No puedo abrir fichero %s\n", path);
}

void write_word(FILE* stream, int32_t word) { std::fwrite(&word, sizeof word, 1, stream); }

// Samples go out in blocks: a library call per sample would cost more than
// the rest of the writing. `sample(i)` gives sample i.
template <typename Sample>
void write_samples(FILE* stream, int64_t count, Sample sample) {
  constexpr int64_t kBlock = int64_t{1} << 13;
  int32_t block[kBlock];
  for (int64_t first = 0; first < count; first += kBlock) {
    const int64_t length = std::min(kBlock, count - first);
    for (int64_t i = 0; i < length; ++i) block[i] = sample(first + i);
    std::fwrite(block, sizeof(int32_t), static_cast<size_t>(length), stream);
  }
}

void write_current_header(FILE* stream) {
  write_word(stream, B);
  write_word(stream, H);
  write_word(stream, V);
}

}  // namespace

void save_pcas_raw(const double* values, const char* path, int64_t count) {
  OutputFile out = open_raw_output(path);
  write_current_header(out.stream);
  write_samples(out.stream, count, [values](int64_t i) { return truncate_sample(values[i]); });
  close_raw_output(out, path);
}

void save_raw(const int32_t* values, const char* path, int64_t count) {
  OutputFile out = open_raw_output(path);
  write_current_header(out.stream);
  write_samples(out.stream, count, [values](int64_t i) { return values[i]; });
  close_raw_output(out, path);
}

int32_t* read_raw(const char* path) {
  FILE* file = open_for_reading(path);
  const RawHeader header = read_header(file);
  if (header.bands != B) fail_stderr(kStatusFatal, "no coincide B=%d,%d\n", B, header.bands);
  if (header.width != H) fail_stderr(kStatusFatal, "no coincide H=%d,%d\n", H, header.width);
  if (header.height != V) fail_stderr(kStatusFatal, "no coincide V=%d,%d\n", V, header.height);
  int32_t* cube = read_samples(file, header_samples(header));
  std::fclose(file);
  return cube;
}

int32_t* read_raw_pca(const char* path) {
  FILE* file = open_for_reading(path);
  const RawHeader header = read_header(file);
  const int64_t count = header_samples(header);
  B = header.bands;
  H = header.width;
  V = header.height;
  int32_t* cube = read_samples(file, count);
  std::fclose(file);
  return cube;
}

namespace {

// Every pixel of a PV cube of the current size takes the spectrum `pixel`,
// which lies outside the cube.
void fill_with_pixel(int32_t* cube, const int32_t* pixel) {
  const int64_t pixels = cube_pixels();
  const size_t spectrum_bytes = static_cast<size_t>(B) * sizeof(int32_t);
  for (int64_t p = 0; p < pixels; ++p) std::memcpy(cube + p * B, pixel, spectrum_bytes);
}

// Reads `pixels` whole pixels to `destination`. The reads go forward, so a
// short one leaves every later one short as well: the file is too short for
// its pixels. The message counts the whole pixels that the read of the
// first incomplete pixel delivered, which is always none.
void read_pixels(FILE* file, int32_t* destination, int64_t pixels) {
  const size_t wanted = static_cast<size_t>(pixels * B);
  if (std::fread(destination, sizeof(int32_t), wanted, file) != wanted) {
    fail_stderr(kStatusFatal, "faltan datos %lu\n", 0UL);
  }
}

}  // namespace

int32_t* read_raw_reduc(const char* path) {
  FILE* file = open_for_reading(path);
  const RawHeader header = read_header(file);
  if (header.bands != B) fail_stderr(kStatusFatal, "no coincide B=%d,%d\n", B, header.bands);
  refuse_negative_words(header);
  const int32_t w = header.width;
  const int32_t h = header.height;
  // Pasting a larger image would write outside the cube.
  if (w > H || h > V) {
    fail_stderr(kStatusFatal, "imagen mayor que el cubo: %dx%d en %dx%d\n", w, h, H, V);
  }
  int32_t* cube = allocate_samples(cube_samples());
  // Without bands every pixel is empty, and an image without rows or
  // columns has no pixel: nothing to read. Walking up to 2^62 empty pixels
  // (or 2^31 empty rows) would all but never end.
  if (B == 0 || w == 0 || h == 0) {
    std::fclose(file);
    return cube;
  }
  // Outside the window every pixel keeps the spectrum of the file's first
  // pixel: it is read first and spread over the cube, then the image's rows
  // are read into place, the first pixel again included.
  int32_t* first_pixel = allocate_samples(B);
  read_pixels(file, first_pixel, 1);
  fill_with_pixel(cube, first_pixel);
  std::free(first_pixel);
  const int64_t i0 = (V - h) / 2;
  const int64_t j0 = (H - w) / 2;
  for (int64_t r = 0; r < h; ++r) {
    const int64_t first = r == 0 ? 1 : 0;  // pixel (0, 0) is in place
    int32_t* row = cube + ((i0 + r) * H + j0 + first) * B;
    if (w > first) read_pixels(file, row, w - first);
  }
  std::fclose(file);
  return cube;
}

}  // namespace velkaro
