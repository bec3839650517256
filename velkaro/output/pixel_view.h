// A cube in memory as the stages read it: its integer sample type and the
// place of every sample.
#pragma once

#include <cstdint>

namespace velkaro {

// The integer sample types a cube in memory may hold; each converts to the
// 32-bit samples exactly.
// (In the order of CubeSampleType, the readers' names of the same types.)
enum class PixelType { kInt8, kUInt8, kInt16, kUInt16, kInt32 };

// Bytes a sample of `type`.
constexpr int64_t pixel_type_bytes(PixelType type) {
  return type == PixelType::kInt8 || type == PixelType::kUInt8     ? 1
         : type == PixelType::kInt16 || type == PixelType::kUInt16 ? 2
                                                                   : 4;
}

// Calls f with a value of the C++ type that stores samples of `type`.
template <typename F>
decltype(auto) with_pixel_type(PixelType type, F&& f) {
  switch (type) {
    case PixelType::kInt8:
      return f(int8_t{});
    case PixelType::kUInt8:
      return f(uint8_t{});
    case PixelType::kInt16:
      return f(int16_t{});
    case PixelType::kUInt16:
      return f(uint16_t{});
    case PixelType::kInt32:
      break;
  }
  return f(int32_t{});
}

// A cube in memory as it lies, in any order of its axes: sample (r, c, b) is
// the element at data + r * row_stride + c * col_stride + b * band_stride,
// the strides counted in samples (a NumPy array's strides divided by its
// item size). The memory stays the caller's and must outlive the view.
struct PixelView {
  const void* data = nullptr;
  PixelType type = PixelType::kInt32;
  int64_t rows = 0;
  int64_t cols = 0;
  int64_t bands = 0;
  int64_t row_stride = 0;
  int64_t col_stride = 0;
  int64_t band_stride = 0;
};

}  // namespace velkaro
