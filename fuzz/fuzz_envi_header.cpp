// The raster read path on an ENVI header holding the fuzz input, beside a
// fixed data file of 4096 bytes: importCubeFile given the header, as a user
// names it. The data file's bytes run through every value of a byte, so that
// every data type reads finite, infinite, NaN and no-data samples alike;
// floating-point ones are scaled, as velkaro reads rasters by default.
// A refusal must end with status 1 (MAT module, raster reader); a read must
// give a cube of the dimensions set, each of its samples read.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cube.h"
#include "cube_file.h"
#include "float_samples.h"
#include "harness.h"

extern "C" FILE* __real_fopen(const char* path, const char* mode);
extern "C" int __real_fclose(FILE* file);

namespace {

constexpr size_t kDataBytes = 4096;

// "<TMPDIR>/velkaro-fuzz-<pid>.img" and its header "....hdr": the data file
// written once, the header on every input.
const std::string& header_path() {
  static const std::string path = [] {
    const char* base = std::getenv("TMPDIR");
    const std::string stem = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/velkaro-fuzz-" +
                             std::to_string(getpid());
    FILE* data = __real_fopen((stem + ".img").c_str(), "wb");
    if (data == nullptr) std::abort();
    for (size_t i = 0; i < kDataBytes; ++i) std::fputc(static_cast<int>((i * 37) & 0xff), data);
    __real_fclose(data);
    return stem + ".hdr";
  }();
  return path;
}

void write_header(const uint8_t* data, size_t size) {
  FILE* header = __real_fopen(header_path().c_str(), "wb");
  if (header == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, header) != size) std::abort();
  __real_fclose(header);
}

struct Read {
  const char* path;
  int32_t* cube = nullptr;
};

void read(void* context) {
  Read* r = static_cast<Read*>(context);
  r->cube = importCubeFile(r->path);
}

volatile int64_t sink = 0;

// velkaro's default: floating-point rasters are scaled, MAT files truncated.
const bool rules_set = [] {
  float_samples::set_rules(float_samples::Rule::kScale, float_samples::Rule::kTruncate);
  return true;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  write_header(data, size);
  Read r{header_path().c_str()};
  const int status = fuzz::call_until_exit(read, &r);
  if (status >= 0) {
    if (status != 1) std::abort();
    return 0;
  }
  if (r.cube == nullptr || cube_samples() <= 0) std::abort();
  int64_t sum = 0;
  for (int64_t i = 0; i < cube_samples(); ++i) sum += r.cube[i];
  std::free(r.cube);
  sink = sum;
  return 0;
}
