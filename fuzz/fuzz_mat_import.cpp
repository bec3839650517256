// The MAT import path: importMATFile on a file holding the fuzz input. Every
// input must either give a cube of the announced size or end in one of the
// module's failures (status 1); anything else is a fault.
#include <cstdint>
#include <cstdlib>

#include "cube.h"
#include "harness.h"
#include "readmat_libmatio.h"

namespace {

struct Import {
  const char* path;
  int32_t* cube = nullptr;
};

void import(void* context) {
  Import* in = static_cast<Import*>(context);
  in->cube = importMATFile(in->path);
}

// Keeps the reads of every sample.
volatile int64_t sink = 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Import in{fuzz::write_input_file(data, size).c_str()};
  H = V = B = 0;
  const int status = fuzz::call_until_exit(import, &in);
  if (status >= 0) {
    if (status != 1) std::abort();  // the MAT module fails with status 1 only
    return 0;
  }
  if (in.cube == nullptr || H <= 0 || V <= 0 || B <= 0) std::abort();
  // Every sample must have been written: reading them all lets the
  // sanitizers see a cube shorter than its dimensions.
  int64_t sum = 0;
  for (int64_t i = 0; i < cube_samples(); ++i) sum += in.cube[i];
  std::free(in.cube);
  sink = sum;
  return 0;
}
