// Cubes as the MAT files hold them, for tests that write inputs for the
// programs and read back what they wrote. Header only: the MAT exchange
// lives in the project's common library, which the test_support library
// does not link.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "cube.h"
#include "readmat_libmatio.h"
#include "test_support.h"

namespace test_support {

// A BV cube (band after band, each row by row) with its own dimensions.
struct Cube {
  int32_t rows = 0;
  int32_t cols = 0;
  int32_t bands = 0;
  std::vector<int32_t> samples;
  size_t index(int32_t r, int32_t c, int32_t b) const { return (static_cast<size_t>(b) * rows + r) * cols + c; }
  int32_t at(int32_t r, int32_t c, int32_t b) const { return samples[index(r, c, b)]; }
  int32_t& at(int32_t r, int32_t c, int32_t b) { return samples[index(r, c, b)]; }
};

inline bool operator==(const Cube& a, const Cube& b) {
  return a.rows == b.rows && a.cols == b.cols && a.bands == b.bands && a.samples == b.samples;
}

// The size and the first samples, for failure messages.
inline std::ostream& operator<<(std::ostream& out, const Cube& cube) {
  constexpr size_t kShown = 40;
  out << cube.rows << "x" << cube.cols << "x" << cube.bands << " {";
  for (size_t i = 0; i < std::min(cube.samples.size(), kShown); ++i) out << " " << cube.samples[i];
  return out << (cube.samples.size() > kShown ? " ... }" : " }");
}

// The cube of a MAT file, read as the programs read it (which sets H, V, B).
inline Cube import_cube(const std::string& path) {
  int32_t* samples = importMATFile(path.c_str());
  Cube cube{V, H, B, std::vector<int32_t>(samples, samples + cube_samples())};
  std::free(samples);
  return cube;
}

inline void export_cube(const Cube& cube, const std::string& path) {
  exportMATFile(path.c_str(), cube.samples.data(), cube.rows, cube.cols, cube.bands);
}

// The bundled scene, data/samson.mat (95 x 95 pixels, 156 bands), read once.
inline const Cube& sample_scene() {
  static const Cube scene = import_cube(data_path("samson.mat"));
  return scene;
}

// A window of `source`: `rows` x `cols` pixels from row r0 and column c0, and
// `bands` bands from the first, every `band_step`-th.
inline Cube crop(const Cube& source, int32_t r0, int32_t c0, int32_t rows, int32_t cols, int32_t bands,
                 int32_t band_step = 1) {
  Cube cube{rows, cols, bands, std::vector<int32_t>(static_cast<size_t>(rows) * cols * bands)};
  for (int32_t b = 0; b < bands; ++b)
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t c = 0; c < cols; ++c) cube.at(r, c, b) = source.at(r0 + r, c0 + c, b * band_step);
  return cube;
}

// A window of the bundled scene; see crop().
inline Cube scene_crop(int32_t r0, int32_t c0, int32_t rows, int32_t cols, int32_t bands, int32_t band_step = 1) {
  return crop(sample_scene(), r0, c0, rows, cols, bands, band_step);
}

}  // namespace test_support
