/*
 * Checks four resampling kernels, which take an image, its column and row counts and a fractional
 * position, against results worked out independently. Small synthetic images supply the samples,
 * and tables of positions name either the sample a kernel must return or a zero for a position
 * outside. Results that should be plain copies or zeros are compared exactly, while interpolated
 * ones are mostly held to a tolerance against a reference sum or a linear formula. The same
 * positions recur in spirit across the kernels because they differ in how they treat whole-number
 * coordinates and the strip just beyond the border.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "interpolation.h"
#include "resample_variants.h"

namespace {

using velkaro::bicercana;
using velkaro::bicubica;
using velkaro::bilineal;
using velkaro::bilineal_alt;
using velkaro::cplx;

constexpr double kTolerance = 1e-9;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A non-square image whose every sample is distinct in both parts, so that a
// swapped row and column or a wrong neighbour shows.
struct Image {
  int cols, rows;
  std::vector<cplx> samples;
  // Samples lie row by row, so in a 6-column image (5, 2) is index 5 + 6 * 2 = 17. The index is
  // not checked: callers must keep c and r inside the image.
  const cplx& at(int c, int r) const { return samples[c + cols * r]; }
};

// The callback receives the column first and then the row, the same order as at().
template <typename Value>
Image make_image(int cols, int rows, Value value) {
  Image image{cols, rows, std::vector<cplx>(static_cast<size_t>(cols) * rows)};
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) image.samples[c + cols * r] = value(c, r);
  }
  return image;
}

Image distinct_image(int cols, int rows) {
  // At (0, 0) the real part is 0, but the imaginary part is -1 and stays at or below it
  // everywhere, so no sample can pass for the zero of an outside position. Imaginary parts stay
  // distinct for up to 14 rows, since 0.5 * r must not reach the column step of 7.
  return make_image(cols, rows, [](int c, int r) { return cplx{100.0 * r + c, -7.0 * c - 0.5 * r - 1}; });
}

// Smooth but far from linear, so that bicubic and bilinear results differ.
Image curved_image(int cols, int rows) {
  return make_image(cols, rows, [](int c, int r) {
    return cplx{std::sin(1.3 * c) * 40 + r * r * r, std::cos(0.7 * r + 0.2 * c * c) * 25};
  });
}

// Catmull-Rom weight of a sample at distance d (Keys' kernel, a = -0.5).
double keys_weight(double d) {
  // Halfway between samples the weights are 0.5625 at distance 0.5 and -0.0625 at 1.5; two of each
  // sum to 1. Both cubics reach 0 at distance 1, so a whole-number position gets its own sample
  // alone.
  d = std::fabs(d);
  if (d <= 1) return 1.5 * d * d * d - 2.5 * d * d + 1;
  if (d < 2) return -0.5 * d * d * d + 2.5 * d * d - 4 * d + 2;
  return 0;
}

// Sums the 4 by 4 neighbourhood directly, from one sample before the floor to two after it. All of
// it must lie inside the image: with 6 columns and 10 rows, x must be in [1, 4) and y in [1, 8).
cplx catmull_rom_oracle(const Image& image, double x, double y) {
  const int fx = static_cast<int>(std::floor(x));
  const int fy = static_cast<int>(std::floor(y));
  cplx sum{0, 0};
  for (int r = fy - 1; r <= fy + 2; ++r) {
    for (int c = fx - 1; c <= fx + 2; ++c) {
      const double w = keys_weight(x - c) * keys_weight(y - r);
      sum.re += w * image.at(c, r).re;
      sum.im += w * image.at(c, r).im;
    }
  }
  return sum;
}

void expect_sample(cplx value, const Image& image, int c, int r) {
  EXPECT_EQ(value.re, image.at(c, r).re);
  EXPECT_EQ(value.im, image.at(c, r).im);
}

void expect_zero(cplx value) {
  EXPECT_EQ(value.re, 0.0);
  EXPECT_EQ(value.im, 0.0);
}

struct PointCase {
  double x, y;
  int c, r;  // the sample expected, or c = -1 for zero
};

void expect_case(cplx value, const Image& image, const PointCase& t) {
  SCOPED_TRACE(testing::Message() << "x = " << t.x << ", y = " << t.y);
  if (t.c < 0) {
    expect_zero(value);
  } else {
    expect_sample(value, image, t.c, t.r);
  }
}

TEST(Bicubica, WholeNumberCoordinateTakesTheNearestSampleOnBothAxes) {
  const Image image = distinct_image(6, 10);
  // One whole-number coordinate is enough to replace interpolation with rounding. Halves go away
  // from zero: 7.5 reads row 8, while -0.5 becomes row -1 and gives zero; -0.4 still rounds to row
  // 0.
  const PointCase cases[] = {
      {3, 7.25, 3, 7},  {3, 7.5, 3, 8},   {3, -0.4, 3, 0},   {2, 4, 2, 4},   {2.6, 5, 3, 5},
      {-0.4, 9, 0, 9},  {5.4, 2, 5, 2},   {4.5, 0, 5, 0},    {3, -0.5, -1, 0}, {5.5, 2, -1, 0},
      {3, 9.6, -1, 0},  {-0.6, 4, -1, 0}, {6, 4, -1, 0},
  };
  for (const PointCase& t : cases) expect_case(bicubica(image.samples.data(), 6, 10, t.x, t.y), image, t);
}

TEST(Bicubica, InteriorPointsFollowCatmullRom) {
  const Image image = curved_image(6, 10);
  const double points[][2] = {{1.5, 1.5}, {2.25, 6.75}, {3.9, 1.1}, {1.01, 7.99}, {2.5, 4.5}};
  for (const auto& p : points) {
    SCOPED_TRACE(testing::Message() << "x = " << p[0] << ", y = " << p[1]);
    const cplx value = bicubica(image.samples.data(), 6, 10, p[0], p[1]);
    const cplx expected = catmull_rom_oracle(image, p[0], p[1]);
    EXPECT_NEAR(value.re, expected.re, kTolerance);
    EXPECT_NEAR(value.im, expected.im, kTolerance);
  }
}

TEST(Bicubica, OnFourByFourOnlyTheCentralCellIsBicubic) {
  const Image image = curved_image(4, 4);
  const cplx* data = image.samples.data();
  const cplx centre = bicubica(data, 4, 4, 1.5, 1.5);
  EXPECT_NEAR(centre.re, catmull_rom_oracle(image, 1.5, 1.5).re, kTolerance);
  // Shows that the two kernels disagree on this image; otherwise the border comparisons below
  // would prove nothing.
  EXPECT_NE(centre.re, bilineal(data, 4, 4, 1.5, 1.5).re);

  // Outside 1 <= x, y < 2 the 4 by 4 neighbourhood would leave the image: y = 2.01 would need row
  // 4. The result must then equal the bilinear one exactly.
  const double border_points[][2] = {{0.5, 1.5}, {2.5, 1.5}, {1.5, 0.5}, {1.5, 2.5}, {0.1, 0.1}, {2.9, 2.9}, {1.2, 2.01}};
  for (const auto& p : border_points) {
    SCOPED_TRACE(testing::Message() << "x = " << p[0] << ", y = " << p[1]);
    const cplx value = bicubica(data, 4, 4, p[0], p[1]);
    const cplx expected = bilineal(data, 4, 4, p[0], p[1]);
    EXPECT_EQ(value.re, expected.re);
    EXPECT_EQ(value.im, expected.im);
  }
}

TEST(Bicubica, OutsideWithoutWholeNumberCoordinateIsZero) {
  const Image image = distinct_image(6, 10);
  // Without a whole-number partner there is no rounding back to the edge: x = -0.1 gives zero
  // here, though -0.4 beside a whole y reads column 0.
  const double points[][2] = {{-0.1, 3.3}, {5.1, 3.3}, {2.5, -0.2}, {2.5, 9.01}, {-3.5, -3.5}, {7.7, 12.2}};
  for (const auto& p : points) {
    SCOPED_TRACE(testing::Message() << "x = " << p[0] << ", y = " << p[1]);
    expect_zero(bicubica(image.samples.data(), 6, 10, p[0], p[1]));
  }
}

TEST(Bicubica, RealImageGivesZeroImaginaryPartsOnEveryPath) {
  const Image image = make_image(6, 10, [](int c, int r) { return cplx{std::sin(c + 2.0 * r), 0.0}; });
  // The steps are exact in binary, so the sweep lands precisely on x = 3 and on y = 0, 3, 6 and 9,
  // taking in the whole-number path as well as the interior, the border and the outside.
  for (double y = -0.75; y < 10; y += 0.375) {
    for (double x = -0.75; x < 6; x += 0.3125) {
      EXPECT_EQ(bicubica(image.samples.data(), 6, 10, x, y).im, 0.0) << x << ", " << y;
    }
  }
}

TEST(Bilineal, WholeNumberCoordinateReadsTheFloorCorner) {
  const Image image = distinct_image(6, 10);
  // Unlike bicubica, this kernel takes the floor: 2.6 reads column 2, not 3. Positions beyond the
  // last sample give zero even where the floor would be valid, as with y = 9.2.
  const PointCase cases[] = {
      {2.6, 5, 2, 5}, {2, 4.7, 2, 4}, {5, 9, 5, 9}, {0, 0, 0, 0},
      {5.5, 3, -1, 0}, {-0.3, 3, -1, 0}, {2, 9.2, -1, 0}, {2, -0.2, -1, 0},
  };
  for (const PointCase& t : cases) expect_case(bilineal(image.samples.data(), 6, 10, t.x, t.y), image, t);
}

// Both bilinear kernels reproduce a linear function inside the image.
TEST(Bilinear, LinearImageIsReproduced) {
  const Image image = make_image(6, 10, [](int c, int r) { return cplx{3.0 * c + 7.0 * r + 1, -2.0 * c + 0.5 * r}; });
  const double points[][2] = {{2.25, 3.5}, {0.1, 8.9}, {4.99, 0.01}, {0.5, 0.5}};
  for (const auto& p : points) {
    SCOPED_TRACE(testing::Message() << "x = " << p[0] << ", y = " << p[1]);
    const double re = 3.0 * p[0] + 7.0 * p[1] + 1;
    const double im = -2.0 * p[0] + 0.5 * p[1];
    for (const cplx value : {bilineal(image.samples.data(), 6, 10, p[0], p[1]),
                             bilineal_alt(image.samples.data(), 6, 10, p[0], p[1])}) {
      EXPECT_NEAR(value.re, re, kTolerance);
      EXPECT_NEAR(value.im, im, kTolerance);
    }
  }
}

TEST(BilinealAlt, InterpolatesAlongARowAtAWholeRowCoordinate) {
  const Image image = distinct_image(6, 10);
  // The expected real part is (302 + 303) / 2 = 302.5, where bilineal would return the corner
  // sample (2, 3).
  const cplx value = bilineal_alt(image.samples.data(), 6, 10, 2.5, 3);
  EXPECT_NEAR(value.re, (image.at(2, 3).re + image.at(3, 3).re) / 2, kTolerance);
  EXPECT_NEAR(value.im, (image.at(2, 3).im + image.at(3, 3).im) / 2, kTolerance);
}

TEST(BilinealAlt, FallsBackToTheNearestSampleAtTheLastRowAndColumn) {
  const Image image = distinct_image(6, 10);
  // Up to half a sample beyond the border still reads the edge: x = 5.3 gives column 5, where
  // bilineal gives zero. At 5.6 the rounded column is 6, which is outside.
  const PointCase cases[] = {
      {5.3, 2.2, 5, 2}, {5, 2, 5, 2}, {-0.3, 2.2, 0, 2}, {1.7, 9.4, 2, 9}, {5.6, 2.2, -1, 0}, {1.2, -0.7, -1, 0},
  };
  for (const PointCase& t : cases) expect_case(bilineal_alt(image.samples.data(), 6, 10, t.x, t.y), image, t);
}

TEST(Bicercana, RoundsHalvesAwayFromZero) {
  const Image image = distinct_image(6, 10);
  // The 2.5 that must give row 3 rules out rounding halves to even, which would give 2.
  const PointCase cases[] = {
      {1.5, 2.5, 2, 3}, {-0.49, 0, 0, 0}, {5.49, 9.49, 5, 9}, {2.2, 6.7, 2, 7},
      {-0.5, 0, -1, 0}, {5.5, 1, -1, 0},  {1, 9.5, -1, 0},
  };
  for (const PointCase& t : cases) expect_case(bicercana(image.samples.data(), 6, 10, t.x, t.y), image, t);
}

// Positions no int can hold, and NaN, are outside like any other: zero, and
// no conversion of them.
TEST(Kernels, NonFiniteAndFarCoordinatesGiveZero) {
  const Image image = distinct_image(6, 10);
  using Kernel = cplx (*)(const cplx*, int, int, double, double);
  const Kernel kernels[] = {bicubica, bilineal, bilineal_alt, bicercana};
  // NaN makes every ordered comparison false, so a range check that only looks for too small or
  // too large would let it through. Pairing bad values with both whole and fractional partners
  // exercises both kinds of path.
  const double points[][2] = {{kNaN, 2}, {2, kNaN}, {kNaN, 2.5}, {kInf, 3}, {2.5, -kInf},
                              {1e300, 4}, {3, -1e300}, {3e9, 3e9}, {2.5, -3e9}};
  for (Kernel kernel : kernels) {
    for (const auto& p : points) {
      SCOPED_TRACE(testing::Message() << "x = " << p[0] << ", y = " << p[1]);
      expect_zero(kernel(image.samples.data(), 6, 10, p[0], p[1]));
    }
  }
}

}  // namespace
