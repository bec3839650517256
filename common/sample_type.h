// The integer types a cube's samples may be held in: the cube model's 32-bit
// samples, or the 8- and 16-bit types of a file that stores its samples so,
// which hold the same values in a half or a quarter of the memory. Each
// converts to the 32-bit samples exactly.
#pragma once

#include <cstdint>
#include <type_traits>

enum class CubeSampleType { kInt8, kUInt8, kInt16, kUInt16, kInt32 };

// Bytes a sample of `type`.
constexpr int64_t sample_type_bytes(CubeSampleType type) {
  return type == CubeSampleType::kInt8 || type == CubeSampleType::kUInt8     ? 1
         : type == CubeSampleType::kInt16 || type == CubeSampleType::kUInt16 ? 2
                                                                             : 4;
}

// Calls f with a value of the C++ type that stores samples of `type`.
template <typename F>
decltype(auto) with_sample_type(CubeSampleType type, F&& f) {
  switch (type) {
    case CubeSampleType::kInt8:
      return f(int8_t{});
    case CubeSampleType::kUInt8:
      return f(uint8_t{});
    case CubeSampleType::kInt16:
      return f(int16_t{});
    case CubeSampleType::kUInt16:
      return f(uint16_t{});
    case CubeSampleType::kInt32:
      break;
  }
  return f(int32_t{});
}

// The type that holds samples of the C++ type T: T's own where it is an 8-
// or 16-bit integer type, else the 32-bit samples.
template <typename T>
constexpr CubeSampleType sample_type_of() {
  if constexpr (std::is_same_v<T, int8_t>) return CubeSampleType::kInt8;
  if constexpr (std::is_same_v<T, uint8_t>) return CubeSampleType::kUInt8;
  if constexpr (std::is_same_v<T, int16_t>) return CubeSampleType::kInt16;
  if constexpr (std::is_same_v<T, uint16_t>) return CubeSampleType::kUInt16;
  return CubeSampleType::kInt32;
}
