/*
 * Compares dristel's in-place box smoothing with a slow direct sum and with small cases worked by
 * hand, then checks the table that picks the box width from the scale. The filter receives only
 * samples and a width k; its dimensions come from the globals V, H and B. Indices past a border
 * repeat the edge sample, and the sum over k * k is truncated toward zero.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "cube.h"
#include "cube_support.h"
#include "death_support.h"
#include "filter.h"
#include "generator.h"

namespace {

using test_support::expect_fatal_stdout;
using test_support::TestCube;

// Needs n of at least 1. With n = 5, index -2 gives 0 and index 6 gives 4.
int32_t clamp(int32_t i, int32_t n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); }

// The direct k*k sum with repeated borders, in 64 bits, truncated toward zero.
int32_t box_oracle(TestCube& cube, int32_t r, int32_t c, int32_t b, int k) {
  // k is odd, so the box is centred: k = 5 gives half = 2 and offsets -2 to 2.
  const int32_t half = (k - 1) / 2;
  int64_t sum = 0;
  for (int32_t dr = 0; dr < k; ++dr)
    for (int32_t dc = 0; dc < k; ++dc) sum += cube.at(clamp(r - half + dr, cube.rows), clamp(c - half + dc, cube.cols), b);
  return static_cast<int32_t>(sum / (static_cast<int64_t>(k) * k));
}

// Deterministic samples spread over the whole 32-bit range, negative ones too.
TestCube scattered_cube(int32_t rows, int32_t cols, int32_t bands, uint32_t seed) {
  TestCube cube(rows, cols, bands);
  uint32_t x = seed;
  for (int32_t& v : cube.data) {
    // Unsigned arithmetic wraps modulo 2^32 by definition, so a seed gives the same samples on
    // every run.
    x = x * 1664525u + 1013904223u;
    v = static_cast<int32_t>(x);
  }
  return cube;
}

TEST(FiltradoMedio, ConstantBandsStayUnchangedForEveryWidth) {
  // At the two extremes even a 3 x 3 sum leaves 32 bits, though the mean fits.
  const int32_t constants[] = {7, -3, INT32_MAX, INT32_MIN};
  for (const int k : {1, 3, 5, 7, 9}) {
    TestCube cube(6, 5, 4);
    for (int32_t p = 0; p < 30; ++p)
      for (int32_t b = 0; b < 4; ++b) cube.data[static_cast<size_t>(p * 4 + b)] = constants[b];
    const std::vector<int32_t> before = cube.data;
    dristel::filtrado_medio(cube.data.data(), k);
    EXPECT_EQ(cube.data, before) << "k = " << k;
  }
}

TEST(FiltradoMedio, MatchesTheDirectSumOnLargeSamples) {
  // Sizes below, equal to and above the widths, H = 1 included: every
  // out-of-range index must be clamped (the sanitizers see any stray read).
  const int32_t sizes[][2] = {{7, 6}, {5, 1}, {1, 4}, {2, 3}, {11, 10}};
  for (const auto& size : sizes) {
    for (const int k : {3, 5, 7, 9}) {
      TestCube cube = scattered_cube(size[0], size[1], 3, static_cast<uint32_t>(k * 31 + size[0]));
      // The filter overwrites its input, so the oracle needs an unfiltered copy.
      TestCube original = cube;
      dristel::filtrado_medio(cube.data.data(), k);
      for (int32_t r = 0; r < size[0]; ++r)
        for (int32_t c = 0; c < size[1]; ++c)
          for (int32_t b = 0; b < 3; ++b)
            ASSERT_EQ(cube.at(r, c, b), box_oracle(original, r, c, b, k))
                << size[0] << "x" << size[1] << " k " << k << " at " << r << "," << c << "," << b;
    }
  }
}

TEST(FiltradoMedio, CornerCountsItselfFourTimesAndItsNeighboursTwice) {
  TestCube cube(4, 5, 1);
  for (int32_t r = 0; r < 4; ++r)
    for (int32_t c = 0; c < 5; ++c) cube.at(r, c) = 10 * r + c * c + 1;
  const int32_t p00 = cube.at(0, 0), p01 = cube.at(0, 1), p10 = cube.at(1, 0), p11 = cube.at(1, 1);
  dristel::filtrado_medio(cube.data.data(), 3);
  // Rows -1, 0, 1 clamp to 0, 0, 1, and columns likewise, giving weights 4, 2, 2 and 1. Here (4 *
  // 1 + 2 * 2 + 2 * 11 + 12) / 9 = 42 / 9, truncated to 4.
  EXPECT_EQ(cube.at(0, 0), (4 * p00 + 2 * p01 + 2 * p10 + p11) / 9);
}

TEST(FiltradoMedio, NegativeSumsAreDividedTowardZero) {
  TestCube cube(3, 3, 1);
  cube.at(1, 1) = -10;
  dristel::filtrado_medio(cube.data.data(), 3);
  // -10 / 9 is -1.11; rounding down would give -2.
  EXPECT_EQ(cube.at(1, 1), -1);
}

TEST(FiltradoMedio, SingleSampleSpreadsToACentredBlockInItsBandOnly) {
  TestCube cube(13, 12, 2);
  // 81 is 9 * 9, so a box that contains the sample averages to exactly 1. The box reaches 4 each
  // way: rows 2 to 10, columns 1 to 9.
  cube.at(6, 5, 1) = 81;
  dristel::filtrado_medio(cube.data.data(), 9);
  for (int32_t r = 0; r < 13; ++r)
    for (int32_t c = 0; c < 12; ++c) {
      const bool in_block = r >= 2 && r <= 10 && c >= 1 && c <= 9;
      ASSERT_EQ(cube.at(r, c, 1), in_block ? 1 : 0) << r << "," << c;
      ASSERT_EQ(cube.at(r, c, 0), 0) << r << "," << c;
    }
}

TEST(FiltradoMedioDeathTest, RefusedScratchEndsWith255) {
  expect_fatal_stdout(
      [] {
        V = INT32_MAX;
        H = INT32_MAX;
        B = 1;
        // The pointer covers one int, so the refusal has to come before the samples are read.
        int32_t untouched = 0;
        dristel::filtrado_medio(&untouched, 3);
      },
      "no memoria\n");
}

// The generator's choice of width: strict bounds tried from the top.
TEST(SmoothingWidth, FollowsTheScaleTable) {
  // nextafter gives the closest double below a bound: just under 0.25 the width is 7, at 0.25 it
  // is 5. NaN compares false with every bound and ends at 0, like scales from 1 up.
  const struct {
    double scale;
    int k;
  } cases[] = {
      {-2.0, 9},
      {0.1, 9},
      {std::nextafter(0.16666666666666666, 0.0), 9},
      {0.16666666666666666, 7},
      {std::nextafter(0.25, 0.0), 7},
      {0.25, 5},
      {0.4, 5},
      {0.5, 3},
      {std::nextafter(1.0, 0.0), 3},
      {1.0, 0},
      {3.0, 0},
      {std::nan(""), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(dristel::smoothing_width(c.scale), c.k) << c.scale;
}

}  // namespace
