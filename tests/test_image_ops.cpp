/*
 * Checks the in-place wavelet transform and two second-difference filters on small inputs whose
 * results can be worked out by hand. The filters read the real parts of an image and overwrite
 * each pixel with the difference along the row in re and down the column in im. They part ways at
 * the border: gradiente writes zeros there, gradiente_alt repeats the edge sample. Wavelet results
 * are compared with a tolerance, the filters' exactly, since their inputs are small whole numbers.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "death_support.h"
#include "image_ops.h"

namespace {

using test_support::capture_only_stdout;
using velkaro::cplx;
using velkaro::gradiente;
using velkaro::gradiente_alt;
using velkaro::wavelet_D4;

// The lifting constants are rounded to about ten digits.
constexpr double kRoundedConstants = 1e-8;

struct WaveletCase {
  const char* name;
  std::vector<double> input;
  int levels;
  std::vector<double> expected;
};

class WaveletD4 : public testing::TestWithParam<WaveletCase> {};

TEST_P(WaveletD4, GivesTheCoefficients) {
  const WaveletCase& t = GetParam();
  std::vector<double> v = t.input;
  wavelet_D4(v.data(), static_cast<int>(v.size()), t.levels);
  ASSERT_EQ(v.size(), t.expected.size());
  for (size_t i = 0; i < v.size(); ++i) EXPECT_NEAR(v[i], t.expected[i], kRoundedConstants) << "index " << i;
}

const double kSqrt2 = std::sqrt(2.0);
const std::vector<double> kEightOnes(8, 1.0);

// Coefficients stay interleaved: approximations at even indices, details at odd ones, and each
// further level works on every second value of the one before. Eight ones give sqrt(2) at 0, 2, 4
// and 6 after one level, 2 at 0 and 4 after two, and 2 * sqrt(2) at 0 after three.
INSTANTIATE_TEST_SUITE_P(
    Levels, WaveletD4,
    testing::Values(WaveletCase{"FourOnesOneLevel", {1, 1, 1, 1}, 1, {kSqrt2, 0, kSqrt2, 0}},
                    WaveletCase{"EightOnesTwoLevels", kEightOnes, 2, {2, 0, 0, 0, 2, 0, 0, 0}},
                    WaveletCase{"EightOnesThreeLevels", kEightOnes, 3, {2 * kSqrt2, 0, 0, 0, 0, 0, 0, 0}},
                    // Beyond the last level that has a pair, further levels change nothing.
                    WaveletCase{"EightOnesManyLevels", kEightOnes, INT_MAX, {2 * kSqrt2, 0, 0, 0, 0, 0, 0, 0}},
                    WaveletCase{"NoLevel", {3, -1, 4, 1, 5}, 0, {3, -1, 4, 1, 5}},
                    WaveletCase{"SingleSample", {7}, 3, {7}}),
    [](const testing::TestParamInfo<WaveletCase>& info) { return info.param.name; });

// The D4 wavelet cancels straight lines, so pairs inside the ramp give no detail. The signal is
// taken as periodic, and the jump from 8 back to 1 leaves its mark in v[1].
TEST(WaveletD4Ramp, PeriodicWrapLeavesADetailOnlyAtTheFirstPair) {
  std::vector<double> v = {1, 2, 3, 4, 5, 6, 7, 8};
  wavelet_D4(v.data(), 8, 1);
  EXPECT_NEAR(v[3], 0.0, kRoundedConstants);
  EXPECT_NEAR(v[5], 0.0, kRoundedConstants);
  EXPECT_NEAR(v[7], 0.0, kRoundedConstants);
  EXPECT_GT(std::fabs(v[1]), 1.0);
}

TEST(WaveletD4Energy, SumOfSquaresIsKeptAndLevelsWorkOnApproximationsOnly) {
  std::vector<double> v(16);
  for (size_t i = 0; i < v.size(); ++i) v[i] = std::sin(1.7 * i * i + 0.3) * 10;
  double before = 0;
  for (double x : v) before += x * x;
  std::vector<double> one = v;
  wavelet_D4(one.data(), 16, 1);
  std::vector<double> two = v;
  wavelet_D4(two.data(), 16, 2);
  double after = 0;
  for (double x : two) after += x * x;
  // The transform is orthogonal, so the energy must stay the same; the tolerance scales with it
  // because the rounding of the constants does too.
  EXPECT_NEAR(after, before, before * kRoundedConstants);
  // The second level leaves the details of the first (odd indices) alone.
  for (size_t i = 1; i < v.size(); i += 2) EXPECT_EQ(two[i], one[i]) << i;
}

// The callback supplies only the real parts. The imaginary parts get nonzero filler, so a filter
// that read them, or left them in place, would give wrong results.
std::vector<cplx> image_of(int w, int h, double (*real)(int c, int r)) {
  std::vector<cplx> image(static_cast<size_t>(w) * h);
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) image[static_cast<size_t>(r) * w + c] = {real(c, r), 100.0 + r + c};
  }
  return image;
}

double squares(int c, int r) { return 1.0 * c * c + 1.0 * r * r; }

// The second difference of c^2 is (c-1)^2 - 2c^2 + (c+1)^2 = 2 at any c, and the r^2 term drops
// out along a row. The same holds down a column.
TEST(Gradiente, SumOfSquaresGivesTwoInsideAndZeroOnTheBorder) {
  const int w = 5, h = 4;
  std::vector<cplx> image = image_of(w, h, squares);
  gradiente(image.data(), w, h);
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      const bool interior = r > 0 && r < h - 1 && c > 0 && c < w - 1;
      const cplx& p = image[r * w + c];
      EXPECT_EQ(p.re, interior ? 2.0 : 0.0) << r << ", " << c;
      EXPECT_EQ(p.im, interior ? 2.0 : 0.0) << r << ", " << c;
    }
  }
}

TEST(Gradiente, DirectionsAreNotSwapped) {
  // Real parts 3*c^2 + r^2: the row difference is 6, the column difference 2.
  const int w = 4, h = 3;
  std::vector<cplx> image = image_of(w, h, [](int c, int r) { return 3.0 * c * c + 1.0 * r * r; });
  gradiente(image.data(), w, h);
  // Row 1 reads 1, 4, 13, so re = 1 - 8 + 13 = 6; column 1 reads 3, 4, 7, so im = 3 - 8 + 7 = 2.
  EXPECT_EQ(image[1 * w + 1].re, 6.0);
  EXPECT_EQ(image[1 * w + 1].im, 2.0);
  EXPECT_EQ(image[1 * w + 2].re, 6.0);
  EXPECT_EQ(image[1 * w + 2].im, 2.0);
}

TEST(Gradiente, FewerThanThreeRowsOrColumnsGiveAllZero) {
  // None of these sizes has a pixel with neighbours on all four sides, so the whole image counts
  // as border.
  for (const auto& size : {std::pair<int, int>{2, 5}, {5, 2}, {1, 1}}) {
    std::vector<cplx> image = image_of(size.first, size.second, squares);
    gradiente(image.data(), size.first, size.second);
    for (const cplx& p : image) {
      EXPECT_EQ(p.re, 0.0);
      EXPECT_EQ(p.im, 0.0);
    }
  }
}

TEST(GradienteAlt, ConstantImageGivesZeroEverywhere) {
  std::vector<cplx> image = image_of(5, 3, [](int, int) { return 42.0; });
  gradiente_alt(image.data(), 5, 3);
  for (const cplx& p : image) {
    EXPECT_EQ(p.re, 0.0);
    EXPECT_EQ(p.im, 0.0);
  }
}

// With the edge repeated, 0, 1, 4, 9 gives 0 - 0 + 1 = 1, then 0 - 2 + 4 = 2, then 1 - 8 + 9 = 2,
// and at the end 4 - 18 + 9 = -5.
struct AltCase {
  const char* name;
  int w, h;
  std::vector<double> real;  // input real parts, row-major
  std::vector<double> re, im;
};

class GradienteAltTable : public testing::TestWithParam<AltCase> {};

TEST_P(GradienteAltTable, GivesTheDifferences) {
  const AltCase& t = GetParam();
  std::vector<cplx> image(t.real.size());
  for (size_t i = 0; i < image.size(); ++i) image[i] = {t.real[i], -5.0};
  gradiente_alt(image.data(), t.w, t.h);
  for (size_t i = 0; i < image.size(); ++i) {
    EXPECT_EQ(image[i].re, t.re[i]) << "index " << i;
    EXPECT_EQ(image[i].im, t.im[i]) << "index " << i;
  }
}

// Along an axis of a single sample the repeated border makes the second
// difference 0.
INSTANTIATE_TEST_SUITE_P(
    Tables, GradienteAltTable,
    testing::Values(AltCase{"TwoRows", 4, 2, {0, 1, 4, 9, 0, 1, 4, 9}, {1, 2, 2, -5, 1, 2, 2, -5}, {0, 0, 0, 0, 0, 0, 0, 0}},
                    AltCase{"TwoColumns", 2, 4, {0, 0, 1, 1, 4, 4, 9, 9}, {0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 2, 2, 2, 2, -5, -5}},
                    AltCase{"OneRow", 4, 1, {0, 1, 4, 9}, {1, 2, 2, -5}, {0, 0, 0, 0}},
                    AltCase{"OneColumn", 1, 4, {0, 1, 4, 9}, {0, 0, 0, 0}, {1, 2, 2, -5}},
                    AltCase{"OneSample", 1, 1, {8}, {0}, {0}}),
    [](const testing::TestParamInfo<AltCase>& info) { return info.param.name; });

TEST(GradienteDeathTest, CopyTooLargeToAllocateEndsTheRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The copy is asked for before the image is read.
  cplx sample{1.0, 2.0};
  // EXPECT_EXIT matches its pattern against the child's standard error, so capture_only_stdout()
  // has to come first for the message on standard output to be seen. The anchors allow no other
  // text around it.
  EXPECT_EXIT(
      {
        capture_only_stdout();
        gradiente(&sample, INT_MAX, INT_MAX);
      },
      testing::ExitedWithCode(255), "^no memoria 4\n$");
  EXPECT_EXIT(
      {
        capture_only_stdout();
        gradiente_alt(&sample, INT_MAX, INT_MAX);
      },
      testing::ExitedWithCode(255), "^no memoria 4\n$");
}

}  // namespace
