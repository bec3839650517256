// The refinement's images across band sets: the linear solver, and the
// reference's part means combined into the image that predicts the target.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "imported_cube.h"
#include "spectral_match.h"

namespace {

TEST(SpectralMatch, SolvesASystemThatNeedsPivoting) {
  // The first pivot is zero: only a row exchange solves it.
  std::vector<double> a = {0, 2, 1, 1, 1, 1, 4, -1, 3};
  const std::vector<double> x = {1.5, -2, 0.25};
  std::vector<double> b(3, 0.0);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) b[i] += a[i * 3 + j] * x[j];
  ASSERT_TRUE(velkaro::solve_linear_system(a.data(), b.data(), 3));
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(b[i], x[i], 1e-12) << i;
}

TEST(SpectralMatch, RefusesDependentColumns) {
  std::vector<double> a = {1, 2, 2, 4};
  std::vector<double> b = {1, 2};
  EXPECT_FALSE(velkaro::solve_linear_system(a.data(), b.data(), 2));
}

// A reference of 16 bands, each band its own pattern, and a target of the
// same frame (the identity transform) whose one band is a combination of the
// reference's part means: the matched image is that band, and the plain
// mean of the reference is not.
TEST(SpectralMatch, TheMatchedImageIsTheTargetsCombinationOfParts) {
  constexpr int32_t rows = 40, cols = 36, bands = 16;
  const int64_t pixels = int64_t{rows} * cols;
  int32_t* reference = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * pixels * bands));
  int32_t* target = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * pixels));
  std::vector<double> part(8 * pixels, 0.0);
  for (int32_t b = 0; b < bands; ++b) {
    for (int64_t p = 0; p < pixels; ++p) {
      const double y = static_cast<double>(p / cols), x = static_cast<double>(p % cols);
      reference[b * pixels + p] = 1000 + static_cast<int32_t>(400 * std::sin(0.13 * (b + 1) * y + 0.07 * b * x) +
                                                              300 * std::cos(0.05 * x * (b % 5 + 1)));
      part[(b / 2) * pixels + p] += reference[b * pixels + p] / 2.0;
    }
  }
  // Weights that no band mean has: part 1 up, part 5 down, and an offset.
  for (int64_t p = 0; p < pixels; ++p) target[p] = static_cast<int32_t>(3 * part[pixels + p] - 2 * part[5 * pixels + p] + 50);
  const velkaro::ImportedCube reference_cube(reference, rows, cols, bands);
  const velkaro::ImportedCube target_cube(target, rows, cols, 1);
  const velkaro::RefineImages parts = velkaro::spectral_part_images(reference_cube, target_cube);
  ASSERT_EQ(parts.reference.size(), 9u);
  const velkaro::RefineImages matched = velkaro::matched_refinement_images(parts, velkaro::Similarity{});
  ASSERT_EQ(matched.reference.size(), 1u);
  double worst = 0.0;
  for (int64_t p = 0; p < pixels; ++p) {
    worst = std::max(worst, std::fabs(matched.reference[0].samples[p] - target[p]));
  }
  // The target's samples were truncated to whole numbers.
  EXPECT_LT(worst, 1.0);
  EXPECT_EQ(matched.target[0].samples, parts.target[0].samples);
}

}  // namespace
