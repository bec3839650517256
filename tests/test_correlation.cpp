#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "correlation.h"
#include "fft.h"
#include "fourier_variants.h"

namespace {

using velkaro::cplx;

constexpr int kW = 16;  // row length of the fixture
constexpr int kH = 8;   // rows of the fixture
constexpr double kPeakTol = 1e-9;

// Real random samples in [1, 2]: a spectrum without empty bins.
std::vector<cplx> random_image(int w, int h, unsigned seed) {
  std::mt19937 engine(seed);
  std::uniform_real_distribution<double> value(1.0, 2.0);
  std::vector<cplx> img(int64_t{w} * h);
  for (cplx& z : img) z = {value(engine), 0.0};
  return img;
}

// A[y][x] = B[(y - dy) mod h][(x - dx) mod w].
std::vector<cplx> moved(const std::vector<cplx>& img, int w, int h, int dy, int dx) {
  std::vector<cplx> out(img.size());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      out[y * w + x] = img[(((y - dy) % h + h) % h) * w + ((x - dx) % w + w) % w];
    }
  }
  return out;
}

int64_t argmax_real(const std::vector<cplx>& img) {
  int64_t best = 0;
  for (int64_t i = 1; i < static_cast<int64_t>(img.size()); ++i) {
    if (img[i].re > img[best].re) best = i;
  }
  return best;
}

// ---------------------------------------------------------------- correlacion

struct Move {
  int dy;
  int dx;
  int peak_row;
  int peak_column;
};

class CorrelationMoves : public ::testing::TestWithParam<Move> {};

TEST_P(CorrelationMoves, PeakSitsAtTheMoveWithTheCountOfBins) {
  const Move move = GetParam();
  std::vector<cplx> B = random_image(kW, kH, 5);
  std::vector<cplx> A = moved(B, kW, kH, move.dy, move.dx);
  velkaro::correlacion(A.data(), B.data(), kW, kH);
  EXPECT_EQ(argmax_real(B), move.peak_row * kW + move.peak_column);
  EXPECT_NEAR(B[move.peak_row * kW + move.peak_column].re, kW * kH, kW * kH * kPeakTol);
  for (const cplx& z : B) {
    EXPECT_EQ(z.im, 0.0);
    EXPECT_GE(z.re, 0.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixture16x8, CorrelationMoves,
                         ::testing::Values(Move{0, 0, 0, 0}, Move{3, 5, 3, 5}, Move{0, -1, 0, kW - 1},
                                           Move{-2, 7, kH - 2, 7}, Move{5, 0, 5, 0}, Move{kH + 1, -kW - 3, 1, kW - 3}),
                         [](const auto& info) { return "row" + std::to_string(info.param.peak_row) + "col" +
                                                       std::to_string(info.param.peak_column); });

TEST(Correlation, FirstImageKeepsItsCentredSpectrum) {
  std::vector<cplx> A = random_image(kW, kH, 1);
  std::vector<cplx> B = random_image(kW, kH, 2);
  std::vector<cplx> spectrum = A;
  velkaro::FFT2D(spectrum.data(), 4, 3);
  velkaro::correlacion(A.data(), B.data(), kW, kH);
  for (int i = 0; i < kW * kH; ++i) {
    EXPECT_EQ(A[i].re, spectrum[i].re) << i;
    EXPECT_EQ(A[i].im, spectrum[i].im) << i;
  }
}

TEST(Correlation, PeakCountsOnlyTheBinsAboveTheThreshold) {
  // A tone of 3 cycles along every row: only column kx = 3 of the spectrum is
  // occupied, the other bins hold rounding noise far below the threshold, so
  // kH of the kW*kH bins pass.
  std::vector<cplx> img(kW * kH);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const double angle = 6.283185307179586 * 3 * x / kW;
      const double amplitude = 1.0 + 0.37 * y * y;
      img[y * kW + x] = {amplitude * std::cos(angle), amplitude * std::sin(angle)};
    }
  }
  std::vector<cplx> A = img;
  std::vector<cplx> B = img;
  velkaro::correlacion(A.data(), B.data(), kW, kH);
  EXPECT_NEAR(B[0].re, kH, kH * kPeakTol);
}

TEST(Correlation, ImagesWithoutUsablePhaseGiveAZeroSurface) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    int zero_or_nan_in;  // 0: A, 1: B
    double value;
  };
  for (const Case& test : {Case{"zero A", 0, 0.0}, Case{"zero B", 1, 0.0}, Case{"NaN in A", 0, nan},
                           Case{"NaN in B", 1, nan}}) {
    SCOPED_TRACE(test.name);
    std::vector<cplx> A = random_image(kW, kH, 3);
    std::vector<cplx> B = random_image(kW, kH, 4);
    std::vector<cplx>& damaged = test.zero_or_nan_in == 0 ? A : B;
    if (test.value == 0.0) {
      for (cplx& z : damaged) z = {0.0, 0.0};
    } else {
      damaged[kW + 3] = {test.value, 0.0};  // one sample spreads to every bin
    }
    velkaro::correlacion(A.data(), B.data(), kW, kH);
    for (int i = 0; i < kW * kH; ++i) {
      EXPECT_EQ(B[i].re, 0.0) << i;
      EXPECT_EQ(B[i].im, 0.0) << i;
    }
  }
}

// ---------------------------------------------------------------- variants

TEST(CorrelationAlt1, MovedImagePeaksAtTheMoveWithARealHeightOfTheBinCount) {
  std::vector<cplx> B = random_image(kW, kH, 6);
  std::vector<cplx> A = moved(B, kW, kH, 3, 5);
  std::vector<cplx> spectrum = A;
  velkaro::FFT2D(spectrum.data(), 4, 3);
  velkaro::correlacion_alt1(A.data(), B.data(), kW, kH);
  EXPECT_EQ(argmax_real(B), 3 * kW + 5);
  EXPECT_NEAR(B[3 * kW + 5].re, kW * kH, kW * kH * kPeakTol);
  EXPECT_NEAR(B[3 * kW + 5].im, 0.0, kW * kH * kPeakTol);
  for (int i = 0; i < kW * kH; ++i) EXPECT_EQ(A[i].re, spectrum[i].re) << i;
}

TEST(CorrelationAlt1, BinsWithAZeroRealPartAreDropped) {
  // Spectrum of A: (0, 2) and (0, 0), both with real part 0; B's is (1, 0) twice.
  // correlacion would keep the first bin, the angle form drops both.
  cplx A[2] = {{0.0, 1.0}, {0.0, 1.0}};
  cplx B[2] = {{1.0, 0.0}, {0.0, 0.0}};
  velkaro::correlacion_alt1(A, B, 2, 1);
  for (const cplx& z : B) {
    EXPECT_EQ(z.re, 0.0);
    EXPECT_EQ(z.im, 0.0);
  }
}

// For identical images the spatially normalised surface is 1 wherever the
// autocorrelation (left in A) exceeds the threshold and 0 elsewhere.
TEST(CorrelationAlt2And3, IdenticalImagesGiveOnesWhereTheAutocorrelationPasses) {
  using Variant = void (*)(cplx*, cplx*, int, int);
  for (const Variant variant : {&velkaro::correlacion_alt2, &velkaro::correlacion_alt3}) {
    std::vector<cplx> A = random_image(kW, kH, 8);
    std::vector<cplx> B = A;
    variant(A.data(), B.data(), kW, kH);
    for (int i = 0; i < kW * kH; ++i) {
      EXPECT_NEAR(B[i].re, A[i].re > 1e-10 ? 1.0 : 0.0, kPeakTol) << i;
      EXPECT_EQ(B[i].im, 0.0) << i;
    }
    EXPECT_GT(A[0].re, 1e-10);
  }
}

}  // namespace
