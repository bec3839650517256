#include "cube.h"

#include <cstdlib>
#include <cstring>

#include "failure.h"

int32_t H = 0;
int32_t V = 0;
int32_t B = 0;

int64_t cube_pixels() {
  if (H <= 0 || V <= 0) return 0;
  return static_cast<int64_t>(H) * V;
}

int64_t cube_samples() {
  if (B <= 0) return 0;
  const int64_t pixels = cube_pixels();
  // Beyond 64 bits no allocation can succeed anyway; saturate so that it fails cleanly.
  if (pixels > INT64_MAX / B) return INT64_MAX;
  return pixels * B;
}

namespace {

enum class Direction { ToPV, ToBV };

// Rows outermost, then columns, then bands: the source is read in loop order
// on one side of the copy and scattered on the other.
void reorder(int32_t* cube, Direction direction) {
  const int64_t total = cube_samples();
  if (total == 0) return;
  int32_t* scratch = zalloc_array<int32_t>(total);
  if (scratch == nullptr) fail_stdout(kStatusFatal, "no memoria\n");
  const int64_t band_size = cube_pixels();
  for (int64_t r = 0; r < V; ++r) {
    for (int64_t c = 0; c < H; ++c) {
      const int64_t pixel = r * H + c;
      for (int64_t b = 0; b < B; ++b) {
        const int64_t bv = b * band_size + pixel;
        const int64_t pv = pixel * B + b;
        if (direction == Direction::ToPV) {
          scratch[pv] = cube[bv];
        } else {
          scratch[bv] = cube[pv];
        }
      }
    }
  }
  std::memcpy(cube, scratch, static_cast<size_t>(total) * sizeof(int32_t));
  std::free(scratch);
}

}  // namespace

void reorder_dataset_PV(int32_t* cube) { reorder(cube, Direction::ToPV); }

void reorder_dataset_BV(int32_t* cube) { reorder(cube, Direction::ToBV); }
