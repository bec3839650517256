// MAT's column-major layout against the cube's BV layout, both ways.
//
// A MAT array of V x H x B lies column after column, band after band
// (element r + c*V + b*V*H); a BV cube row after row (b*V*H + r*H + c). The
// fast forms go through the columns a strip at a time; the straightforward
// forms (namespace reference) stay in every build as their yardstick, and
// the straightforward build runs them.
#pragma once

#include <algorithm>
#include <cstdint>

#include "samples.h"

namespace mat_internal {

namespace reference {

// Column-major elements of type T of a rows x cols x bands array into a BV cube.
template <typename T>
Truncation fill_cube(const void* data, int64_t rows, int64_t cols, int64_t bands, int32_t* cube) {
  const T* elements = static_cast<const T*>(data);
  Truncation truncation;
  for (int64_t b = 0; b < bands; ++b) {
    for (int64_t r = 0; r < rows; ++r) {
      for (int64_t c = 0; c < cols; ++c) {
        cube[b * rows * cols + r * cols + c] = truncated_sample(elements[r + c * rows + b * rows * cols], truncation);
      }
    }
  }
  return truncation;
}

// A BV cube into column-major doubles: every int32 is exact as a double.
void to_column_major(const int32_t* cube, int64_t rows, int64_t cols, int64_t bands, double* values);

}  // namespace reference

namespace fast {

// The transposition goes through the columns this many at a time: each
// pass down the rows reads that many columns side by side, each cache line
// read serving several rows, where one column at a time would touch a new
// cache line of the cube for every sample. Columns of a power-of-two height
// lie a multiple of 4 KiB apart and share one set of an 8-way L1 cache, so
// more than 8 of them evict each other.
constexpr int64_t kStripColumns = 8;

// `width` columns of `rows` elements of type T, one after the other from
// `columns`, into the rows of a BV band: row r of column j goes to
// band[r * cols + j], as 32-bit samples or (Out = T) in their own type.
template <typename T, bool kSwap, typename Out = int32_t>
void columns_into_rows(const unsigned char* columns, int64_t rows, int64_t width, Out* band, int64_t cols,
                       Truncation& truncation) {
  Truncation seen = truncation;
  for (int64_t first = 0; first < width; first += kStripColumns) {
    const int64_t strip = std::min(kStripColumns, width - first);
    const unsigned char* strip_start = columns + first * rows * static_cast<int64_t>(sizeof(T));
    for (int64_t r = 0; r < rows; ++r) {
      Out* out = band + r * cols + first;
      for (int64_t j = 0; j < strip; ++j) {
        out[j] = cube_sample<Out>(load_element<T, kSwap>(strip_start + (j * rows + r) * sizeof(T)), seen);
      }
    }
  }
  truncation = seen;
}

template <typename T, typename Out = int32_t>
void columns_into_rows(const unsigned char* columns, bool swap, int64_t rows, int64_t width, Out* band,
                       int64_t cols, Truncation& truncation) {
  if (swap) {
    columns_into_rows<T, true, Out>(columns, rows, width, band, cols, truncation);
  } else {
    columns_into_rows<T, false, Out>(columns, rows, width, band, cols, truncation);
  }
}

template <typename T>
Truncation fill_cube(const void* data, int64_t rows, int64_t cols, int64_t bands, int32_t* cube) {
  const unsigned char* elements = static_cast<const unsigned char*>(data);
  Truncation truncation;
  for (int64_t b = 0; b < bands; ++b) {
    columns_into_rows<T, false>(elements + b * rows * cols * static_cast<int64_t>(sizeof(T)), rows, cols,
                                cube + b * rows * cols, cols, truncation);
  }
  return truncation;
}

// A strip of columns at a time, as in columns_into_rows: each row of the
// strip is read in one piece and every column of it is written on.
void to_column_major(const int32_t* cube, int64_t rows, int64_t cols, int64_t bands, double* values);

}  // namespace fast

// The form the build runs.
template <typename T>
Truncation fill_cube(const void* data, int64_t rows, int64_t cols, int64_t bands, int32_t* cube) {
#if defined(VELKARO_STRAIGHTFORWARD)
  return reference::fill_cube<T>(data, rows, cols, bands, cube);
#else
  return fast::fill_cube<T>(data, rows, cols, bands, cube);
#endif
}

void to_column_major(const int32_t* cube, int64_t rows, int64_t cols, int64_t bands, double* values);

}  // namespace mat_internal
