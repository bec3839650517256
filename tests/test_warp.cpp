#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "death_support.h"
#include "param_names.h"
#include "resample_variants.h"
#include "warp.h"

namespace {

using test_support::capture_only_stdout;
using test_support::number_name;
using velkaro::cplx;
using velkaro::desp_imagen;
using velkaro::dristel_complex;
using velkaro::dristel_imagen;
using Ints = std::vector<int32_t>;

constexpr double kTolerance = 1e-9;

// Sample (r, c) holds 10*r + c + 1: the 4 x 4 image is 1 2 3 4 / 11 12 13 14 / ...
Ints numbered(int R, int C) {
  Ints image(static_cast<size_t>(R) * C);
  for (int r = 0; r < R; ++r) {
    for (int c = 0; c < C; ++c) image[static_cast<size_t>(r) * C + c] = 10 * r + c + 1;
  }
  return image;
}

Ints warped(int R, int C, double s, double theta) {
  const Ints source = numbered(R, C);
  Ints destination(source.size(), -1);
  dristel_imagen(source.data(), destination.data(), R, C, s, theta);
  return destination;
}

struct TurnCase {
  int R, C;
  double theta;
  Ints expected;
};

class DristelImagenTurn : public testing::TestWithParam<TurnCase> {};

TEST_P(DristelImagenTurn, GivesTheTable) {
  const TurnCase& t = GetParam();
  EXPECT_EQ(warped(t.R, t.C, 1.0, t.theta), t.expected);
}

// The 4 x 5 cases show which size's parity adjusts which offset: at 90 the row
// offset keeps -cr because the number of columns is odd, at 180 and 270 the
// column offset takes 1 - cc because the number of rows is even.
INSTANTIATE_TEST_SUITE_P(
    Tables, DristelImagenTurn,
    testing::Values(
        TurnCase{4, 4, 180, {34, 33, 32, 31, 24, 23, 22, 21, 14, 13, 12, 11, 4, 3, 2, 1}},
        TurnCase{4, 4, 90, {0, 32, 22, 12, 0, 33, 23, 13, 0, 34, 24, 14, 0, 0, 0, 0}},
        TurnCase{4, 4, 270, {0, 0, 0, 0, 14, 24, 34, 0, 13, 23, 33, 0, 12, 22, 32, 0}},
        TurnCase{4, 4, -90, {0, 0, 0, 0, 14, 24, 34, 0, 13, 23, 33, 0, 12, 22, 32, 0}},
        TurnCase{4, 4, 450, {0, 31, 21, 11, 0, 32, 22, 12, 0, 33, 23, 13, 0, 34, 24, 14}},
        TurnCase{4, 4, 0, numbered(4, 4)},
        TurnCase{5, 5, 180, {0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  45,
                             44, 43, 0,  0,  35, 34, 33, 0,  0,  25, 24, 23}},
        TurnCase{4, 5, 90, {0, 0, 32, 22, 12, 0, 0, 33, 23, 13, 0, 0, 34, 24, 14, 0, 0, 35, 25, 15}},
        TurnCase{4, 5, 180, {0, 0, 0, 0, 0, 0, 35, 34, 33, 32, 0, 25, 24, 23, 22, 0, 15, 14, 13, 12}},
        TurnCase{4, 5, 270, {0, 0, 0, 0, 0, 5, 15, 25, 35, 0, 4, 14, 24, 34, 0, 3, 13, 23, 33, 0}},
        TurnCase{4, 5, 0, numbered(4, 5)}),
    [](const testing::TestParamInfo<TurnCase>& info) {
      return number_name(info.param.R) + "x" + number_name(info.param.C) + "_by_" + number_name(info.param.theta);
    });

TEST(DristelImagen, ScaleAboveOneShrinksTheContentAboutTheCentre) {
  // R = 6, C = 4: cr = 3, cc = 2; destination (i, j) reads (2i - 3, 2j - 2).
  const Ints result = warped(6, 4, 2.0, 0);
  const Ints source = numbered(6, 4);
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 4; ++j) {
      const int u = 2 * i - 3, v = 2 * j - 2;
      const int32_t expected = (u >= 0 && u < 6 && v >= 0 && v < 4) ? source[u * 4 + v] : 0;
      EXPECT_EQ(result[i * 4 + j], expected) << i << ", " << j;
    }
  }
}

TEST(DristelImagen, NonFiniteOrHugeScaleAndAngleFindNoSource) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Ints zeros(20, 0);
  EXPECT_EQ(warped(4, 5, nan, 30), zeros);
  EXPECT_EQ(warped(4, 5, 1, nan), zeros);
  // A huge scale still maps the centre onto itself, and nothing else lands.
  Ints centre_only = zeros;
  centre_only[2 * 5 + 3] = 24;
  EXPECT_EQ(warped(4, 5, 1e300, 10), centre_only);
  EXPECT_EQ(warped(4, 5, 1, std::numeric_limits<double>::infinity()), zeros);
}

std::vector<cplx> complex_numbered(int R, int C) {
  std::vector<cplx> image(static_cast<size_t>(R) * C);
  for (int r = 0; r < R; ++r) {
    for (int c = 0; c < C; ++c) image[static_cast<size_t>(r) * C + c] = {10.0 * r + c + 1, -(3.0 * r + c)};
  }
  return image;
}

TEST(DristelComplex, IdentityLeavesTheImageUnchanged) {
  std::vector<cplx> image = complex_numbered(4, 6);
  const std::vector<cplx> original = image;
  dristel_complex(image.data(), 6, 4, 1.0, 0.0);
  for (size_t k = 0; k < image.size(); ++k) {
    EXPECT_EQ(image[k].re, original[k].re);
    EXPECT_EQ(image[k].im, original[k].im);
  }
}

// Width first: a 6-wide, 4-high image turned by 180 is its point reflection.
// sin(180 degrees) is not exactly 0 in double, so where the source position
// falls on row 0 it can land a hair above the image, where bicubica gives 0:
// rows 1 to 3 of the source are compared.
TEST(DristelComplex, HalfTurnOfEvenSizesIsAPointReflection) {
  const int C = 6, R = 4;
  std::vector<cplx> image = complex_numbered(R, C);
  const std::vector<cplx> original = image;
  dristel_complex(image.data(), C, R, 1.0, 180.0);
  for (int i = 0; i + 1 < R; ++i) {
    for (int j = 0; j < C; ++j) {
      const cplx& expected = original[(R - 1 - i) * C + (C - 1 - j)];
      EXPECT_NEAR(image[i * C + j].re, expected.re, kTolerance) << i << ", " << j;
      EXPECT_NEAR(image[i * C + j].im, expected.im, kTolerance) << i << ", " << j;
    }
  }
}

// Same geometry as dristel_imagen: the 4 x 5 quarter turn of its table, with
// the imaginary parts carried along.
TEST(DristelComplex, QuarterTurnMatchesTheIntegerWarp) {
  const int R = 4, C = 5;
  std::vector<cplx> image = complex_numbered(R, C);
  const Ints turned = warped(R, C, 1.0, 90);
  dristel_complex(image.data(), C, R, 1.0, 90.0);
  for (int k = 0; k < R * C; ++k) {
    const int32_t v = turned[k];
    const double r = (v - 1) / 10, c = (v - 1) % 10;  // source position of a nonzero value
    EXPECT_NEAR(image[k].re, v == 0 ? 0.0 : v, kTolerance) << k;
    EXPECT_NEAR(image[k].im, v == 0 ? 0.0 : -(3.0 * r + c), kTolerance) << k;
  }
}

TEST(DristelComplex, NonFiniteAngleGivesZeroImage) {
  std::vector<cplx> image = complex_numbered(4, 4);
  dristel_complex(image.data(), 4, 4, 1.0, std::numeric_limits<double>::quiet_NaN());
  for (const cplx& p : image) {
    EXPECT_EQ(p.re, 0.0);
    EXPECT_EQ(p.im, 0.0);
  }
}

TEST(DristelComplexDeathTest, ScratchTooLargeToAllocateEndsTheRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The scratch image is asked for before the image is read.
  cplx sample{1.0, 2.0};
  EXPECT_EXIT(
      {
        capture_only_stdout();
        dristel_complex(&sample, INT_MAX, INT_MAX, 1.0, 0.0);
      },
      testing::ExitedWithCode(255), "^no memoria\n$");
}

struct ShiftCase {
  int dy, dx;
  Ints expected;
};

class DespImagen : public testing::TestWithParam<ShiftCase> {};

// A 4-row, 3-column source: a positive dy moves the content up, a positive
// dx to the left.
TEST_P(DespImagen, GivesTheTable) {
  const ShiftCase& t = GetParam();
  const Ints source = numbered(4, 3);
  Ints destination(source.size(), -1);
  desp_imagen(source.data(), destination.data(), 4, 3, t.dy, t.dx);
  EXPECT_EQ(destination, t.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, DespImagen,
    testing::Values(ShiftCase{0, 0, numbered(4, 3)},
                    ShiftCase{2, 0, {21, 22, 23, 31, 32, 33, 0, 0, 0, 0, 0, 0}},
                    ShiftCase{-1, 0, {0, 0, 0, 1, 2, 3, 11, 12, 13, 21, 22, 23}},
                    ShiftCase{0, 1, {2, 3, 0, 12, 13, 0, 22, 23, 0, 32, 33, 0}},
                    ShiftCase{1, -2, {0, 0, 11, 0, 0, 21, 0, 0, 31, 0, 0, 0}},
                    ShiftCase{INT_MAX, INT_MIN, Ints(12, 0)},
                    ShiftCase{INT_MIN, INT_MAX, Ints(12, 0)}),
    [](const testing::TestParamInfo<ShiftCase>& info) {
      return "dy_" + number_name(info.param.dy) + "_dx_" + number_name(info.param.dx);
    });

}  // namespace
