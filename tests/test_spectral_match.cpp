// The refinement's images across band sets: the linear solver, and the
// reference's band-group means combined into the image that predicts the target.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <tuple>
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

// A reference of 16 bands, each band its own pattern defined on the whole
// plane, and the combination of its band-group means (pairs of bands) that no band
// mean has: group 1 up, group 5 down, and an offset.
constexpr int32_t kRows = 40, kCols = 36, kBands = 16;

int32_t pattern_band(int32_t b, int64_t y, int64_t x) {
  const double row = static_cast<double>(y), col = static_cast<double>(x);
  return 1000 + static_cast<int32_t>(400 * std::sin(0.13 * (b + 1) * row + 0.07 * b * col) +
                                     300 * std::cos(0.05 * col * (b % 5 + 1)));
}

double combined_groups(int64_t y, int64_t x) {
  const double group1 = (pattern_band(2, y, x) + pattern_band(3, y, x)) / 2.0;
  const double group5 = (pattern_band(10, y, x) + pattern_band(11, y, x)) / 2.0;
  return 3 * group1 - 2 * group5 + 50;
}

velkaro::ImportedCube pattern_reference() {
  const int64_t pixels = int64_t{kRows} * kCols;
  int32_t* reference = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * pixels * kBands));
  for (int32_t b = 0; b < kBands; ++b) {
    for (int64_t p = 0; p < pixels; ++p) reference[b * pixels + p] = pattern_band(b, p / kCols, p % kCols);
  }
  return velkaro::ImportedCube(reference, kRows, kCols, kBands);
}

// A one-band target of the reference's frame: the combination, moved so
// that the shifts DY = dy, DX = dx register it.
velkaro::ImportedCube combined_target(int64_t dy, int64_t dx) {
  const int64_t pixels = int64_t{kRows} * kCols;
  int32_t* target = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * pixels));
  for (int64_t p = 0; p < pixels; ++p) {
    target[p] = static_cast<int32_t>(combined_groups(p / kCols - dy, p % kCols - dx));
  }
  return velkaro::ImportedCube(target, kRows, kCols, 1);
}

// The matched image is the target's combination, and the plain mean of the
// reference is not.
TEST(SpectralMatch, TheMatchedImageIsTheTargetsCombinationOfBandGroups) {
  const velkaro::ImportedCube target_cube = combined_target(0, 0);
  const velkaro::RefineImages groups = velkaro::band_group_images(pattern_reference(), target_cube);
  ASSERT_EQ(groups.reference.size(), 9u);
  const velkaro::RefineImages matched = velkaro::matched_refinement_images(groups, velkaro::Similarity{});
  ASSERT_EQ(matched.reference.size(), 1u);
  double worst = 0.0;
  for (size_t p = 0; p < matched.reference[0].samples.size(); ++p) {
    worst = std::max(worst, std::fabs(matched.reference[0].samples[p] - target_cube.samples()[p]));
  }
  // The target's samples were truncated to whole numbers.
  EXPECT_LT(worst, 1.0);
  EXPECT_EQ(matched.target[0].samples, groups.target[0].samples);
}

velkaro::Trial shift_trial(int dy, int dx, double peak) {
  velkaro::Trial trial;
  trial.peak = peak;
  trial.scale = 1.0;
  trial.DY = dy;
  trial.DX = dx;
  trial.candidate = 0;
  return trial;
}

// A target that the shifts (3, -2) register: the reference's band groups predict it only where
// the true shift lays them, so that trial fits best, though the verification
// put a wrong one first; the refinement from the matched images ends on it.
TEST(SpectralMatch, TheTrialThatLetsTheSpectrumPredictTheTargetIsRefined) {
  constexpr int kDy = 3, kDx = -2;
  const velkaro::RefineImages groups = velkaro::band_group_images(pattern_reference(), combined_target(kDy, kDx));
  const std::vector<velkaro::Trial> trials = {shift_trial(-4, 5, 2.0), shift_trial(0, 0, 1.5),
                                              shift_trial(kDy, kDx, 1.0)};
  // Smooth patterns let eight groups mimic a shifted target partly, never wholly.
  const double true_fit = velkaro::spectral_fit(groups, velkaro::grid_answer(trials[2]));
  EXPECT_GT(true_fit, 0.9999);
  EXPECT_LT(velkaro::spectral_fit(groups, velkaro::grid_answer(trials[0])), true_fit - 0.05);
  EXPECT_LT(velkaro::spectral_fit(groups, velkaro::grid_answer(trials[1])), true_fit - 0.05);
  EXPECT_EQ(velkaro::best_fitting_trial(groups, trials), 2u);
  const velkaro::RefinedAnswer refined = velkaro::refine_across_band_sets(groups, trials);
  ASSERT_FALSE(refined.fallback);
  EXPECT_NEAR(refined.similarity.dy, kDy, 0.05);
  EXPECT_NEAR(refined.similarity.dx, kDx, 0.05);
  EXPECT_NEAR(refined.similarity.scale, 1.0, 1e-3);
}

// The Result trial across band sets: the trial whose answer the spectrum
// predicts, though two trials peak higher; between answers that fit alike
// the higher peak; where no trial lays enough pixels for a fit, the strongest.
TEST(SpectralMatch, TheResultTrialIsTheOneThatTheSpectrumPredicts) {
  constexpr int kDy = 3, kDx = -2;
  const velkaro::RefineImages groups = velkaro::band_group_images(pattern_reference(), combined_target(kDy, kDx));
  EXPECT_EQ(velkaro::fit_sampling_stride(groups), 1);
  const std::vector<velkaro::Trial> trials = {shift_trial(-4, 5, 2.0), shift_trial(0, 0, 1.5),
                                              shift_trial(kDy, kDx, 1.0), shift_trial(kDy, kDx, 1.2)};
  EXPECT_EQ(velkaro::best_matching_trial(groups, trials), 3u);
  EXPECT_EQ(velkaro::best_matching_trial(groups, {trials[0], trials[1], trials[2]}), 2u);
  // Shifts beyond the frame leave no pixel in common.
  EXPECT_EQ(velkaro::best_matching_trial(groups, {shift_trial(60, 0, 3.0), shift_trial(0, 60, 2.0)}), 0u);
  const std::vector<velkaro::Trial> first = velkaro::with_trial_at(trials, 2, 0);
  ASSERT_EQ(first.size(), trials.size());
  EXPECT_EQ(first[0].DY, kDy);
  EXPECT_EQ(first[0].peak, 1.0);
  EXPECT_EQ(first[1].peak, 2.0);
  EXPECT_EQ(first[2].peak, 1.5);
  EXPECT_EQ(first[3].peak, 1.2);
}

TEST(SpectralMatch, TheFitOfALargeReferenceReadsAboutOneHundredAndTwentyEightRowsAndColumns) {
  velkaro::RefineImages images;
  images.reference.resize(1);
  for (const auto& [rows, cols, stride] : {std::tuple<int32_t, int32_t, int64_t>{128, 40, 1}, {129, 20, 2},
                                           {95, 512, 4}, {1000, 1000, 8}}) {
    images.reference[0].rows = rows;
    images.reference[0].cols = cols;
    EXPECT_EQ(velkaro::fit_sampling_stride(images), stride) << rows << " x " << cols;
  }
}

}  // namespace
