/*
 * Turns a BV cube into column-major doubles in two loop orders that store the same values; the
 * build macro picks which one callers get.
 */
#include "layout.h"

namespace mat_internal {

void reference::to_column_major(const int32_t* cube, int64_t rows, int64_t cols, int64_t bands, double* values) {
  for (int64_t b = 0; b < bands; ++b) {
    for (int64_t r = 0; r < rows; ++r) {
      for (int64_t c = 0; c < cols; ++c) {
        // With 2 rows and 3 columns, row 0, column 2 of the first band is read at index 2 and
        // stored at 0 + 2 * 2 = 4.
        values[r + c * rows + b * rows * cols] = static_cast<double>(cube[b * rows * cols + r * cols + c]);
      }
    }
  }
}

void fast::to_column_major(const int32_t* cube, int64_t rows, int64_t cols, int64_t bands, double* values) {
  for (int64_t b = 0; b < bands; ++b) {
    const int32_t* band = cube + b * rows * cols;
    double* columns = values + b * rows * cols;
    for (int64_t first = 0; first < cols; first += kStripColumns) {
      // The last strip may be narrower: 20 columns go as 8, 8 and 4, so no read passes the row's
      // end.
      const int64_t strip = std::min(kStripColumns, cols - first);
      for (int64_t r = 0; r < rows; ++r) {
        const int32_t* in = band + r * cols + first;
        for (int64_t j = 0; j < strip; ++j) columns[(first + j) * rows + r] = static_cast<double>(in[j]);
      }
    }
  }
}

void to_column_major(const int32_t* cube, int64_t rows, int64_t cols, int64_t bands, double* values) {
#if defined(VELKARO_STRAIGHTFORWARD)
  reference::to_column_major(cube, rows, cols, bands, values);
#else
  fast::to_column_major(cube, rows, cols, bands, values);
#endif
}

}  // namespace mat_internal
