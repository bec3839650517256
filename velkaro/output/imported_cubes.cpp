#include "imported_cubes.h"

#include <cstdlib>
#include <cstring>

#include "cube.h"
#include "readmat_libmatio.h"

namespace velkaro {

namespace {

struct HeldCube {
  char* path = nullptr;  // nullptr: the slot is free
  int32_t* samples = nullptr;
  int32_t rows = 0;
  int32_t cols = 0;
  int32_t bands = 0;
};

// A run has two inputs.
HeldCube held[2];

// The slot holding `path`; with `path` nullptr, a free slot.
HeldCube* find_slot(const char* path) {
  for (HeldCube& cube : held) {
    if (path == nullptr ? cube.path == nullptr : cube.path != nullptr && std::strcmp(cube.path, path) == 0) {
      return &cube;
    }
  }
  return nullptr;
}

void clear(HeldCube& cube) {
  std::free(cube.path);
  std::free(cube.samples);
  cube = HeldCube{};
}

}  // namespace

const int32_t* held_cube(const char* path) {
  const HeldCube* cube = find_slot(path);
  if (cube == nullptr) return nullptr;
  V = cube->rows;
  H = cube->cols;
  B = cube->bands;
  return cube->samples;
}

void hold_cube(const char* path, int32_t* cube) {
  HeldCube* slot = find_slot(path);
  if (slot != nullptr) clear(*slot);
  slot = find_slot(nullptr);
  char* copy = slot != nullptr ? strdup(path) : nullptr;
  if (copy == nullptr) {
    std::free(cube);
    return;
  }
  *slot = HeldCube{copy, cube, V, H, B};
}

void keep_first_band_only(const char* path) {
  HeldCube* slot = find_slot(path);
  if (slot == nullptr || slot->bands < 2) return;
  const size_t band_bytes = static_cast<size_t>(slot->rows) * static_cast<size_t>(slot->cols) * sizeof(int32_t);
  // realloc to no bytes frees the block and returns nullptr, which would
  // pass for a refusal below and leave the slot pointing at freed memory.
  if (band_bytes == 0) return;
  // A refused shrink leaves the whole cube, which serves as well.
  if (void* shrunk = std::realloc(slot->samples, band_bytes)) slot->samples = static_cast<int32_t*>(shrunk);
}

int32_t* take_imported_cube(const char* path) {
  HeldCube* slot = find_slot(path);
  if (slot == nullptr) return importMATFile(path);
  int32_t* cube = slot->samples;
  V = slot->rows;
  H = slot->cols;
  B = slot->bands;
  slot->samples = nullptr;
  clear(*slot);
  return cube;
}

}  // namespace velkaro
