// The uncompressed matrix element of the one variable the programs write: a
// rank-3 double array "Quendarix" of rows x cols x bands, taken from a window
// of a BV cube, in the byte order of the machine (that of the file's header).
//
// The element is the matrix tag, the array flags (class double, no flags),
// the dimensions, the name padded to 8 bytes, and the data tag followed by
// every sample as a double, column after column, band after band. Its bytes
// are made on request, a piece at a time, so the doubles are never held
// whole.
#pragma once

#include <cstdint>

#include "chunked_zlib.h"
#include "cube.h"

namespace mat_internal {

class QuendarixElement : public chunked_zlib::StreamSource {
 public:
  // The window of `cube` (a BV cube of rows x cols x bands) inside it.
  QuendarixElement(const int32_t* cube, int64_t rows, int64_t cols, int64_t bands, const Window& window);

  // The element's bytes: its tags and the samples, 8 bytes each.
  int64_t size() const { return kTagBytes + 8 * samples_; }
  // Whether a version-5 element can hold it: its byte count is a 32-bit tag field.
  bool fits_version_5() const;

  void fill(int64_t offset, int64_t count, unsigned char* out) const override;

  // From now on the samples come from `bands`, which holds the cube's bands
  // from `first_band` on (of the whole cube, its window the whole band):
  // for a cube written a few bands at a time.
  void hold(const int32_t* bands, int64_t first_band) {
    cube_ = bands;
    first_band_ = first_band;
  }

  static constexpr int64_t kTagBytes = 80;  // every byte before the first sample

 private:
  void fill_samples(int64_t first, int64_t count, unsigned char* out) const;

  const int32_t* cube_;
  int64_t cube_rows_;
  int64_t cube_cols_;
  int64_t rows_;  // of the window
  int64_t cols_;
  int64_t bands_;
  int64_t first_row_;
  int64_t first_col_;
  int64_t samples_;
  unsigned char tags_[kTagBytes];
  int64_t first_band_ = 0;
};

}  // namespace mat_internal
