// The numeric data types of MAT elements and their conversion to the cube's
// 32-bit samples.
#pragma once

#include <matio.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "sample_conversion.h"

namespace mat_internal {

// Calls f with a value of the C++ type that stores the numeric data type
// `type` (MAT_T_ codes are the numbers of the version-5 format); false, with
// no call, for any other type.
template <typename F>
bool with_numeric_type(uint32_t type, F&& f) {
  switch (type) {
    case MAT_T_INT8:
      f(int8_t{});
      return true;
    case MAT_T_UINT8:
      f(uint8_t{});
      return true;
    case MAT_T_INT16:
      f(int16_t{});
      return true;
    case MAT_T_UINT16:
      f(uint16_t{});
      return true;
    case MAT_T_INT32:
      f(int32_t{});
      return true;
    case MAT_T_UINT32:
      f(uint32_t{});
      return true;
    case MAT_T_SINGLE:
      f(float{});
      return true;
    case MAT_T_DOUBLE:
      f(double{});
      return true;
    case MAT_T_INT64:
      f(int64_t{});
      return true;
    case MAT_T_UINT64:
      f(uint64_t{});
      return true;
    default:
      return false;
  }
}

// Bytes per element of the numeric data types; 0 for any other.
inline int64_t mat5_element_size(uint32_t type) {
  int64_t size = 0;
  with_numeric_type(type, [&](auto element) { size = sizeof element; });
  return size;
}

// The stored data type of each numeric class.
inline uint32_t stored_type_of_class(matio_classes array_class) {
  switch (array_class) {
    case MAT_C_DOUBLE:
      return MAT_T_DOUBLE;
    case MAT_C_SINGLE:
      return MAT_T_SINGLE;
    case MAT_C_INT8:
      return MAT_T_INT8;
    case MAT_C_UINT8:
      return MAT_T_UINT8;
    case MAT_C_INT16:
      return MAT_T_INT16;
    case MAT_C_UINT16:
      return MAT_T_UINT16;
    case MAT_C_INT32:
      return MAT_T_INT32;
    case MAT_C_UINT32:
      return MAT_T_UINT32;
    case MAT_C_INT64:
      return MAT_T_INT64;
    case MAT_C_UINT64:
      return MAT_T_UINT64;
    default:
      return MAT_T_UNKNOWN;
  }
}

// Every real numeric class, from double to uint64; logical arrays are uint8.
inline bool numeric_class(uint32_t array_class) { return array_class >= MAT_C_DOUBLE && array_class <= MAT_C_UINT64; }

// Truncation toward zero; NaN becomes 0 and values beyond the 32-bit range,
// infinities included, saturate.
template <typename T>
int32_t to_sample(T value) {
  constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  if constexpr (std::is_floating_point_v<T>) {
    return saturating_truncation<int32_t>(static_cast<double>(value));
  } else if constexpr (std::is_signed_v<T>) {
    const int64_t wide = value;
    return static_cast<int32_t>(wide < kMin ? kMin : wide > kMax ? kMax : wide);
  } else {
    const uint64_t wide = value;
    return static_cast<int32_t>(wide > static_cast<uint64_t>(kMax) ? kMax : static_cast<int64_t>(wide));
  }
}

// What the truncation did to a cube, for the warning about fractional data.
struct Truncation {
  bool fraction_lost = false;   // some non-zero value became 0
  bool nonzero_sample = false;  // some sample is not 0
};

template <typename T>
int32_t truncated_sample(T value, Truncation& truncation) {
  const int32_t sample = to_sample(value);
  if (sample != 0) {
    truncation.nonzero_sample = true;
  } else if constexpr (std::is_floating_point_v<T>) {
    if (value != 0 && !std::isnan(value)) truncation.fraction_lost = true;
  }
  return sample;
}

// A stored sample as a cube holds it: truncated to 32 bits, or in its own
// (8- or 16-bit integer) type, which holds it exactly.
template <typename Out, typename T>
Out cube_sample(T value, Truncation& truncation) {
  if constexpr (std::is_same_v<Out, int32_t>) {
    return truncated_sample(value, truncation);
  } else {
    static_assert(std::is_same_v<Out, T> && std::is_integral_v<T> && sizeof(T) <= 2,
                  "a narrow cube keeps the stored integer type");
    if (value != 0) truncation.nonzero_sample = true;
    return value;
  }
}

template <typename Word>
Word byte_swapped(Word word) {
  if constexpr (sizeof(Word) == 2) return __builtin_bswap16(word);
  if constexpr (sizeof(Word) == 4) return __builtin_bswap32(word);
  if constexpr (sizeof(Word) == 8) return __builtin_bswap64(word);
  return word;
}

template <size_t kBytes> struct UnsignedOfSize;
template <> struct UnsignedOfSize<1> { using type = uint8_t; };
template <> struct UnsignedOfSize<2> { using type = uint16_t; };
template <> struct UnsignedOfSize<4> { using type = uint32_t; };
template <> struct UnsignedOfSize<8> { using type = uint64_t; };

// An element of type T stored at `bytes` in the host's byte order, or with
// kSwap in the opposite one.
template <typename T, bool kSwap>
T load_element(const unsigned char* bytes) {
  typename UnsignedOfSize<sizeof(T)>::type word;
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (kSwap) word = byte_swapped(word);
  T value;
  std::memcpy(&value, &word, sizeof value);
  return value;
}

}  // namespace mat_internal
