/*
 * Checks the fast transforms against slow sums taken straight from the definition in extended
 * precision. A test builds a signal, keeps a copy, transforms the array in place and compares it
 * with the reference derived from the copy. The 1-D transforms use natural frequency order, while
 * the 2-D ones put frequency zero at row h/2, column w/2, so 2-D references are rearranged before
 * comparing. Neither direction divides by the sample count. Sizes are passed to the transforms as
 * powers of two, but to the shift and magnitude helpers as plain lengths.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include "death_support.h"
#include "fft.h"
#include "fourier_support.h"
#include "fourier_variants.h"

namespace {

using test_support::expect_fatal_stdout;
using test_support::limit_address_space;
using test_support::random_signal;
using test_support::Reference;
using test_support::relative_error;
using velkaro::cplx;

constexpr double kRelTol = 1e-10;      // against the direct sums
// An absolute bound, because a relative error has no meaning where the expected value is zero.
constexpr double kZeroTol = 1e-12;     // entries that are zero in exact arithmetic
constexpr double kPi = 3.141592653589793;
constexpr long double kTwoPiL = 6.283185307179586476925286766559L;

// e^(sign * 2*pi*i * k/n) for k = 0..n-1.
std::vector<Reference> unit_roots(int64_t n, int sign) {
  std::vector<Reference> roots(n);
  for (int64_t k = 0; k < n; ++k) {
    // The sign is -1 for the forward transform and +1 for the inverse. Each angle is computed
    // afresh from k rather than by repeated multiplication, so rounding does not build up along
    // the table.
    const long double angle = sign * kTwoPiL * static_cast<long double>(k) / static_cast<long double>(n);
    roots[k] = {cosl(angle), sinl(angle)};
  }
  return roots;
}

// Direct sum F[ky][kx] = sum over y, x of img[y][x] e^(sign 2 pi i (kx x / w + ky y / h)),
// frequencies in natural order.
std::vector<Reference> direct_dft2d(const std::vector<cplx>& img, int64_t w, int64_t h, int sign) {
  const std::vector<Reference> along_row = unit_roots(w, sign);
  const std::vector<Reference> along_column = unit_roots(h, sign);
  std::vector<Reference> out(w * h);
  for (int64_t ky = 0; ky < h; ++ky) {
    for (int64_t kx = 0; kx < w; ++kx) {
      Reference sum = 0;
      for (int64_t y = 0; y < h; ++y) {
        for (int64_t x = 0; x < w; ++x) {
          const Reference v(img[y * w + x].re, img[y * w + x].im);
          // The roots repeat with period w or h, so the remainder keeps the index inside the
          // table: for w = 8, kx = 5, x = 7 the product 35 picks root 3.
          sum += v * along_row[(kx * x) % w] * along_column[(ky * y) % h];
        }
      }
      out[ky * w + kx] = sum;
    }
  }
  return out;
}

// The natural-order spectrum rearranged as FFT2D lays it out.
std::vector<Reference> centred(const std::vector<Reference>& natural, int64_t w, int64_t h) {
  std::vector<Reference> out(natural.size());
  for (int64_t r = 0; r < h; ++r) {
    // For w = 8 column 0 moves to 4 and column 4 to 0. A side of length 1 has half 0 and stays
    // put. Since sides are powers of two, the same mapping also undoes itself.
    for (int64_t c = 0; c < w; ++c) out[((r + h / 2) % h) * w + (c + w / 2) % w] = natural[r * w + c];
  }
  return out;
}

// Uses ==, with no tolerance, so 0.0 matches -0.0 and a NaN matches nothing.
bool same_bits(const cplx& a, const cplx& b) { return a.re == b.re && a.im == b.im; }

// ---------------------------------------------------------------- FFT

TEST(FFT, SingleSampleIsUnchangedAndPairGivesSumAndDifference) {
  cplx one[1] = {{3.5, -1.25}};
  velkaro::FFT(one, 0);
  EXPECT_EQ(one[0].re, 3.5);
  EXPECT_EQ(one[0].im, -1.25);

  // The sum is (1.5 + 0.25, 2 - 4) and the difference (1.5 - 0.25, 2 + 4). These values are exact
  // in binary, which is why equality is demanded instead of a tolerance.
  cplx two[2] = {{1.5, 2.0}, {0.25, -4.0}};
  velkaro::FFT(two, 1);
  EXPECT_EQ(two[0].re, 1.75);
  EXPECT_EQ(two[0].im, -2.0);
  EXPECT_EQ(two[1].re, 1.25);
  EXPECT_EQ(two[1].im, 6.0);
}

TEST(FFT, ForwardAndInverseMatchTheDirectSumForEveryExponentUpTo10) {
  for (int m = 0; m <= 10; ++m) {
    SCOPED_TRACE("m = " + std::to_string(m));
    const int64_t n = int64_t{1} << m;
    const std::vector<cplx> input = random_signal(n, 100 + m);
    std::vector<cplx> forward = input;
    velkaro::FFT(forward.data(), m);
    // A height of 1 reduces the 2-D sum to a plain 1-D one. The result is compared without
    // centring, since FFT leaves frequencies in natural order.
    EXPECT_LT(relative_error(forward, direct_dft2d(input, n, 1, -1)), kRelTol);
    std::vector<cplx> inverse = input;
    velkaro::IFFT(inverse.data(), m);
    EXPECT_LT(relative_error(inverse, direct_dft2d(input, n, 1, +1)), kRelTol);
  }
}

TEST(FFT, ReversalPermutesByReversedBits) {
  for (int m = 0; m <= 5; ++m) {
    const int n = 1 << m;
    std::vector<cplx> x(n);
    for (int i = 0; i < n; ++i) x[i] = {double(i), double(-i)};
    velkaro::reversal(x.data(), m);
    for (int i = 0; i < n; ++i) {
      int reversed = 0;
      // Moves bit number `bit` to the mirrored position. With m = 3, i = 1 (001) becomes 4 (100),
      // so x[1] must hold the element that began at index 4. With m = 0 the loop does not run and
      // the sole index maps to itself.
      for (int bit = 0; bit < m; ++bit) reversed |= ((i >> bit) & 1) << (m - 1 - bit);
      EXPECT_EQ(x[i].re, reversed) << "m = " << m << ", i = " << i;
      EXPECT_EQ(x[i].im, -reversed) << "m = " << m << ", i = " << i;
    }
  }
}

// ---------------------------------------------------------------- 2-D

TEST(FFT2D, OnesGiveTheSampleCountAtTheCentredZeroFrequency) {
  const int w = 8, h = 4;
  std::vector<cplx> img(w * h, cplx{1.0, 0.0});
  velkaro::FFT2D(img.data(), 3, 2);
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      // Row 2 is h/2 and column 4 is w/2, the place of frequency zero; 32 is the sum of 8 x 4
      // ones.
      const double expected = (r == 2 && c == 4) ? 32.0 : 0.0;
      EXPECT_NEAR(img[r * w + c].re, expected, kZeroTol) << r << "," << c;
      EXPECT_NEAR(img[r * w + c].im, 0.0, kZeroTol) << r << "," << c;
    }
  }
}

TEST(FFT2D, ImpulseAtRow0Column1GivesAPhaseRampAlongTheRows) {
  const int w = 8, h = 4;
  std::vector<cplx> img(w * h, cplx{0.0, 0.0});
  img[1] = {1.0, 0.0};
  velkaro::FFT2D(img.data(), 3, 2);
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      // c - w/2 is the signed column frequency. At c = 6 it is 2, giving an angle of -pi/2 and the
      // value -i. The row plays no part because the impulse sits in row 0.
      const double angle = -kPi * 2.0 * (c - w / 2) / w;
      EXPECT_NEAR(img[r * w + c].re, std::cos(angle), kZeroTol) << r << "," << c;
      EXPECT_NEAR(img[r * w + c].im, std::sin(angle), kZeroTol) << r << "," << c;
    }
  }
}

struct ImageSize {
  int a;  // row length 2^a
  int b;  // 2^b rows
};

class FFT2DSizes : public ::testing::TestWithParam<ImageSize> {};

TEST_P(FFT2DSizes, MatchesTheDirectSumInTheCentredArrangement) {
  const int64_t w = int64_t{1} << GetParam().a, h = int64_t{1} << GetParam().b;
  const std::vector<cplx> input = random_signal(w * h, 7 * GetParam().a + GetParam().b);
  std::vector<cplx> img = input;
  velkaro::FFT2D(img.data(), GetParam().a, GetParam().b);
  // The reference is summed in natural order first and centred afterwards, matching the layout
  // FFT2D leaves in img.
  EXPECT_LT(relative_error(img, centred(direct_dft2d(input, w, h, -1), w, h)), kRelTol);
}

TEST_P(FFT2DSizes, InverseOfTheCentredSpectrumMatchesTheDirectSum) {
  const int64_t w = int64_t{1} << GetParam().a, h = int64_t{1} << GetParam().b;
  const std::vector<cplx> spectrum = random_signal(w * h, 11 * GetParam().a + GetParam().b);
  std::vector<cplx> natural(w * h);
  // Undo the centring by hand: [r][c] of the centred array is frequency (r - h/2, c - w/2).
  for (int64_t r = 0; r < h; ++r) {
    for (int64_t c = 0; c < w; ++c) natural[((r + h / 2) % h) * w + (c + w / 2) % w] = spectrum[r * w + c];
  }
  std::vector<cplx> img = spectrum;
  velkaro::IFFT2D(img.data(), GetParam().a, GetParam().b);
  // IFFT2D takes the centred spectrum itself, whereas the direct sum needs the natural-order copy.
  // The output is in ordinary image order and unscaled.
  EXPECT_LT(relative_error(img, direct_dft2d(natural, w, h, +1)), kRelTol);
}

TEST_P(FFT2DSizes, RoundTripScalesByTheSampleCountAndTouchesNothingBeyond) {
  const int64_t w = int64_t{1} << GetParam().a, h = int64_t{1} << GetParam().b;
  const std::vector<cplx> input = random_signal(w * h, 13 * GetParam().a + GetParam().b);
  const cplx guard = {-7.0, 9.0};
  std::vector<cplx> img = input;
  // The guard lies directly after the w * h samples, so a write one element too far changes it
  // while staying inside the vector.
  img.push_back(guard);
  velkaro::FFT2D(img.data(), GetParam().a, GetParam().b);
  velkaro::IFFT2D(img.data(), GetParam().a, GetParam().b);
  EXPECT_TRUE(same_bits(img.back(), guard));
  // The guard must go before the comparison, so that img and want have the same length.
  img.pop_back();
  std::vector<Reference> want(w * h);
  // Forward then inverse multiplies by w * h, for example 32 for an 8 x 4 image, because neither
  // step normalises.
  for (int64_t i = 0; i < w * h; ++i) want[i] = Reference(input[i].re, input[i].im) * static_cast<long double>(w * h);
  EXPECT_LT(relative_error(img, want), kRelTol);
}

// Includes a single sample, a single row, a single column, and shapes both wider and taller than
// square, so swapped exponents show up.
INSTANTIATE_TEST_SUITE_P(SquareAndNonSquare, FFT2DSizes,
                         ::testing::Values(ImageSize{0, 0}, ImageSize{3, 0}, ImageSize{0, 3}, ImageSize{2, 2},
                                           ImageSize{3, 2}, ImageSize{2, 5}, ImageSize{4, 4}, ImageSize{5, 3},
                                           ImageSize{5, 5}),
                         [](const auto& info) {
                           // Test names must be unique and made of letters, digits or underscores;
                           // {3, 2} becomes "8x4".
                           return std::to_string(1 << info.param.a) + "x" + std::to_string(1 << info.param.b);
                         });

TEST(FFTShift2D, MovesEachElementByHalfTheSizesAndTwiceRestores) {
  const ImageSize sizes[] = {{3, 2}, {2, 3}, {0, 2}, {3, 0}, {0, 0}};
  for (const ImageSize& size : sizes) {
    const int w = 1 << size.a, h = 1 << size.b;
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    std::vector<cplx> img(w * h);
    // Each element gets its own value, so a misplaced one cannot pass for another.
    for (int i = 0; i < w * h; ++i) img[i] = {double(i), double(1000 + i)};
    const std::vector<cplx> original = img;
    velkaro::fftshift2D(img.data(), w, h);
    for (int r = 0; r < h; ++r) {
      for (int c = 0; c < w; ++c) {
        EXPECT_TRUE(same_bits(img[((r + h / 2) % h) * w + (c + w / 2) % w], original[r * w + c]));
      }
    }
    // Two moves by half an even side add up to a full turn, which brings the elements back.
    velkaro::fftshift2D(img.data(), w, h);
    for (int i = 0; i < w * h; ++i) EXPECT_TRUE(same_bits(img[i], original[i]));
  }
}

// ---------------------------------------------------------------- helpers

TEST(FFTShift, ExchangesHalvesAndLeavesTheOddLastElement) {
  struct Case {
    int n;
    std::vector<double> expected;
  };
  // For n = 5 the half is 2: elements 0, 1 trade places with 2, 3, and element 4 stays last. A
  // single element has nothing to trade with.
  const Case cases[] = {{4, {2, 3, 0, 1}}, {5, {2, 3, 0, 1, 4}}, {1, {0}}};
  for (const Case& test : cases) {
    std::vector<cplx> x(test.n);
    for (int i = 0; i < test.n; ++i) x[i] = {double(i), -double(i)};
    velkaro::fftshift(x.data(), test.n);
    for (int i = 0; i < test.n; ++i) {
      EXPECT_EQ(x[i].re, test.expected[i]) << "n = " << test.n << ", i = " << i;
      EXPECT_EQ(x[i].im, -test.expected[i]) << "n = " << test.n << ", i = " << i;
    }
  }
}

TEST(Magnitudes, ModuloKeepsImaginaryPartsAndModulo2DClearsThem) {
  std::vector<cplx> x = {{3, 4}, {-5, 12}, {0, -2}};
  velkaro::modulo(x.data(), 3);
  // The magnitude replaces the real part: 3, 4 gives 5, while the imaginary 4 remains. Whoever
  // reads the array after modulo must therefore ignore the imaginary parts.
  EXPECT_TRUE(same_bits(x[0], {5, 4}));
  EXPECT_TRUE(same_bits(x[1], {13, 12}));
  EXPECT_TRUE(same_bits(x[2], {2, -2}));

  // 2 x 3 with a guard: all six elements and no more.
  std::vector<cplx> img = {{3, 4}, {-5, 12}, {0, -2}, {8, 6}, {1, 0}, {-1, 0}, {3, 4}};
  velkaro::modulo2D(img.data(), 2, 3);
  const double expected[] = {5, 13, 2, 10, 1, 1};
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(same_bits(img[i], {expected[i], 0})) << i;
  EXPECT_TRUE(same_bits(img[6], {3, 4}));
}

TEST(Products, PlainAndConjugate) {
  const cplx a = {2, 3}, b = {5, -7};
  EXPECT_TRUE(same_bits(velkaro::producto(a, b), {31, 1}));        // (2+3i)(5-7i)
  // The second factor is the one conjugated: 10 - 21 = -11 and 14 + 15 = 29. Conjugating the first
  // instead would flip the sign of the imaginary part.
  EXPECT_TRUE(same_bits(velkaro::producto_neg(a, b), {-11, 29}));  // (2+3i)(5+7i)
}

// ---------------------------------------------------------------- failures

constexpr size_t kHeadroom = 8u << 20;

// At 16 bytes an element, 2^60 elements make 2^64 bytes, one more than a 64-bit size can hold. The
// null image is acceptable because the stop must come before any element is touched.
TEST(FFTDeath, ShiftScratchThatCannotBeSizedStopsWithNoMemoria) {
  // 2^60 elements: the byte count overflows, so no allocator is ever asked.
  expect_fatal_stdout([] { velkaro::fftshift2D(nullptr, 1 << 30, 1 << 30); }, "no memoria\n");
}

TEST(FFTDeath, RefusedScratchColumnStopsWithNoMemoria) {
  // A column of 2^22 rows needs 64 MiB.
  expect_fatal_stdout([] { limit_address_space(kHeadroom); velkaro::FFT2D(nullptr, 0, 22); }, "no memoria\n");
  // The limit is applied before the transform within the same callable, so the 64 MiB request
  // meets an allowance of 8 MiB. The inverse is checked separately from the forward transform.
  expect_fatal_stdout([] { limit_address_space(kHeadroom); velkaro::IFFT2D(nullptr, 0, 22); }, "no memoria\n");
}

}  // namespace
