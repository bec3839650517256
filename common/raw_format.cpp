/*
 * Reads and writes cubes as three native 32-bit words followed by 32-bit samples. Reading goes
 * from the header to a checked sample count and then to the samples, which are taken from wherever
 * the header read left the stream, so the order matters. On output the header is likewise written
 * first, and the file takes its final name in close_raw_output.
 */
#include "raw_format.h"

#include <sys/stat.h>

#include "cube.h"
#include "failure.h"

FILE* open_raw_for_reading(const char* path) {
  FILE* file = std::fopen(path, "r");
  if (file == nullptr) fail_stdout(kStatusFatal, "Can not open file %s\n", path);
  return file;
}

RawHeader read_raw_header(FILE* file) {
  int32_t words[3];
  if (std::fread(words, sizeof(int32_t), 3, file) != 3) fail_stderr(kStatusFatal, "faltan datos\n");
  return RawHeader{words[0], words[1], words[2]};
}

void refuse_negative_words(const RawHeader& header) {
  if (header.bands < 0 || header.width < 0 || header.height < 0) {
    fail_stderr(kStatusFatal, "cabecera no valida B=%d H=%d V=%d\n", header.bands, header.width, header.height);
  }
}

int64_t raw_header_samples(const RawHeader& header) {
  refuse_negative_words(header);
  int64_t pixels = 0;
  int64_t samples = 0;
  // Two non-negative 32-bit words multiply to less than 2^62, so only the product with the bands
  // can overflow: three words of 2147483647 do. A zero word gives a count of 0.
  if (__builtin_mul_overflow(static_cast<int64_t>(header.width), static_cast<int64_t>(header.height), &pixels) ||
      __builtin_mul_overflow(pixels, static_cast<int64_t>(header.bands), &samples)) {
    fail_stderr(kStatusFatal, "No memory\n");
  }
  return samples;
}

int32_t* allocate_raw_samples(int64_t count) {
  int32_t* samples = zalloc_array<int32_t>(count);
  if (samples == nullptr) fail_stderr(kStatusFatal, "No memory\n");
  return samples;
}

namespace {

bool file_holds_samples(FILE* file, int64_t count) {
  struct stat info;
  const long position = std::ftell(file);
  // A pipe or other non-regular file has no size to compare, so it passes and a shortage shows up
  // in the fread of read_raw_samples.
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode) || position < 0) return true;
  // The remaining bytes are divided because count times 4 could overflow. A 36-byte file read past
  // its header leaves 24 bytes, enough for 6 samples.
  return (static_cast<int64_t>(info.st_size) - position) / static_cast<int64_t>(sizeof(int32_t)) >= count;
}

}  // namespace

int32_t* read_raw_samples(FILE* file, int64_t count) {
  if (!file_holds_samples(file, count)) fail_stderr(kStatusFatal, "faltan datos\n");
  int32_t* samples = allocate_raw_samples(count);
  if (std::fread(samples, sizeof(int32_t), static_cast<size_t>(count), file) != static_cast<size_t>(count)) {
    fail_stderr(kStatusFatal, "faltan datos\n");
  }
  return samples;
}

int32_t* read_raw_adopting_header(const char* path) {
  FILE* file = open_raw_for_reading(path);
  const RawHeader header = read_raw_header(file);
  const int64_t count = raw_header_samples(header);
  // The shared dimensions change only once the header has passed its checks, though before the
  // samples are read.
  B = header.bands;
  H = header.width;
  V = header.height;
  int32_t* cube = read_raw_samples(file, count);
  std::fclose(file);
  return cube;
}

OutputFile open_raw_output(const char* path) {
  OutputFile out;
  if (!open_output(out, path)) fail_perror(kStatusFailure, "No puedo abrir fichero %s\n", path);
  return out;
}

void write_raw_header(FILE* stream, const RawHeader& header) {
  const int32_t words[3] = {header.bands, header.width, header.height};
  // The result goes unchecked here; a failed write sets the stream's error flag, which
  // close_output tests before publishing.
  std::fwrite(words, sizeof(int32_t), 3, stream);
}

void close_raw_output(OutputFile& out, const char* path) {
  if (!close_output(out)) fail_perror(kStatusFailure, "No puedo abrir fichero %s\n", path);
}
