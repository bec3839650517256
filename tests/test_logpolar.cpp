#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <vector>

#include "correlation.h"
#include "death_support.h"
#include "logpolar.h"
#include "resample_variants.h"
#include "warp.h"

namespace {

using test_support::capture_only_stdout;
using velkaro::cplx;
using velkaro::highpass;
using velkaro::logPolar_fft;
using velkaro::logPolar_frft;
using velkaro::pyramid_level;

constexpr double kTolerance = 1e-9;
// Relative error of bicubic sampling on the smooth high-pass weight (about 5e-5 seen).
constexpr double kBicubicError = 1e-3;
constexpr double kTwoPi = 6.283185307179586;

using Image = std::vector<cplx>;

// A real test scene: a dozen small Gaussian blobs placed by a fixed
// generator inside a disc, tapered to zero before the border, so that turning
// and scaling it about the centre loses nothing at the edges.
Image scene(int n) {
  struct Blob {
    double x, y, sigma, height;
  };
  uint32_t state = 7;
  auto uniform = [&state]() {
    state = state * 1103515245u + 12345u;
    return ((state >> 8) & 0xffff) / 65536.0;
  };
  std::vector<Blob> blobs;
  for (int i = 0; i < 12; ++i) {
    const double angle = uniform() * kTwoPi, radius = std::sqrt(uniform()) * 0.28;
    const double sigma = 0.03 * (0.6 + 0.8 * uniform()), height = uniform() * 2 - 0.5;
    blobs.push_back({radius * std::cos(angle), radius * std::sin(angle), sigma, height});
  }
  Image image(static_cast<size_t>(n) * n, cplx{0, 0});
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) {
      const double x = (c - n / 2.0) / n, y = (r - n / 2.0) / n;
      const double radius = std::sqrt(x * x + y * y);
      const double taper = radius < 0.4 ? std::pow(std::cos(radius / 0.4 * kTwoPi / 4), 2) : 0.0;
      double value = 0;
      for (const Blob& b : blobs) {
        const double dx = x - b.x, dy = y - b.y;
        value += b.height * std::exp(-(dx * dx + dy * dy) / (2 * b.sigma * b.sigma));
      }
      image[static_cast<size_t>(r) * n + c] = {value * taper, 0.0};
    }
  }
  return image;
}

struct Map {
  std::vector<cplx> cells;
  std::vector<double> radii;
};

Map frft_map(const Image& source, int n) {
  Map map{std::vector<cplx>(static_cast<size_t>(n / 2) * (n / 2), cplx{-1, -1}), std::vector<double>(n / 2, -1)};
  logPolar_frft(source.data(), map.cells.data(), map.radii.data(), n, n, n / 2, n / 2);
  return map;
}

// The grid point of map cell (j, k), as the map reads it.
void grid_point(int cols, int rows, double radius, int k, int nangles, double* x, double* y) {
  const double theta = k * (kTwoPi / nangles);
  *x = (radius * std::cos(theta) + (1.0 + cols) * 0.5) - 1;
  *y = (radius * std::sin(theta) + (1.0 + rows) * 0.5) - 1;
}

TEST(RadiusTable, RunsGeometricallyFromOneToHalfTheSide) {
  for (int n : {64, 256}) {
    SCOPED_TRACE(testing::Message() << "N = " << n);
    const Map map = frft_map(scene(n), n);
    const std::vector<double>& radii = map.radii;
    EXPECT_EQ(radii.front(), 1.0);
    EXPECT_NEAR(radii.back(), (n - 1) / 2.0, kTolerance);
    const double ratio = radii[1] / radii[0];
    for (size_t j = 1; j < radii.size(); ++j) EXPECT_NEAR(radii[j] / radii[j - 1], ratio, kTolerance) << j;
  }
}

TEST(RadiusTable, EveryCallWritesTheSameTable) {
  const int n = 64;
  const Map first = frft_map(scene(n), n);
  Image other(static_cast<size_t>(n) * n, cplx{1.0, 0.0});
  const Map second = frft_map(other, n);
  std::vector<cplx> cells(static_cast<size_t>(n / 2) * (n / 2));
  std::vector<double> radii(n / 2, -1);
  logPolar_fft(other.data(), cells.data(), radii.data(), n, n, n / 2, n / 2);
  EXPECT_EQ(first.radii, second.radii);
  EXPECT_EQ(first.radii, radii);
}

struct LevelRow {
  int j;
  std::set<int> levels;  // the levels that serve the row's cells
};

// N = 256: small radii come from the most zoomed level, and the bands where
// two levels meet depend on the angle. On the outermost ring rounding may put
// a point just outside every level (-1).
TEST(PyramidLevel, RowsOfTheMapReadTheFinestLevelThatHoldsThem) {
  const int n = 256, nangles = 128;
  const Map map = frft_map(scene(n), n);
  const LevelRow rows[] = {
      {0, {3}},    {10, {3}},   {11, {2, 3}}, {20, {2, 3}}, {32, {2, 3}}, {33, {2}},   {52, {2}},
      {53, {1, 2}}, {64, {1, 2}}, {65, {1}},    {90, {1}},    {91, {0, 1}}, {100, {0, 1}}, {101, {0}},
      {126, {0}},  {127, {0, -1}},
  };
  for (const LevelRow& row : rows) {
    std::set<int> found;
    for (int k = 0; k < nangles; ++k) {
      double x, y;
      grid_point(n, n, map.radii[row.j], k, nangles, &x, &y);
      const int level = pyramid_level(n, n, x, y);
      found.insert(level);
      // A point outside every level leaves its cell zero.
      if (level < 0) {
        EXPECT_EQ(map.cells[row.j * nangles + k].re, 0.0) << row.j << ", " << k;
      }
    }
    if (row.levels.size() == 2 && row.j != 127) {
      EXPECT_EQ(found, row.levels) << "row " << row.j;
    } else {
      for (int level : found) EXPECT_EQ(row.levels.count(level), 1u) << "row " << row.j << " level " << level;
    }
  }
}

TEST(LogPolarFrft, CellsAreMagnitudesWithZeroImaginaryParts) {
  const int n = 64;
  const Image source = scene(n);
  const Image original = source;
  const Map map = frft_map(source, n);
  int positive = 0;
  for (const cplx& cell : map.cells) {
    EXPECT_EQ(cell.im, 0.0);
    EXPECT_GE(cell.re, 0.0);
    positive += cell.re > 0;
  }
  EXPECT_GT(positive, static_cast<int>(map.cells.size()) / 2);
  for (size_t i = 0; i < source.size(); ++i) EXPECT_EQ(source[i].re, original[i].re);
}

// A unit impulse has a flat spectrum, so the ordinary level holds N*N times
// the high-pass weight itself, a smooth surface that bicubic sampling follows
// closely: the cells read from level 0 show the weighting and the grid.
TEST(LogPolarFrft, ImpulseShowsTheHighPassWeightOnTheOrdinaryLevel) {
  const int n = 64, nangles = n / 2;
  Image impulse(static_cast<size_t>(n) * n, cplx{0, 0});
  impulse[0] = {1.0, 0.0};
  const Map map = frft_map(impulse, n);
  const double pi = kTwoPi / 2;
  int compared = 0;
  for (int j = 0; j < n / 2; ++j) {
    for (int k = 0; k < nangles; ++k) {
      double x, y;
      grid_point(n, n, map.radii[j], k, nangles, &x, &y);
      if (pyramid_level(n, n, x, y) != 0) continue;
      const double X = std::cos((y / (n - 1) - 0.5) * pi) * std::cos((x / (n - 1) - 0.5) * pi);
      const double weight = n * n * (1 - X) * (2 - X);
      EXPECT_NEAR(map.cells[j * nangles + k].re, weight, kBicubicError * weight) << j << ", " << k;
      ++compared;
    }
  }
  EXPECT_GT(compared, 100);
}

// logPolar_fft samples the image it is given; bicubic sampling reproduces a
// ramp, so every cell inside the image holds the column coordinate of its
// point, or its nearest column where a coordinate is a whole number.
TEST(LogPolarFft, SamplesTheImageAtTheGridPoints) {
  const int cols = 64, rows = 32, nradii = 20, nangles = 24;
  Image ramp(static_cast<size_t>(cols) * rows);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) ramp[static_cast<size_t>(r) * cols + c] = {1.0 * c, 0.0};
  }
  std::vector<cplx> cells(nradii * nangles, cplx{kTolerance, kTolerance});
  std::vector<double> radii(nradii);
  logPolar_fft(ramp.data(), cells.data(), radii.data(), cols, rows, nradii, nangles);
  EXPECT_NEAR(radii.back(), (cols - 1) / 2.0, kTolerance);
  for (int j = 0; j < nradii; ++j) {
    for (int k = 0; k < nangles; ++k) {
      double x, y;
      grid_point(cols, rows, radii[j], k, nangles, &x, &y);
      const cplx& cell = cells[j * nangles + k];
      EXPECT_EQ(cell.im, 0.0);
      if (x < -1e-9 || x > cols - 1 + 1e-9 || y < -1e-9 || y > rows - 1 + 1e-9) {
        EXPECT_EQ(cell.re, 0.0) << j << ", " << k;
      } else if (x == std::floor(x) || y == std::floor(y)) {
        EXPECT_EQ(cell.re, std::round(x)) << j << ", " << k;
      } else if (x > 1e-9 && x < cols - 1 - 1e-9 && y > 1e-9 && y < rows - 1 - 1e-9) {
        EXPECT_NEAR(cell.re, x, kTolerance) << j << ", " << k;
      }
    }
  }
}

TEST(Highpass, WeightsByTheProductOfTwoCosines) {
  // 5 columns, 3 rows: the rows step by 1/2, the columns by 1/4.
  const int cols = 5, rows = 3;
  Image image(cols * rows, cplx{2.0, -3.0});
  highpass(image.data(), cols, rows);
  const double pi = kTwoPi / 2;
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) {
      const double X = std::cos((i / 2.0 - 0.5) * pi) * std::cos((j / 4.0 - 0.5) * pi);
      const double W = (1 - X) * (2 - X);
      EXPECT_NEAR(image[i * cols + j].re, 2.0 * W, kTolerance) << i << ", " << j;
      EXPECT_NEAR(image[i * cols + j].im, -3.0 * W, kTolerance) << i << ", " << j;
    }
  }
  EXPECT_EQ(image[1 * cols + 2].re, 0.0);  // the centre
  EXPECT_NEAR(image[0].re, 4.0, kTolerance);  // a corner
}

// The degenerate sizes: no division by zero, no read outside.
TEST(Degenerate, SingleRingIsTheUnitRadius) {
  const int n = 16;
  const Image source = scene(n);
  std::vector<cplx> cells(8, cplx{-1, -1});
  double radius = -1;
  logPolar_frft(source.data(), cells.data(), &radius, n, n, 1, 8);
  EXPECT_EQ(radius, 1.0);
  for (const cplx& cell : cells) {
    EXPECT_TRUE(std::isfinite(cell.re));
    EXPECT_GT(cell.re, 0.0);
    EXPECT_EQ(cell.im, 0.0);
  }
}

TEST(Degenerate, ASideOfOneGivesAZeroMap) {
  for (const auto& size : {std::pair<int, int>{1, 16}, {16, 1}, {1, 1}}) {
    const int cols = size.first, rows = size.second;
    SCOPED_TRACE(testing::Message() << cols << " x " << rows);
    const Image source(static_cast<size_t>(cols) * rows, cplx{5.0, 0.0});
    std::vector<cplx> cells(4 * 6, cplx{-1, -1});
    std::vector<double> radii(4, -1);
    logPolar_frft(source.data(), cells.data(), radii.data(), cols, rows, 4, 6);
    EXPECT_EQ(radii[0], 1.0);
    for (const cplx& cell : cells) {
      EXPECT_EQ(cell.re, 0.0);
      EXPECT_EQ(cell.im, 0.0);
    }
  }
}

TEST(Degenerate, HighpassLeavesASideOfOneUnchanged) {
  Image row(8, cplx{2.0, 1.0});
  highpass(row.data(), 8, 1);
  highpass(row.data(), 1, 8);
  for (const cplx& p : row) {
    EXPECT_EQ(p.re, 2.0);
    EXPECT_EQ(p.im, 1.0);
  }
}

TEST(LogPolarFrftDeathTest, PyramidTooLargeToAllocateEndsTheRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pyramid is asked for before the source is read.
  cplx sample{1.0, 0.0};
  cplx cell{0, 0};
  double radius = 0;
  EXPECT_EXIT(
      {
        capture_only_stdout();
        logPolar_frft(&sample, &cell, &radius, 1 << 30, 1 << 30, 1, 1);
      },
      testing::ExitedWithCode(255), "^no memoria\n$");
}

// What ties the pieces together: the correlation of two maps peaks at the
// column of the turn and at the row of the scale between the images, as the
// candidate search reads it (turning the second image by the peak's angle and
// scaling it by the peak's radius gives the first).
struct Peak {
  int row, column;
};

Peak correlation_peak(const Image& first, const Image& second, int n) {
  Map a = frft_map(first, n);
  Map b = frft_map(second, n);
  velkaro::correlacion(a.cells.data(), b.cells.data(), n / 2, n / 2);
  size_t best = 0;
  for (size_t i = 1; i < b.cells.size(); ++i) {
    if (b.cells[i].re > b.cells[best].re) best = i;
  }
  return {static_cast<int>(best) / (n / 2), static_cast<int>(best) % (n / 2)};
}

Image warped(const Image& image, int n, double scale, double angle) {
  Image result = image;
  velkaro::dristel_complex(result.data(), n, n, scale, angle);
  return result;
}

TEST(LogPolarProperty, TurnShiftsTheMapAlongTheAngleAxis) {
  const int n = 64, nangles = n / 2;
  const Image image = scene(n);
  for (int k = 0; k < nangles; ++k) {
    SCOPED_TRACE(testing::Message() << "k = " << k);
    const Peak peak = correlation_peak(warped(image, n, 1.0, k * 360.0 / nangles), image, n);
    EXPECT_EQ(peak.row, 0);
    // A real image's magnitude spectrum is symmetric about its centre: k and
    // k + nangles/2 cannot be told apart.
    EXPECT_EQ(peak.column % (nangles / 2), k % (nangles / 2));
  }
}

TEST(LogPolarProperty, ScaleShiftsTheMapAlongTheRadiusAxis) {
  const int n = 64, nangles = n / 2;
  const Image image = scene(n);
  const std::vector<double> radii = frft_map(image, n).radii;
  for (int d = 1; d <= 8; ++d) {
    SCOPED_TRACE(testing::Message() << "d = " << d);
    const Peak peak = correlation_peak(warped(image, n, radii[d], 0.0), image, n);
    EXPECT_EQ(peak.row, d);
    EXPECT_EQ(peak.column % (nangles / 2), 0);
  }
}

TEST(LogPolarProperty, TurnAndScaleTogether) {
  const int n = 64, nangles = n / 2;
  const Image image = scene(n);
  const std::vector<double> radii = frft_map(image, n).radii;
  const Peak peak = correlation_peak(warped(image, n, radii[3], 5 * 360.0 / nangles), image, n);
  EXPECT_EQ(peak.row, 3);
  EXPECT_EQ(peak.column % (nangles / 2), 5);
}

}  // namespace
