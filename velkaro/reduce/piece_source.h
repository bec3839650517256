// Where a reduction takes its pixels from, a piece at a time.
//
// The reduction walks a cube's pixels in row order (pixel p is row p / cols,
// column p % cols) several times over, each time in pieces of consecutive
// pixels, from several threads at once. A source gives the samples of a
// piece as the cube model's 32-bit integers, pixel after pixel.
#pragma once

#include <cstdint>

#include "pixel_view.h"

namespace velkaro {

class PieceSource {
 public:
  virtual ~PieceSource() = default;
  virtual int64_t rows() const = 0;
  virtual int64_t cols() const = 0;
  virtual int64_t bands() const = 0;
  // Writes the bands of pixels [first, first + count) to `out`, pixel after
  // pixel (count x bands). Called from several threads at once.
  virtual void pixels(int64_t first, int64_t count, int32_t* out) const = 0;
};

// The view of a band-sequential cube of 32-bit samples (the cube model's BV).
PixelView band_sequential_view(const int32_t* samples, int64_t rows, int64_t cols, int64_t bands);
// The view of a pixel-interleaved cube (rows x cols x bands, bands fastest).
PixelView pixel_interleaved_view(const void* samples, PixelType type, int64_t rows, int64_t cols, int64_t bands);

// A source reading a view.
class ViewSource : public PieceSource {
 public:
  explicit ViewSource(const PixelView& view) : view_(view) {}
  int64_t rows() const override { return view_.rows; }
  int64_t cols() const override { return view_.cols; }
  int64_t bands() const override { return view_.bands; }
  void pixels(int64_t first, int64_t count, int32_t* out) const override;

 private:
  PixelView view_;
};

}  // namespace velkaro
