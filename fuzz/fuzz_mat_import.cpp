// The MAT import path: importMATFile on a file holding the fuzz input. Every
// input must either give a cube of the announced size or end in one of the
// module's failures (status 1); anything else is a fault. The same input is
// then read again with the samples always read by matio: both readings must
// end alike, with the same message or the same cube.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cube.h"
#include "harness.h"
#include "readmat_libmatio.h"

namespace {

struct Import {
  int32_t* (*read)(const char*);
  const char* path;
  int32_t* cube = nullptr;
};

void import(void* context) {
  Import* in = static_cast<Import*>(context);
  in->cube = in->read(in->path);
}

// How one reading ended: its status (-1 when it returned), what it printed
// on standard output, and the cube with its dimensions.
struct Ending {
  int status = -1;
  std::string message;
  int32_t rows = 0;
  int32_t cols = 0;
  int32_t bands = 0;
  int32_t* cube = nullptr;
};

// Standard output goes to memory for the duration of the reading (the
// module prints its failures there); glibc lets `stdout` be reassigned.
Ending read_with(int32_t* (*read)(const char*), const char* path) {
  char* text = nullptr;
  size_t size = 0;
  std::fflush(stdout);
  FILE* terminal = stdout;
  FILE* memory = open_memstream(&text, &size);
  if (memory == nullptr) std::abort();
  stdout = memory;
  Import in{read, path};
  H = V = B = 0;
  Ending ending;
  ending.status = fuzz::call_until_exit(import, &in);
  stdout = terminal;
  std::fclose(memory);
  ending.message.assign(text, size);
  std::free(text);
  ending.rows = V;
  ending.cols = H;
  ending.bands = B;
  ending.cube = in.cube;
  return ending;
}

// Keeps the reads of every sample.
volatile int64_t sink = 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* path = fuzz::write_input_file(data, size).c_str();
  Ending fast = read_with(importMATFile, path);
  Ending matio = read_with(mat_import_detail::import_through_matio, path);
  if (fast.status != matio.status || fast.message != matio.message) std::abort();
  if (fast.status >= 0) {
    if (fast.status != 1) std::abort();  // the MAT module fails with status 1 only
    return 0;
  }
  if (fast.cube == nullptr || fast.rows <= 0 || fast.cols <= 0 || fast.bands <= 0) std::abort();
  if (fast.rows != matio.rows || fast.cols != matio.cols || fast.bands != matio.bands) std::abort();
  // Every sample must have been written: reading them all lets the
  // sanitizers see a cube shorter than its dimensions.
  const int64_t count = int64_t{fast.rows} * fast.cols * fast.bands;
  int64_t sum = 0;
  for (int64_t i = 0; i < count; ++i) sum += fast.cube[i];
  if (std::memcmp(fast.cube, matio.cube, static_cast<size_t>(count) * sizeof(int32_t)) != 0) std::abort();
  std::free(fast.cube);
  std::free(matio.cube);
  sink = sum;
  return 0;
}
