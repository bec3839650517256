#include "quendarix_element.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace mat_internal {

namespace {

// The version-5 data types and the class of a double array.
constexpr uint32_t kTypeInt8 = 1;
constexpr uint32_t kTypeInt32 = 5;
constexpr uint32_t kTypeUint32 = 6;
constexpr uint32_t kTypeSingle = 7;
constexpr uint32_t kTypeDouble = 9;
constexpr uint32_t kTypeMatrix = 14;
constexpr uint32_t kClassDouble = 6;
constexpr uint32_t kClassSingle = 7;
// Whole columns taken at a time by the column-major copies.
constexpr int64_t kStripColumns = 8;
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
  write_tags(kClassDouble, kTypeDouble);
}

QuendarixElement::QuendarixElement(const int32_t* cube, int64_t rows, int64_t cols, int64_t bands,
                                   const ScaledMatOutput& output)
    : QuendarixElement(cube, rows, cols, bands, Window{0, static_cast<int32_t>(cols - 1), 0,
                                                       static_cast<int32_t>(rows - 1)}) {
  value_bytes_ = output.single ? 4 : 8;
  scaled_ = &output;
  if (output.single) write_tags(kClassSingle, kTypeSingle);
}

void QuendarixElement::write_tags(uint32_t array_class, uint32_t data_type) {
  const uint64_t data = static_cast<uint64_t>(data_bytes());
  unsigned char* at = tags_;
  at = put_word(at, kTypeMatrix);
  at = put_word(at, static_cast<uint32_t>(kMatrixHeadBytes + data + static_cast<uint64_t>(padding())));
  at = put_word(at, kTypeUint32);
  at = put_word(at, 8);
  at = put_word(at, array_class);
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
  at = put_word(at, data_type);
  put_word(at, static_cast<uint32_t>(data));
}

bool QuendarixElement::fits_version_5() const {
  // Singles may take up to 4 bytes of padding after them.
  const int64_t most_padding = value_bytes_ == 8 ? 0 : 4;
  return samples_ <= (int64_t{UINT32_MAX} - kMatrixHeadBytes - most_padding) / value_bytes_;
}

void QuendarixElement::fill(int64_t offset, int64_t count, unsigned char* out) const {
  if (offset < kTagBytes) {
    const int64_t head = std::min(count, kTagBytes - offset);
    std::memcpy(out, tags_ + offset, static_cast<size_t>(head));
    offset += head;
    count -= head;
    out += head;
  }
  const int64_t data_end = kTagBytes + data_bytes();
  // The padding after the samples: zeros.
  if (offset + count > data_end) {
    const int64_t start = std::max(offset, data_end);
    std::memset(out + (start - offset), 0, static_cast<size_t>(offset + count - start));
    count = start - offset;
  }
  if (count <= 0) return;
  // Samples cut by either end of the piece go through a whole value.
  const int64_t size = value_bytes_;
  int64_t sample = (offset - kTagBytes) / size;
  const int64_t skip = (offset - kTagBytes) % size;
  if (skip != 0) {
    unsigned char whole[8];
    fill_samples(sample, 1, whole);
    const int64_t part = std::min<int64_t>(count, size - skip);
    std::memcpy(out, whole + skip, static_cast<size_t>(part));
    out += part;
    count -= part;
    ++sample;
  }
  const int64_t full = count / size;
  fill_samples(sample, full, out);
  if (count % size != 0) {
    unsigned char whole[8];
    fill_samples(sample + full, 1, whole);
    std::memcpy(out + size * full, whole, static_cast<size_t>(count % size));
  }
}

// Samples [first, first + count) in column-major order: down each column of
// the window, every int32 exact as a double. Whole columns go a strip at a
// time, each row of the strip read in one piece: one column at a time would
// touch a new cache line of the cube for every sample, and columns of a
// power-of-two width lie a multiple of 4 KiB apart, evicting each other. A
// piece shorter than a strip of tall columns still takes its whole columns
// together.
void QuendarixElement::fill_samples(int64_t first, int64_t count, unsigned char* out) const {
  if (scaled_ != nullptr) {
    if (scaled_->single) return fill_scaled<float>(first, count, out);
    return fill_scaled<double>(first, count, out);
  }
  const int64_t plane = rows_ * cols_;
  int64_t b = first / plane;
  int64_t c = first % plane / rows_;
  int64_t r = first % rows_;
  while (count > 0) {
    const int32_t* window = cube_ + (b - first_band_) * cube_rows_ * cube_cols_ + first_row_ * cube_cols_ + first_col_;
    const int64_t strip = std::min({kStripColumns, cols_ - c, count / rows_});
    int64_t columns = 1;
    if (r == 0 && strip > 1) {
      columns = strip;
      for (int64_t row = 0; row < rows_; ++row) {
        const int32_t* samples = window + row * cube_cols_ + c;
        for (int64_t j = 0; j < strip; ++j) {
          const double value = samples[j];
          std::memcpy(out + 8 * (j * rows_ + row), &value, sizeof value);
        }
      }
      out += 8 * strip * rows_;
      count -= strip * rows_;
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

// The scaled form's samples, as the whole-cube export makes them: the
// integer divided by the factor in doubles, then turned into the class's
// type; NaN where the mask marks the pixel outside.
template <typename Value>
void QuendarixElement::fill_scaled(int64_t first, int64_t count, unsigned char* out) const {
  const int64_t plane = rows_ * cols_;
  const Value nan = std::numeric_limits<Value>::quiet_NaN();
  const uint8_t* outside = scaled_->outside != nullptr ? scaled_->outside->data() : nullptr;
  const double factor = scaled_->factor;
  int64_t b = first / plane;
  int64_t c = first % plane / rows_;
  int64_t r = first % rows_;
  while (count > 0) {
    const int32_t* band = cube_ + (b - first_band_) * plane;
    const int64_t strip = std::min({kStripColumns, cols_ - c, count / rows_});
    const int64_t columns = r == 0 && strip > 1 ? strip : 1;
    const int64_t run = columns > 1 ? rows_ : std::min(count, rows_ - r);
    for (int64_t i = 0; i < run; ++i) {
      const int64_t row = r + i;
      for (int64_t j = 0; j < columns; ++j) {
        const int64_t pixel = row * cols_ + c + j;
        const Value value =
            outside != nullptr && outside[pixel] != 0 ? nan : static_cast<Value>(band[pixel] / factor);
        std::memcpy(out + sizeof(Value) * (j * rows_ + i), &value, sizeof value);
      }
    }
    out += sizeof(Value) * columns * run;
    count -= columns * run;
    r = columns > 1 ? 0 : (r + run) % rows_;
    if (r == 0) c += columns;
    if (c == cols_) {
      c = 0;
      ++b;
    }
  }
}

}  // namespace mat_internal
