#include "imported_cube.h"

#include <cstdlib>
#include <utility>

#include "cube.h"
#include "cube_file.h"

namespace velkaro {

ImportedCube::ImportedCube(int32_t* samples, int32_t rows, int32_t cols, int32_t bands)
    : samples_(samples), rows_(rows), cols_(cols), bands_(bands) {}

ImportedCube ImportedCube::import(const char* path) {
  int32_t* samples = importCubeFile(path);
  return ImportedCube(samples, V, H, B);
}

ImportedCube::~ImportedCube() { std::free(samples_); }

ImportedCube::ImportedCube(ImportedCube&& other) noexcept
    : samples_(std::exchange(other.samples_, nullptr)),
      rows_(std::exchange(other.rows_, 0)),
      cols_(std::exchange(other.cols_, 0)),
      bands_(std::exchange(other.bands_, 0)) {}

ImportedCube& ImportedCube::operator=(ImportedCube&& other) noexcept {
  if (this != &other) {
    std::free(samples_);
    samples_ = std::exchange(other.samples_, nullptr);
    rows_ = std::exchange(other.rows_, 0);
    cols_ = std::exchange(other.cols_, 0);
    bands_ = std::exchange(other.bands_, 0);
  }
  return *this;
}

void ImportedCube::make_dimensions_current() const {
  V = rows_;
  H = cols_;
  B = bands_;
}

bool ImportedCube::dimensions_in_force() const { return V == rows_ && H == cols_ && B == bands_; }

void ImportedCube::keep_first_band_only() {
  if (bands_ < 2) return;
  bands_ = 1;
  const size_t band_bytes = static_cast<size_t>(rows_ > 0 ? rows_ : 0) * static_cast<size_t>(cols_ > 0 ? cols_ : 0) *
                            sizeof(int32_t);
  // realloc to no bytes frees the block and returns nullptr, which would
  // pass for a refusal below and leave the cube pointing at freed memory.
  if (samples_ == nullptr || band_bytes == 0) return;
  // A refused shrink leaves the whole cube, whose band 0 serves as well.
  if (void* shrunk = std::realloc(samples_, band_bytes)) samples_ = static_cast<int32_t*>(shrunk);
}

ImportedCube kept_or_imported(ImportedCube cube, const char* path) {
  if (cube.kept()) return cube;
  return ImportedCube::import(path);
}

}  // namespace velkaro
