// The raw cube readers of both programs on a file holding the fuzz input.
//
// Input layout: byte 0 picks the reader (velkaro's read_raw, read_raw_reduc,
// read_raw_pca, dristel's read_raw); bytes 1 to 3 give the dimensions in
// force (H, V, B, each 0 to 15) for the checking readers, unless byte 0 asks
// for the file's own header to be in force, so that the checks pass and the
// samples are read; the rest is the file.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cube.h"
#include "harness.h"
#include "raw_cube.h"

namespace dristel {
int32_t* read_raw(const char* path);
}

namespace {

enum Reader { kReadRaw, kReadRawReduc, kReadRawPca, kDristelReadRaw, kReaders };

struct Read {
  Reader reader;
  const char* path;
  int32_t* cube = nullptr;
};

void read(void* context) {
  Read* r = static_cast<Read*>(context);
  switch (r->reader) {
    case kReadRaw:
      r->cube = velkaro::read_raw(r->path);
      break;
    case kReadRawReduc:
      r->cube = velkaro::read_raw_reduc(r->path);
      break;
    case kReadRawPca:
      r->cube = velkaro::read_raw_pca(r->path);
      break;
    default:
      r->cube = dristel::read_raw(r->path);
      break;
  }
}

constexpr size_t kControlBytes = 4;

bool small_size() {
  int64_t samples = 0;
  return B >= 0 && H >= 0 && V >= 0 && !__builtin_mul_overflow(int64_t{B} * H, int64_t{V}, &samples) &&
         samples <= (1 << 20);
}

// Keeps the reads of every sample.
volatile int64_t sink = 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kControlBytes) return 0;
  Read r{static_cast<Reader>(data[0] % kReaders), nullptr};
  const uint8_t* file = data + kControlBytes;
  const size_t file_size = size - kControlBytes;
  B = data[3] & 15;
  H = data[1] & 15;
  V = data[2] & 15;
  if ((data[0] & 0x80) != 0 && file_size >= 12) {
    int32_t header[3];
    std::memcpy(header, file, sizeof header);
    B = header[0];
    H = header[1];
    V = header[2];
    // read_raw_reduc pastes into a cube of the size in force: keep it small.
    if (r.reader == kReadRawReduc && !small_size()) return 0;
  }
  r.path = fuzz::write_input_file(file, file_size).c_str();
  const int status = fuzz::call_until_exit(read, &r);
  if (status >= 0) {
    if (status != 255) std::abort();  // the raw readers fail with status -1 only
    return 0;
  }
  if (r.cube == nullptr) std::abort();
  int64_t sum = 0;
  for (int64_t i = 0; i < cube_samples(); ++i) sum += r.cube[i];
  std::free(r.cube);
  sink = sum;
  return 0;
}
