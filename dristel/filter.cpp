#include "filter.h"

#include <cstdlib>

#include "cube.h"
#include "failure.h"

namespace dristel {

namespace {

int64_t clamp_index(int64_t index, int64_t size) {
  if (index < 0) return 0;
  if (index >= size) return size - 1;
  return index;
}

// Column sums of band b into the scratch image: scratch(i, j) sums the k rows
// of column j starting at i - half, clamped to the image.
void sum_columns(const int32_t* cube, int64_t b, int k, int64_t* scratch) {
  const int64_t half = (k - 1) / 2;
  for (int64_t i = 0; i < V; ++i) {
    for (int64_t j = 0; j < H; ++j) {
      int64_t sum = 0;
      for (int64_t l = i - half; l < i - half + k; ++l) sum += cube[(clamp_index(l, V) * H + j) * B + b];
      scratch[i * H + j] = sum;
    }
  }
}

// Row sums of the scratch image, divided by k*k toward zero, back into band b.
// Only the scratch image is read, so writing the cube as it goes is safe.
void average_rows(int32_t* cube, int64_t b, int k, const int64_t* scratch) {
  const int64_t half = (k - 1) / 2;
  const int64_t area = static_cast<int64_t>(k) * k;
  for (int64_t i = 0; i < V; ++i) {
    for (int64_t j = 0; j < H; ++j) {
      int64_t sum = 0;
      for (int64_t c = j - half; c < j - half + k; ++c) sum += scratch[i * H + clamp_index(c, H)];
      // The mean of 32-bit samples is itself within their range.
      cube[(i * H + j) * B + b] = static_cast<int32_t>(sum / area);
    }
  }
}

}  // namespace

// The sums are 64-bit (scratch included), so that no sample magnitude can
// overflow them: k*k samples of 2^31 need about 38 bits.
void filtrado_medio(int32_t* cube, int k) {
  int64_t* scratch = zalloc_array<int64_t>(cube_pixels());
  if (scratch == nullptr) fail_stdout(kStatusFatal, "no memoria\n");
  for (int64_t b = 0; b < B; ++b) {
    sum_columns(cube, b, k, scratch);
    average_rows(cube, b, k, scratch);
  }
  std::free(scratch);
}

}  // namespace dristel
