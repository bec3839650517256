/*
 * Each image gets its own grey scale from its sample ranks, then one pass over the reference's
 * grid picks, tile by tile, which image supplies each pixel. The finished bytes go to the PNG
 * writer in a single call.
 */
#include "quicklook.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "quicklook_png.h"

namespace velkaro {

namespace quicklook_detail {

void percentile_range(std::vector<int32_t> samples, double& low, double& high) {
  low = 0;
  high = 0;
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  const size_t last = samples.size() - 1;
  // Rounding the low rank down and the high rank up widens the range: 11 samples give ranks 0 and
  // 10, so nothing is cut off.
  low = samples[static_cast<size_t>(std::floor(0.02 * static_cast<double>(last)))];
  high = samples[static_cast<size_t>(std::ceil(0.98 * static_cast<double>(last)))];
}

}  // namespace quicklook_detail

namespace {

// A byte scaled linearly from [low, high] to [0, 255], clipped; a band
// without range is black.
uint8_t scaled_byte(int32_t sample, double low, double high) {
  if (!(high > low)) return 0;
  const double scaled = std::round(255.0 * (static_cast<double>(sample) - low) / (high - low));
  // Clipped while still a double, because converting a value outside the byte's range would be
  // undefined.
  return static_cast<uint8_t>(std::clamp(scaled, 0.0, 255.0));
}

}  // namespace

int32_t quicklook_tile_side(int32_t rows, int32_t cols) {
  const int32_t longer = std::max(rows, cols);
  // 100 pixels give 12.5, rounded to 13; the floor of 1 keeps tiny images from dividing by zero in
  // the tile test.
  return std::max<int32_t>(1, static_cast<int32_t>(std::lround(longer / 8.0)));
}

void write_quicklook(const char* path, const int32_t* reference, int32_t rows_r, int32_t cols_r,
                     const int32_t* registered, const uint8_t* outside, int32_t rows, int32_t cols) {
  const int64_t reference_pixels = static_cast<int64_t>(rows_r) * cols_r;
  double reference_low = 0, reference_high = 0, registered_low = 0, registered_high = 0;
  quicklook_detail::percentile_range(std::vector<int32_t>(reference, reference + reference_pixels), reference_low,
                                     reference_high);
  std::vector<int32_t> inside;
  for (int64_t i = 0; i < static_cast<int64_t>(rows) * cols; ++i) {
    // With every pixel marked the list stays empty, the range stays 0 to 0 and the registered
    // tiles come out black.
    if (outside == nullptr || outside[i] == 0) inside.push_back(registered[i]);
  }
  quicklook_detail::percentile_range(std::move(inside), registered_low, registered_high);

  // The picture covers the reference; the registered frame holds it at its origin.
  const int32_t tile = quicklook_tile_side(rows_r, cols_r);
  std::vector<uint8_t> picture(static_cast<size_t>(reference_pixels), 0);
  for (int64_t r = 0; r < rows_r; ++r) {
    for (int64_t c = 0; c < cols_r; ++c) {
      const bool reference_tile = ((r / tile) + (c / tile)) % 2 == 0;
      uint8_t& byte = picture[r * cols_r + c];
      if (reference_tile) {
        byte = scaled_byte(reference[r * cols_r + c], reference_low, reference_high);
      } else if (r < rows && c < cols && (outside == nullptr || outside[r * cols + c] == 0)) {
        byte = scaled_byte(registered[r * cols + c], registered_low, registered_high);
      }
    }
  }
  formats::write_quicklook_png(path, picture.data(), rows_r, cols_r);
}

}  // namespace velkaro
