// Helpers for tests of routines that walk cubes of the process-wide size
// H x V x B. Header only: the globals live in the project's common library,
// which the test_support library does not link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cube.h"

namespace test_support {

// Sets the current size from rows (V), columns (H) and bands (B), in that order.
inline void set_rows_cols_bands(int32_t rows, int32_t cols, int32_t bands) {
  V = rows;
  H = cols;
  B = bands;
}

// Sets the current size from columns (H), rows (V) and bands (B), in that order.
inline void set_cols_rows_bands(int32_t cols, int32_t rows, int32_t bands) {
  H = cols;
  V = rows;
  B = bands;
}

// A PV cube of the given size that also sets the globals.
struct TestCube {
  int32_t rows, cols, bands;
  std::vector<int32_t> data;
  TestCube(int32_t r, int32_t c, int32_t b) : rows(r), cols(c), bands(b), data(static_cast<size_t>(r * c * b), 0) {
    V = r;
    H = c;
    B = b;
  }
  int32_t& at(int32_t r, int32_t c, int32_t b = 0) { return data[static_cast<size_t>((r * cols + c) * bands + b)]; }
  int32_t* ptr() { return data.data(); }
};

}  // namespace test_support
