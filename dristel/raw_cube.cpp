#include "raw_cube.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "failure.h"
#include "output_file.h"

namespace dristel {

namespace {

FILE* open_for_reading(const char* path) {
  FILE* file = std::fopen(path, "r");
  if (file == nullptr) fail_stdout(kStatusFatal, "Can not open file %s\n", path);
  return file;
}

// bands x width x height, refusing negative words and products beyond 64 bits
// before anything is allocated.
int64_t header_samples(const int32_t header[3]) {
  if (header[0] < 0 || header[1] < 0 || header[2] < 0) {
    fail_stderr(kStatusFatal, "cabecera no valida B=%d H=%d V=%d\n", header[0], header[1], header[2]);
  }
  int64_t pixels = 0;
  int64_t samples = 0;
  if (__builtin_mul_overflow(static_cast<int64_t>(header[1]), static_cast<int64_t>(header[2]), &pixels) ||
      __builtin_mul_overflow(pixels, static_cast<int64_t>(header[0]), &samples)) {
    fail_stderr(kStatusFatal, "No memory\n");
  }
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

void write_header(FILE* stream, int32_t bands, int32_t width, int32_t height) {
  const int32_t words[3] = {bands, width, height};
  std::fwrite(words, sizeof(int32_t), 3, stream);
}

}  // namespace

int32_t* read_raw(const char* path) {
  FILE* file = open_for_reading(path);
  int32_t header[3];
  // A file too short for its header has no dimensions: missing data.
  if (std::fread(header, sizeof(int32_t), 3, file) != 3) fail_stderr(kStatusFatal, "faltan datos\n");
  const int64_t count = header_samples(header);
  B = header[0];
  H = header[1];
  V = header[2];
  if (!file_holds_samples(file, count)) fail_stderr(kStatusFatal, "faltan datos\n");
  int32_t* cube = zalloc_array<int32_t>(count);
  if (cube == nullptr) fail_stderr(kStatusFatal, "No memory\n");
  // Bytes beyond the announced samples stay unread.
  if (std::fread(cube, sizeof(int32_t), static_cast<size_t>(count), file) != static_cast<size_t>(count)) {
    fail_stderr(kStatusFatal, "faltan datos\n");
  }
  std::fclose(file);
  return cube;
}

void save_raw(const char* path, const int32_t* cube) {
  OutputFile out = open_raw_output(path);
  write_header(out.stream, B, H, V);
  std::fwrite(cube, sizeof(int32_t), static_cast<size_t>(cube_samples()), out.stream);
  close_raw_output(out, path);
}

void save_raw_limit(const char* path, const int32_t* cube, const Window& window) {
  OutputFile out = open_raw_output(path);
  write_header(out.stream, B, window.last_col - window.first_col + 1, window.last_row - window.first_row + 1);
  for (int64_t row = window.first_row; row <= window.last_row; ++row) {
    for (int64_t col = window.first_col; col <= window.last_col; ++col) {
      std::fwrite(cube + (row * H + col) * B, sizeof(int32_t), static_cast<size_t>(B), out.stream);
    }
  }
  close_raw_output(out, path);
}

}  // namespace dristel
