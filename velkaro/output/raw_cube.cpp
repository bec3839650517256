#include "raw_cube.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cube.h"
#include "failure.h"
#include "raw_format.h"
#include "sample_conversion.h"

namespace velkaro {

namespace {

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

void write_current_header(FILE* stream) { write_raw_header(stream, RawHeader{B, H, V}); }

}  // namespace

void save_pcas_raw(const double* values, const char* path, int64_t count) {
  OutputFile out = open_raw_output(path);
  write_current_header(out.stream);
  write_samples(out.stream, count, [values](int64_t i) { return saturating_truncation<int32_t>(values[i]); });
  close_raw_output(out, path);
}

void save_raw_cube(const char* path, const RawHeader& header, const int32_t* samples) {
  OutputFile out = open_raw_output(path);
  write_raw_header(out.stream, header);
  write_samples(out.stream, raw_header_samples(header), [samples](int64_t i) { return samples[i]; });
  close_raw_output(out, path);
}

void save_raw(const int32_t* values, const char* path, int64_t count) {
  OutputFile out = open_raw_output(path);
  write_current_header(out.stream);
  write_samples(out.stream, count, [values](int64_t i) { return values[i]; });
  close_raw_output(out, path);
}

void require_current_header(const RawHeader& header) {
  if (header.bands != B) fail_stderr(kStatusFatal, "no coincide B=%d,%d\n", B, header.bands);
  if (header.width != H) fail_stderr(kStatusFatal, "no coincide H=%d,%d\n", H, header.width);
  if (header.height != V) fail_stderr(kStatusFatal, "no coincide V=%d,%d\n", V, header.height);
}

int32_t* read_raw(const char* path) {
  FILE* file = open_raw_for_reading(path);
  const RawHeader header = read_raw_header(file);
  require_current_header(header);
  int32_t* cube = read_raw_samples(file, raw_header_samples(header));
  std::fclose(file);
  return cube;
}

int32_t* read_raw_pca(const char* path) { return read_raw_adopting_header(path); }

namespace {

// Every pixel of a PV cube of the current size takes the spectrum `pixel`,
// which lies outside the cube.
void fill_with_pixel(int32_t* cube, const int32_t* pixel, int64_t per_pixel) {
  const int64_t pixels = cube_pixels();
  const size_t spectrum_bytes = static_cast<size_t>(per_pixel) * sizeof(int32_t);
  for (int64_t p = 0; p < pixels; ++p) std::memcpy(cube + p * per_pixel, pixel, spectrum_bytes);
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

namespace {

// The checks of a target's header against the current size; the cube of the
// current size it is pasted into, of `per_pixel` samples a pixel.
int32_t* allocate_pasting_cube(const RawHeader& header, int64_t per_pixel) {
  if (header.bands != B) fail_stderr(kStatusFatal, "no coincide B=%d,%d\n", B, header.bands);
  refuse_negative_words(header);
  // Pasting a larger image would write outside the cube.
  if (header.width > H || header.height > V) {
    fail_stderr(kStatusFatal, "imagen mayor que el cubo: %dx%d en %dx%d\n", header.width, header.height, H, V);
  }
  return allocate_raw_samples(cube_pixels() * per_pixel);
}

// Without bands every pixel is empty, and an image without rows or columns
// has no pixel: nothing to paste. Walking up to 2^62 empty pixels (or 2^31
// empty rows) would all but never end.
bool nothing_to_paste(const RawHeader& header) { return B == 0 || header.width == 0 || header.height == 0; }

// Outside the window every pixel keeps the spectrum of the image's first
// pixel: it is taken first and spread over the cube, then the image's rows
// are put into place, the first pixel again included. `take(destination,
// first, count)` gives pixels first ... first + count - 1 of the image, in
// order. A pixel holds `per_pixel` samples.
template <typename Take>
void paste_centred(int32_t* cube, const RawHeader& header, int64_t per_pixel, Take take) {
  int32_t* first_pixel = allocate_raw_samples(per_pixel);
  take(first_pixel, 0, 1);
  fill_with_pixel(cube, first_pixel, per_pixel);
  std::free(first_pixel);
  const int32_t w = header.width;
  const int32_t h = header.height;
  const int64_t i0 = (V - h) / 2;
  const int64_t j0 = (H - w) / 2;
  for (int64_t r = 0; r < h; ++r) {
    const int64_t first = r == 0 ? 1 : 0;  // pixel (0, 0) is in place
    int32_t* row = cube + ((i0 + r) * H + j0 + first) * per_pixel;
    if (w > first) take(row, r * w + first, w - first);
  }
}

}  // namespace

int32_t* read_raw_reduc(const char* path) {
  FILE* file = open_raw_for_reading(path);
  const RawHeader header = read_raw_header(file);
  int32_t* cube = allocate_pasting_cube(header, B);
  if (!nothing_to_paste(header)) {
    // The reads go forward in the file's order.
    paste_centred(cube, header, B, [file](int32_t* destination, int64_t, int64_t count) {
      read_pixels(file, destination, count);
    });
  }
  std::fclose(file);
  return cube;
}

const int32_t* held_raw(const RawHeader& header, const int32_t* samples) {
  require_current_header(header);
  return samples;
}

int32_t* held_raw_reduc(const RawHeader& header, const int32_t* samples, int32_t per_pixel) {
  int32_t* cube = allocate_pasting_cube(header, per_pixel);
  if (!nothing_to_paste(header)) {
    const size_t spectrum_bytes = static_cast<size_t>(per_pixel) * sizeof(int32_t);
    paste_centred(cube, header, per_pixel, [&](int32_t* destination, int64_t first, int64_t count) {
      std::memcpy(destination, samples + first * per_pixel, static_cast<size_t>(count) * spectrum_bytes);
    });
  }
  return cube;
}

}  // namespace velkaro
