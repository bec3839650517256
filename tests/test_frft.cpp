/*
 * Checks FRFT, FRFT2D and circonv against sums worked out directly from their definitions in long
 * double, and against inputs whose result is known in closed form. The functions overwrite their
 * first argument, so the tests with random input keep an untouched copy and derive the expected
 * values from it. Random cases are judged by one relative error over the whole array, simple ones
 * entry by entry with a small absolute tolerance. The last tests ask for lengths that cannot be
 * served and expect the run to stop with a fixed message.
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
#include "frft.h"
#include "param_names.h"

namespace {

using test_support::expect_fatal_stdout;
using test_support::limit_address_space;
using test_support::random_signal;
using test_support::Reference;
using test_support::relative_error;
using velkaro::cplx;

constexpr double kRelTol = 1e-10;   // against the direct sums
constexpr double kZeroTol = 1e-12;  // entries that are exact small numbers in exact arithmetic
constexpr double kTwoPi = 6.283185307179586;
// The direct sums need the constant in long double; with the double above, its rounding error
// would enter the angles of the reference itself.
constexpr long double kTwoPiL = 6.283185307179586476925286766559L;

// F[ky][kx] = sum over y, x of img[y][x] e^(-2 pi i alpha (x (kx - w/2) / w + y (ky - h/2) / h)).
std::vector<Reference> direct_frft2d(const std::vector<cplx>& img, int64_t w, int64_t h, double alpha) {
  std::vector<Reference> out(w * h);
  for (int64_t ky = 0; ky < h; ++ky) {
    for (int64_t kx = 0; kx < w; ++kx) {
      Reference sum = 0;
      for (int64_t y = 0; y < h; ++y) {
        for (int64_t x = 0; x < w; ++x) {
          // The products are formed in integers, so they are exact before the division. For w = 8,
          // x = 3, kx = 5 and alpha = 0.25 the first term is 3 * (5 - 4) / 8, giving 0.09375
          // turns. For w = 1 the halved width is 0 and so is the angle.
          const long double turns = alpha * ((long double)(x * (kx - w / 2)) / w + (long double)(y * (ky - h / 2)) / h);
          const Reference v(img[y * w + x].re, img[y * w + x].im);
          sum += v * Reference(cosl(kTwoPiL * turns), -sinl(kTwoPiL * turns));
        }
      }
      out[ky * w + kx] = sum;
    }
  }
  return out;
}

std::vector<Reference> as_reference(const std::vector<cplx>& x) {
  std::vector<Reference> out;
  for (const cplx& z : x) out.emplace_back(z.re, z.im);
  return out;
}

double magnitude(const cplx& z) { return std::hypot(z.re, z.im); }

// ---------------------------------------------------------------- FRFT

struct Transform {
  int a;         // 2^a samples per row
  int b;         // 2^b rows
  double alpha;  // frequency step in bins
};

// Puts the sizes first, so a = 10 and b = 0 start with "1024x1_alpha". GoogleTest accepts only
// letters, digits and underscores, so a step such as -0.3 cannot be inserted as plain text.
std::string name_of(const Transform& t) {
  return std::to_string(1 << t.a) + "x" + std::to_string(1 << t.b) + "_alpha" + test_support::number_name(t.alpha);
}

class FRFTOracle : public ::testing::TestWithParam<Transform> {};

TEST_P(FRFTOracle, RowsAndColumnsMatchTheDirectSum) {
  const Transform t = GetParam();
  const int64_t w = int64_t{1} << t.a, h = int64_t{1} << t.b;
  const std::vector<cplx> input = random_signal(w * h, 31 * t.a + t.b);
  std::vector<cplx> out = input;
  // One row goes to the sequence function, anything taller to the image function. Transform{0, 3,
  // ...} therefore tests FRFT2D on an image one column wide.
  if (h == 1) {
    velkaro::FRFT(out.data(), t.a, t.alpha);
  } else {
    velkaro::FRFT2D(out.data(), t.a, t.b, t.alpha);
  }
  EXPECT_LT(relative_error(out, direct_frft2d(input, w, h, t.alpha)), kRelTol);
}

// Sequences of 1 to 1024 samples at the pipeline's orders and a few others,
// then square and non-square images.
INSTANTIATE_TEST_SUITE_P(
    Sizes, FRFTOracle,
    ::testing::Values(Transform{0, 0, 0.25}, Transform{1, 0, 1.0}, Transform{3, 0, 0.0625}, Transform{5, 0, -0.3},
                      Transform{6, 0, 0.015625}, Transform{8, 0, 1.0}, Transform{9, 0, 0.25}, Transform{10, 0, 0.0625},
                      Transform{10, 0, 2.5}, Transform{3, 2, 0.25}, Transform{2, 4, 1.0}, Transform{4, 4, 0.0625},
                      Transform{5, 3, 0.7}, Transform{0, 3, 0.25}),
    [](const auto& info) { return name_of(info.param); });

TEST(FRFT, OrderOneEqualsFFTWithHalvesExchanged) {
  for (int a = 0; a <= 10; ++a) {
    SCOPED_TRACE("a = " + std::to_string(a));
    const int n = 1 << a;
    const std::vector<cplx> input = random_signal(n, 50 + a);
    std::vector<cplx> fractional = input;
    velkaro::FRFT(fractional.data(), a, 1.0);
    std::vector<cplx> ordinary = input;
    velkaro::FFT(ordinary.data(), a);
    // FRFT puts frequency 0 at index n/2, FFT at index 0, so the halves are exchanged before the
    // two are compared.
    velkaro::fftshift(ordinary.data(), n);
    EXPECT_LT(relative_error(fractional, as_reference(ordinary)), kRelTol);
  }
}

TEST(FRFT2D, OrderOneEqualsFFT2DOnANonSquareImage) {
  const std::vector<cplx> input = random_signal(16 * 4, 3);
  std::vector<cplx> fractional = input;
  velkaro::FRFT2D(fractional.data(), 4, 2, 1.0);
  std::vector<cplx> ordinary = input;
  // No fftshift follows here, unlike in the sequence test: FFT2D is expected to deliver frequency
  // 0 at the centre already. With 16 columns and 4 rows, exchanged exponents would show.
  velkaro::FFT2D(ordinary.data(), 4, 2);
  EXPECT_LT(relative_error(fractional, as_reference(ordinary)), kRelTol);
}

TEST(FRFT, OnesAtOrderOneConcentrateOnTheCentre) {
  std::vector<cplx> x(8, cplx{1.0, 0.0});
  velkaro::FRFT(x.data(), 3, 1.0);
  for (int k = 0; k < 8; ++k) {
    // The centre, 8 / 2 = 4, has angle 0 for each sample and adds up eight ones. At the other
    // indices the terms go through whole turns and cancel.
    EXPECT_NEAR(x[k].re, k == 4 ? 8.0 : 0.0, kZeroTol) << k;
    EXPECT_NEAR(x[k].im, 0.0, kZeroTol) << k;
  }
}

TEST(FRFT, OrderZeroGivesTheSumEverywhere) {
  const std::vector<cplx> input = random_signal(16, 9);
  cplx sum = {0.0, 0.0};
  // At order 0 the angles are all 0, so each output is the plain sum of the input.
  for (const cplx& z : input) sum = {sum.re + z.re, sum.im + z.im};
  std::vector<cplx> x = input;
  velkaro::FRFT(x.data(), 4, 0.0);
  for (int k = 0; k < 16; ++k) {
    EXPECT_NEAR(x[k].re, sum.re, kZeroTol) << k;
    EXPECT_NEAR(x[k].im, sum.im, kZeroTol) << k;
  }
}

TEST(FRFT, ImpulseGivesOnesAtEveryOrder) {
  for (const double alpha : {1.0, 0.25, 0.015625, -0.7, 3.0}) {
    std::vector<cplx> x(32, cplx{0.0, 0.0});
    // The impulse sits at index 0, where the angle is 0 whatever the order and the output index.
    x[0] = {1.0, 0.0};
    velkaro::FRFT(x.data(), 5, alpha);
    for (int k = 0; k < 32; ++k) {
      EXPECT_NEAR(x[k].re, 1.0, kZeroTol) << "alpha " << alpha << ", k " << k;
      EXPECT_NEAR(x[k].im, 0.0, kZeroTol) << "alpha " << alpha << ", k " << k;
    }
  }
}

TEST(FRFT, ToneOfTwoBinsPeaksAtCentrePlusTwoOverAlpha) {
  struct Case {
    double alpha;
    int peak;
  };
  // The peak lies at 64 / 2 + 2 / alpha: 32 + 8 = 40 for 0.25 and 32 + 2 = 34 for 1.0. Both are
  // whole numbers, so the peak falls on a sample and reaches the full sum of 64.
  for (const Case& test : {Case{0.25, 40}, Case{1.0, 34}}) {
    std::vector<cplx> x(64);
    for (int j = 0; j < 64; ++j) x[j] = {std::cos(kTwoPi * 2 * j / 64), std::sin(kTwoPi * 2 * j / 64)};
    velkaro::FRFT(x.data(), 6, test.alpha);
    int best = 0;
    for (int k = 1; k < 64; ++k) {
      if (magnitude(x[k]) > magnitude(x[best])) best = k;
    }
    EXPECT_EQ(best, test.peak) << "alpha " << test.alpha;
    EXPECT_NEAR(magnitude(x[best]), 64.0, 64.0 * kRelTol) << "alpha " << test.alpha;
  }
}

TEST(FRFT, SingleSampleComesBack) {
  for (const double alpha : {1.0, 0.25, -3.0}) {
    cplx x[1] = {{0.75, -2.5}};
    velkaro::FRFT(x, 0, alpha);
    EXPECT_NEAR(x[0].re, 0.75, kZeroTol) << alpha;
    EXPECT_NEAR(x[0].im, -2.5, kZeroTol) << alpha;
  }
}

// ---------------------------------------------------------------- circonv

TEST(Circonv, EqualsTheDirectCircularSumAndLeavesTheKernelAlone) {
  for (const int n : {1, 2, 8, 64, 512}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    const std::vector<cplx> signal = random_signal(n, 70 + n);
    const std::vector<cplx> kernel = random_signal(n, 90 + n);
    std::vector<Reference> want(n);
    for (int k = 0; k < n; ++k) {
      for (int j = 0; j < n; ++j) {
        // Adding n keeps the index from going negative, as % keeps the sign in C++: for n = 8, k =
        // 0, j = 3 the kernel index is (0 - 3 + 8) % 8 = 5.
        want[k] += Reference(signal[j].re, signal[j].im) *
                   Reference(kernel[(k - j + n) % n].re, kernel[(k - j + n) % n].im);
      }
    }
    std::vector<cplx> x = signal;
    std::vector<cplx> y = kernel;
    velkaro::circonv(x.data(), y.data(), n);
    EXPECT_LT(relative_error(x, want), kRelTol);
    // Exact equality, without a tolerance: a kernel transformed and then transformed back would
    // carry rounding errors and fail.
    for (int i = 0; i < n; ++i) EXPECT_TRUE(y[i].re == kernel[i].re && y[i].im == kernel[i].im) << i;
  }
}

// ---------------------------------------------------------------- failures

constexpr size_t kHeadroom = 8u << 20;

// At 16 bytes a sample, 2^22 samples take 64 MiB, far above the 8 MiB of headroom. The null
// pointers work only because the allocation has to fail before any sample is touched.
TEST(FRFTDeath, RefusedWorkArraysStopWithTheirMessages) {
  // 2^22 samples: every array involved needs at least 64 MiB.
  expect_fatal_stdout([] { limit_address_space(kHeadroom); velkaro::FRFT(nullptr, 22, 1.0); }, "no memoria\n");
  expect_fatal_stdout([] { limit_address_space(kHeadroom); velkaro::FRFT2D(nullptr, 0, 22, 1.0); }, "no memoria\n");
  // circonv has a message of its own, with a 3, which tells its failure apart from those of the
  // two transforms.
  expect_fatal_stdout([] { limit_address_space(kHeadroom); velkaro::circonv(nullptr, nullptr, 1 << 22); },
                      "no memoria3\n");
}

// Sets no address space limit, unlike the test above: the trouble here is the count, as 2^31 is
// one more than INT_MAX, 2147483647.
TEST(FRFTDeath, SequenceWhoseDoubledLengthExceedsAnIntStopsWithNoMemoria) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer fills a 16 GiB array here, which takes seconds and real memory";
#endif
  // 2^30 samples: the convolution length 2^31 cannot be counted in an int.
  expect_fatal_stdout([] { velkaro::FRFT(nullptr, 30, 0.25); }, "no memoria\n");
}

}  // namespace
