#include "quendarix_element.h"

#include <algorithm>
#include <cstring>

namespace mat_internal {

namespace {

// The version-5 data types and the class of a double array.
constexpr uint32_t kTypeInt8 = 1;
constexpr uint32_t kTypeInt32 = 5;
constexpr uint32_t kTypeUint32 = 6;
constexpr uint32_t kTypeDouble = 9;
constexpr uint32_t kTypeMatrix = 14;
constexpr uint32_t kClassDouble = 6;
constexpr char kName[] = "Quendarix";
constexpr int64_t kNameBytes = sizeof kName - 1;
// The data of the matrix element before its samples: array flags (16),
// dimensions (8 + 12, padded to 24), name (8 + 9, padded to 24), data tag (8).
constexpr int64_t kMatrixHeadBytes = 72;

unsigned char* put_word(unsigned char* at, uint32_t word) {
  std::memcpy(at, &word, sizeof word);
  return at + sizeof word;
}

}  // namespace

QuendarixElement::QuendarixElement(const int32_t* cube, int64_t rows, int64_t cols, int64_t bands,
                                   const Window& window)
    : cube_(cube),
      cube_rows_(rows),
      cube_cols_(cols),
      rows_(static_cast<int64_t>(window.last_row) - window.first_row + 1),
      cols_(static_cast<int64_t>(window.last_col) - window.first_col + 1),
      bands_(bands),
      first_row_(window.first_row),
      first_col_(window.first_col),
      samples_(rows_ * cols_ * bands_),
      tags_{} {
  const uint64_t data_bytes = 8 * static_cast<uint64_t>(samples_);
  unsigned char* at = tags_;
  at = put_word(at, kTypeMatrix);
  at = put_word(at, static_cast<uint32_t>(kMatrixHeadBytes + data_bytes));
  at = put_word(at, kTypeUint32);
  at = put_word(at, 8);
  at = put_word(at, kClassDouble);
  at = put_word(at, 0);
  at = put_word(at, kTypeInt32);
  at = put_word(at, 12);
  at = put_word(at, static_cast<uint32_t>(rows_));
  at = put_word(at, static_cast<uint32_t>(cols_));
  at = put_word(at, static_cast<uint32_t>(bands_));
  at = put_word(at, 0);
  at = put_word(at, kTypeInt8);
  at = put_word(at, static_cast<uint32_t>(kNameBytes));
  std::memcpy(at, kName, kNameBytes);
  at += 16;  // the name and its zero padding
  at = put_word(at, kTypeDouble);
  put_word(at, static_cast<uint32_t>(data_bytes));
}

bool QuendarixElement::fits_version_5() const {
  return samples_ <= (int64_t{UINT32_MAX} - kMatrixHeadBytes) / 8;
}

void QuendarixElement::fill(int64_t offset, int64_t count, unsigned char* out) const {
  if (offset < kTagBytes) {
    const int64_t head = std::min(count, kTagBytes - offset);
    std::memcpy(out, tags_ + offset, static_cast<size_t>(head));
    offset += head;
    count -= head;
    out += head;
  }
  if (count == 0) return;
  // Samples cut by either end of the piece go through a whole double.
  int64_t sample = (offset - kTagBytes) / 8;
  const int64_t skip = (offset - kTagBytes) % 8;
  if (skip != 0) {
    unsigned char whole[8];
    fill_samples(sample, 1, whole);
    const int64_t part = std::min<int64_t>(count, 8 - skip);
    std::memcpy(out, whole + skip, static_cast<size_t>(part));
    out += part;
    count -= part;
    ++sample;
  }
  const int64_t full = count / 8;
  fill_samples(sample, full, out);
  if (count % 8 != 0) {
    unsigned char whole[8];
    fill_samples(sample + full, 1, whole);
    std::memcpy(out + 8 * full, whole, static_cast<size_t>(count % 8));
  }
}

// Samples [first, first + count) in column-major order: down each column of
// the window, every int32 exact as a double. Whole columns go a strip at a
// time, each row of the strip read in one piece: one column at a time would
// touch a new cache line of the cube for every sample, and columns of a
// power-of-two width lie a multiple of 4 KiB apart, evicting each other.
void QuendarixElement::fill_samples(int64_t first, int64_t count, unsigned char* out) const {
  constexpr int64_t kStripColumns = 8;
  const int64_t plane = rows_ * cols_;
  int64_t b = first / plane;
  int64_t c = first % plane / rows_;
  int64_t r = first % rows_;
  while (count > 0) {
    const int32_t* window = cube_ + (b - first_band_) * cube_rows_ * cube_cols_ + first_row_ * cube_cols_ + first_col_;
    int64_t columns = 1;
    if (r == 0 && c + kStripColumns <= cols_ && count >= kStripColumns * rows_) {
      columns = kStripColumns;
      for (int64_t row = 0; row < rows_; ++row) {
        const int32_t* samples = window + row * cube_cols_ + c;
        for (int64_t j = 0; j < kStripColumns; ++j) {
          const double value = samples[j];
          std::memcpy(out + 8 * (j * rows_ + row), &value, sizeof value);
        }
      }
      out += 8 * kStripColumns * rows_;
      count -= kStripColumns * rows_;
    } else {
      const int32_t* column = window + c;
      const int64_t run = std::min(count, rows_ - r);
      for (int64_t i = 0; i < run; ++i) {
        const double value = column[(r + i) * cube_cols_];
        std::memcpy(out + 8 * i, &value, sizeof value);
      }
      out += 8 * run;
      count -= run;
      r = 0;
    }
    c += columns;
    if (c == cols_) {
      c = 0;
      ++b;
    }
  }
}

}  // namespace mat_internal
