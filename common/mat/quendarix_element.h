// The uncompressed matrix element of the one variable the programs write: a
// rank-3 double array "Quendarix" of rows x cols x bands, taken from a window
// of a BV cube, in the byte order of the machine (that of the file's header).
//
// The element is the matrix tag, the array flags (class double, no flags),
// the dimensions, the name padded to 8 bytes, and the data tag followed by
// every sample as a double, column after column, band after band. Its bytes
// are made on request, a piece at a time, so the doubles are never held
// whole.
//
// The scaled form is the variable of a target whose floating-point samples
// were scaled (mat_scaled_export.h): each sample divided by the factor, as a
// double or a single, NaN outside the footprint, the data padded to 8 bytes
// with zeros, as matio writes that variable.
#pragma once

#include <cstdint>

#include <vector>

#include "chunked_zlib.h"
#include "cube.h"
#include "mat_scaled_export.h"

namespace mat_internal {

class QuendarixElement : public chunked_zlib::StreamSource {
 public:
  // The window of `cube` (a BV cube of rows x cols x bands) inside it.
  QuendarixElement(const int32_t* cube, int64_t rows, int64_t cols, int64_t bands, const Window& window);
  // The scaled form of the whole cube; `output` (its mask too) must outlive the element.
  QuendarixElement(const int32_t* cube, int64_t rows, int64_t cols, int64_t bands, const ScaledMatOutput& output);

  // The element's bytes: its tags, the samples and the padding.
  int64_t size() const { return kTagBytes + data_bytes() + padding(); }
  // Bytes of a sample: 8, or 4 for a single.
  int64_t value_bytes() const { return value_bytes_; }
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
  int64_t data_bytes() const { return value_bytes_ * samples_; }
  int64_t padding() const { return -data_bytes() & 7; }
  void fill_samples(int64_t first, int64_t count, unsigned char* out) const;
  template <typename Value>
  void fill_scaled(int64_t first, int64_t count, unsigned char* out) const;
  void write_tags(uint32_t array_class, uint32_t data_type);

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
  int64_t value_bytes_ = 8;
  const ScaledMatOutput* scaled_ = nullptr;
};

}  // namespace mat_internal
