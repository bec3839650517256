// Conversion of floating-point values to integer samples, shared by the MAT
// import, the raw writer and the previews.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

// Truncation toward zero (-3.7 gives -3); NaN gives 0 and values beyond the
// range of Integer, infinities included, give its nearest limit, so that no
// conversion is undefined.
template <typename Integer>
Integer saturating_truncation(double value) {
  static_assert(std::is_integral_v<Integer> && std::is_signed_v<Integer>, "a signed integer type");
  constexpr double kLeast = static_cast<double>(std::numeric_limits<Integer>::min());
  // -kLeast is the first value beyond the top of the range, and every value
  // at or below kLeast - 1 truncates beyond its bottom (for 64 bits kLeast - 1
  // rounds to kLeast itself, which converts to the same limit).
  if (std::isnan(value)) return 0;
  if (value >= -kLeast) return std::numeric_limits<Integer>::max();
  if (value <= kLeast - 1.0) return std::numeric_limits<Integer>::min();
  return static_cast<Integer>(value);
}
