/*
 * Gathers pixels from a strided view into 32-bit integers, pixel after pixel. The two builders
 * describe band-sequential and pixel-interleaved layouts by strides alone, so one copy loop serves
 * both.
 */
#include "piece_source.h"

#include <algorithm>

namespace velkaro {

namespace {

// The bands go in the outer loop, so that a band-sequential cube is read
// along its rows; the pixels' offsets are found once per block.
template <typename Sample>
void copy_pixels(const PixelView& view, int64_t first, int64_t count, int32_t* out) {
  const Sample* data = static_cast<const Sample*>(view.data);
  constexpr int64_t kBlock = 256;
  // On the stack, so threads calling at once share no scratch.
  int64_t offsets[kBlock];
  for (int64_t start = 0; start < count; start += kBlock) {
    const int64_t length = std::min(kBlock, count - start);
    for (int64_t i = 0; i < length; ++i) {
      const int64_t p = first + start + i;
      // With 5 columns and 3 bands, pixel 7 is row 1, column 2: offset 1*5 + 2*1 = 7
      // band-sequential, 1*15 + 2*3 = 21 interleaved.
      offsets[i] = (p / view.cols) * view.row_stride + (p % view.cols) * view.col_stride;
    }
    int32_t* block = out + start * view.bands;
    for (int64_t b = 0; b < view.bands; ++b) {
      // Strides count samples, not bytes.
      const Sample* band = data + b * view.band_stride;
      for (int64_t i = 0; i < length; ++i) block[i * view.bands + b] = static_cast<int32_t>(band[offsets[i]]);
    }
  }
}

}  // namespace

PixelView band_sequential_view(const int32_t* samples, int64_t rows, int64_t cols, int64_t bands) {
  return PixelView{samples, PixelType::kInt32, rows, cols, bands, cols, 1, rows * cols};
}

PixelView pixel_interleaved_view(const void* samples, PixelType type, int64_t rows, int64_t cols, int64_t bands) {
  return PixelView{samples, type, rows, cols, bands, cols * bands, bands, 1};
}

void ViewSource::pixels(int64_t first, int64_t count, int32_t* out) const {
  // The argument's value is unused; its type alone picks the copy loop, once per call.
  with_sample_type(view_.type, [&](auto sample) { copy_pixels<decltype(sample)>(view_, first, count, out); });
}

}  // namespace velkaro
