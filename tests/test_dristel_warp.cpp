#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "cube.h"
#include "cube_support.h"
#include "death_support.h"
#include "generator.h"
#include "warp.h"

namespace {

using test_support::expect_fatal_stdout;
using test_support::TestCube;
using dristel::bicercana;
using dristel::bicubica;
using dristel::bilineal;

// Distinct and non-zero everywhere, so that lost samples and row/column or
// band swaps show.
int32_t distinct(int32_t r, int32_t c, int32_t b) { return 1000 * (r + 1) + 10 * c + b + 1; }

TestCube distinct_cube(int32_t rows, int32_t cols, int32_t bands) {
  TestCube cube(rows, cols, bands);
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < cols; ++c)
      for (int32_t b = 0; b < bands; ++b) cube.at(r, c, b) = distinct(r, c, b);
  return cube;
}

void expect_window(const Window& w, int32_t first_col, int32_t last_col, int32_t first_row, int32_t last_row) {
  EXPECT_EQ(w.first_col, first_col);
  EXPECT_EQ(w.last_col, last_col);
  EXPECT_EQ(w.first_row, first_row);
  EXPECT_EQ(w.last_row, last_row);
}

// Warps `src` and returns the output; the globals stay those of src.
TestCube warp(TestCube& src, double factor, double angle, Window* window, int dx = 0, int dy = 0) {
  TestCube out(src.rows, src.cols, src.bands);
  dristel::dristel_imagen(src.ptr(), out.ptr(), dx, dy, window, factor, angle);
  return out;
}

// ---------------------------------------------------------------- the warp

TEST(DristelImagen, FactorOneAngleZeroIsTheIdentityOverTheWholeImage) {
  TestCube src = distinct_cube(5, 7, 2);
  Window window{};
  TestCube out = warp(src, 1.0, 0.0, &window);
  EXPECT_EQ(out.data, src.data);
  expect_window(window, 0, 6, 0, 4);
}

// A turn by a whole number of quarter turns at factor 1 moves every sample to
// a whole position: `source` gives the source pixel of output (i, j), or
// false where the output stays 0.
struct TurnCase {
  const char* name;
  int32_t rows, cols;
  double angle;
  bool (*source)(int32_t i, int32_t j, int32_t* r, int32_t* c);
  Window window;
};

const TurnCase kTurns[] = {
    // Even sizes are mirrored exactly through the centre.
    {"even_180", 8, 8, 180,
     [](int32_t i, int32_t j, int32_t* r, int32_t* c) { return *r = 7 - i, *c = 7 - j, true; }, {0, 7, 0, 7}},
    // The centre of an odd size is one past the middle: two rows and two
    // columns fall outside.
    {"odd_180", 7, 7, 180,
     [](int32_t i, int32_t j, int32_t* r, int32_t* c) { return *r = 8 - i, *c = 8 - j, i >= 2 && j >= 2; },
     {2, 6, 2, 6}},
    {"even_90", 8, 8, 90,
     [](int32_t i, int32_t j, int32_t* r, int32_t* c) { return *r = 8 - j, *c = i + 1, i <= 6 && j >= 1; },
     {1, 7, 0, 6}},
    // Non-square: at 90 the row offset follows the parity of H, at 270 the
    // column offset that of V, at 180 each its own.
    {"rows7_cols8_90", 7, 8, 90,
     [](int32_t i, int32_t j, int32_t* r, int32_t* c) { return *r = 8 - j, *c = i + 1, j >= 2; }, {2, 7, 0, 6}},
    {"rows6_cols5_270", 6, 5, 270,
     [](int32_t i, int32_t j, int32_t* r, int32_t* c) { return *r = j + 1, *c = 6 - i, i >= 2; }, {0, 4, 2, 5}},
    {"rows6_cols5_180", 6, 5, 180,
     [](int32_t i, int32_t j, int32_t* r, int32_t* c) { return *r = 5 - i, *c = 6 - j, j >= 2; }, {2, 4, 0, 5}},
};

class QuarterTurns : public ::testing::TestWithParam<TurnCase> {};

TEST_P(QuarterTurns, MoveEverySampleWhereTheOffsetsPutIt) {
  const TurnCase& tc = GetParam();
  TestCube src = distinct_cube(tc.rows, tc.cols, 2);
  Window window{};
  TestCube out = warp(src, 1.0, tc.angle, &window);
  for (int32_t i = 0; i < tc.rows; ++i) {
    for (int32_t j = 0; j < tc.cols; ++j) {
      int32_t r = 0, c = 0;
      const bool has_source = tc.source(i, j, &r, &c);
      for (int32_t b = 0; b < 2; ++b) {
        const int32_t expected = has_source ? src.at(r, c, b) : 0;
        ASSERT_EQ(out.at(i, j, b), expected) << "row " << i << " column " << j << " band " << b;
      }
    }
  }
  expect_window(window, tc.window.first_col, tc.window.last_col, tc.window.first_row, tc.window.last_row);
}

INSTANTIATE_TEST_SUITE_P(Turns, QuarterTurns, ::testing::ValuesIn(kTurns),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DristelImagen, ThreeQuarterTurnLiftsASampleRightOfTheCentre) {
  // What the generator passes for a command-line angle of 90.
  TestCube src(9, 9, 1);
  src.at(5, 7) = 777;
  Window window{};
  TestCube out = warp(src, 1.0, 270, &window);
  TestCube expected(9, 9, 1);
  expected.at(3, 5) = 777;
  EXPECT_EQ(out.data, expected.data);
}

TEST(DristelImagen, NegativeAnglesAreNormalisedOnce) {
  TestCube src = distinct_cube(6, 8, 1);
  Window w270{}, w_90{}, w_450{};
  const TestCube at270 = warp(src, 1.0, 270, &w270);
  const TestCube at_90 = warp(src, 1.0, -90, &w_90);
  EXPECT_EQ(at_90.data, at270.data);
  expect_window(w_90, w270.first_col, w270.last_col, w270.first_row, w270.last_row);
  // -450 becomes -90 and stays below 0: the offsets are those of 0 degrees,
  // one column short of those of 270 for an even number of rows.
  TestCube at_450 = warp(src, 1.0, -450, &w_450);
  TestCube ref = at270;
  for (int32_t i = 0; i < 6; ++i)
    for (int32_t j = 1; j < 8; ++j) ASSERT_EQ(at_450.at(i, j), ref.at(i, j - 1)) << i << "," << j;
}

TEST(DristelImagen, FactorTwoCoversTheCentralHalf) {
  TestCube src = distinct_cube(12, 16, 1);
  Window window{};
  TestCube out = warp(src, 2.0, 0, &window);
  // Centre (8, 6): output (i, j) samples source (2i - 6, 2j - 8).
  expect_window(window, 4, 11, 3, 8);
  for (int32_t i = 0; i < 12; ++i) {
    for (int32_t j = 0; j < 16; ++j) {
      const bool covered = i >= 3 && i <= 8 && j >= 4 && j <= 11;
      ASSERT_EQ(out.at(i, j), covered ? src.at(2 * i - 6, 2 * j - 8) : 0) << i << "," << j;
    }
  }
}

TEST(DristelImagen, SourceJustLeftOfColumnZeroIsSampledButNotCovered) {
  // Factor 1.1 about centre (3, 2): column 0 samples w = -0.3, row 0 v = -0.2.
  TestCube src = distinct_cube(4, 6, 1);
  Window window{};
  TestCube out = warp(src, 1.1, 0, &window);
  EXPECT_EQ(out.at(2, 0), src.at(2, 0));
  EXPECT_EQ(out.at(0, 0), src.at(0, 0));
  expect_window(window, 1, 5, 1, 3);
}

TEST(DristelImagen, ShiftsMoveTheGrid) {
  TestCube src = distinct_cube(5, 7, 1);
  Window window{};
  TestCube out = warp(src, 1.0, 0, &window, 2, -1);
  for (int32_t i = 0; i < 5; ++i) {
    for (int32_t j = 0; j < 7; ++j) {
      const bool inside = i - 1 >= 0 && j + 2 < 7;
      ASSERT_EQ(out.at(i, j), inside ? src.at(i - 1, j + 2) : 0) << i << "," << j;
    }
  }
  expect_window(window, 0, 4, 1, 4);
}

TEST(DristelImagen, NonFiniteFactorsGiveZerosAndTheMiddlePixelWindow) {
  for (const double factor : {std::numeric_limits<double>::infinity(), std::nan("")}) {
    TestCube src = distinct_cube(5, 6, 2);
    Window window{};
    TestCube out(5, 6, 2);
    out.data.assign(out.data.size(), -1);
    dristel::dristel_imagen(src.ptr(), out.ptr(), 0, 0, &window, factor, 30);
    EXPECT_EQ(out.data, std::vector<int32_t>(out.data.size(), 0)) << factor;
    expect_window(window, 3, 3, 2, 2);
  }
}

// ---------------------------------------------------------------- kernels

TEST(Kernels, IntegerPositionsGiveTheSampleEverywhere) {
  TestCube src = distinct_cube(5, 6, 2);
  for (int32_t r = 0; r < 5; ++r)
    for (int32_t c = 0; c < 6; ++c)
      for (int32_t b = 0; b < 2; ++b) {
        ASSERT_EQ(bicubica(src.ptr(), b, c, r), src.at(r, c, b)) << r << "," << c;
        ASSERT_EQ(bilineal(src.ptr(), b, c, r), src.at(r, c, b)) << r << "," << c;
        ASSERT_EQ(bicercana(src.ptr(), b, c, r), src.at(r, c, b)) << r << "," << c;
      }
}

// Rows identical, so the vertical cubic passes the horizontal one through; at
// t = 0.5 the cubic is (-p0 + 9 p1 + 9 p2 - p3) / 16.
struct CubicCase {
  int32_t p[4];
  int32_t expected;
};

TEST(Kernels, BicubicIsCatmullRomRoundedHalvesAwayFromZero) {
  const CubicCase cases[] = {
      {{0, 16, 32, 0}, 27},       // a linear kernel would give 24
      {{0, 100, 100, 0}, 113},    // overshoot, 112.5 rounded up
      {{0, -100, -100, 0}, -113}, // and down
      {{0, 2000000000, 2000000000, 0}, INT32_MAX},
      {{0, -2000000000, -2000000000, 0}, INT32_MIN},
  };
  for (const CubicCase& cc : cases) {
    TestCube src(4, 4, 1);
    for (int32_t r = 0; r < 4; ++r)
      for (int32_t c = 0; c < 4; ++c) src.at(r, c) = cc.p[c];
    EXPECT_EQ(bicubica(src.ptr(), 0, 1.5, 1.25), cc.expected) << cc.p[1];
  }
}

TEST(Kernels, BicubicFallsBackToBilinearAndNearestAtTheBorders) {
  TestCube src(2, 3, 1);
  const int32_t values[2][3] = {{0, 100, 40}, {200, 300, 80}};
  for (int32_t r = 0; r < 2; ++r)
    for (int32_t c = 0; c < 3; ++c) src.at(r, c) = values[r][c];
  // Bilinear: top 25, bottom 225, halfway down.
  EXPECT_EQ(bicubica(src.ptr(), 0, 0.25, 0.5), 125);
  EXPECT_EQ(bilineal(src.ptr(), 0, 0.25, 0.5), 125);
  // 0.125 of the way: 25 * 0.875 + 225 * 0.125 = 50.
  EXPECT_EQ(bilineal(src.ptr(), 0, 0.25, 0.125), 50);
  // Past the last column: nearest, halves away from zero.
  EXPECT_EQ(bicubica(src.ptr(), 0, 2.4, 0.5), 80);
  EXPECT_EQ(bilineal(src.ptr(), 0, 2.4, 0.49), 40);
  EXPECT_EQ(bicercana(src.ptr(), 0, 0.5, 0.5), 300);
  EXPECT_EQ(bicercana(src.ptr(), 0, 0.49, 0.5), 200);
  EXPECT_EQ(bicercana(src.ptr(), 0, -0.3, 0.0), values[0][0]);
  EXPECT_EQ(bicercana(src.ptr(), 0, -0.3, 1.2), values[1][0]);
}

TEST(Kernels, PositionsWithoutASampleGiveZero) {
  TestCube src = distinct_cube(3, 4, 1);
  const double inf = std::numeric_limits<double>::infinity();
  const double outside[][2] = {
      {std::nan(""), 1}, {1, std::nan("")}, {inf, 1}, {-inf, 1}, {1, inf}, {1, -inf},
      {1e300, 1},        {-1e300, 1},       {1, 1e19}, {-0.5, 1}, {3.5, 1}, {1, -0.5},
      {1, 2.5},          {4, 1},            {1, 3},    {-1, -1},
  };
  for (const auto& p : outside) {
    EXPECT_EQ(bicubica(src.ptr(), 0, p[0], p[1]), 0) << p[0] << "," << p[1];
    EXPECT_EQ(bilineal(src.ptr(), 0, p[0], p[1]), 0) << p[0] << "," << p[1];
    EXPECT_EQ(bicercana(src.ptr(), 0, p[0], p[1]), 0) << p[0] << "," << p[1];
  }
}

// ---------------------------------------------------------------- shift

TEST(ShiftImagen, RowShiftComesFirst) {
  TestCube src = distinct_cube(3, 4, 2);
  TestCube out(3, 4, 2);
  out.data.assign(out.data.size(), -1);
  dristel::shift_imagen(src.ptr(), out.ptr(), 1, -2);
  for (int32_t i = 0; i < 3; ++i)
    for (int32_t k = 0; k < 4; ++k)
      for (int32_t b = 0; b < 2; ++b) {
        const bool inside = i + 1 < 3 && k - 2 >= 0;
        ASSERT_EQ(out.at(i, k, b), inside ? src.at(i + 1, k - 2, b) : 0) << i << "," << k;
      }
}

// ---------------------------------------------------------------- output cube

TEST(OutputCubeDeathTest, RefusedAllocationEndsWith255) {
  expect_fatal_stdout(
      [] {
        // 2^63 - 2^33 + 2 samples: counted in 64 bits, but no byte size fits.
        V = INT32_MAX;
        H = INT32_MAX;
        B = 2;
        dristel::new_output_cube();
      },
      "no memoria\n");
}

}  // namespace
