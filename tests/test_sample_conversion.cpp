// The saturating truncation that the MAT import, the raw writer and the
// previews share, at the edges of both integer ranges it is used for.
#include "sample_conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The expected value has the tested integer type, so the limits are compared exactly and not
// through a double.
template <typename Integer>
struct TruncationCase {
  double value;
  Integer expected;
};

TEST(SaturatingTruncation, Int32TruncatesTowardZeroAndSaturates) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  // The pairs at the limits lie on both sides of the range: 2147483647.9 still truncates to the
  // maximum, while 2147483648.0 is the first whole number beyond it and has to saturate. NaN has
  // no nearest limit and gives 0.
  const TruncationCase<int32_t> cases[] = {
      {-3.7, -3},         {3.7, 3},           {-0.99, 0},          {0.99, 0},          {-0.0, 0},
      {kNaN, 0},          {kInf, kMax},       {-kInf, kMin},       {2147483647.9, kMax}, {2147483648.0, kMax},
      {-2147483648.9, kMin}, {-2147483649.0, kMin}, {-2147483647.5, -2147483647}, {3e9, kMax}, {-3e9, kMin},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(saturating_truncation<int32_t>(c.value), c.expected);
  }
}

TEST(SaturatingTruncation, Int64TruncatesTowardZeroAndSaturates) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // A double holds 2^63 exactly but not the int64 maximum 2^63 - 1, so the edge is built as a
  // power of two.
  const double two_63 = std::ldexp(1.0, 63);
  // Doubles just below 2^63 are 1024 apart, so the nearest one is 2^63 - 1024, which is kMax -
  // 1023; on the negative side it is kMin + 1024.
  const TruncationCase<int64_t> cases[] = {
      {-3.7, -3},
      {kNaN, 0},
      {kInf, kMax},
      {-kInf, kMin},
      {two_63, kMax},
      {-two_63, kMin},  // exactly the least value: held, not beyond
      {std::nextafter(two_63, 0.0), kMax - 1023},
      {std::nextafter(-two_63, 0.0), kMin + 1024},
      {std::nextafter(-two_63, -kInf), kMin},
      {1e300, kMax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(saturating_truncation<int64_t>(c.value), c.expected);
  }
}

}  // namespace
