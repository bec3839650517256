#include "spectral_match.h"

#include <algorithm>
#include <cstddef>
#include <cmath>
#include <new>
#include <utility>
#include <vector>

#include "candidates.h"
#include "failure.h"
#include "similarity_warp.h"

namespace velkaro {

namespace {

// Below this many pixels in common the fit is not trusted.
constexpr int64_t kLeastFittedPixels = 64;

// Target band mean at the nearest sample of the reference pixel's mapped
// position; false where that is outside the target or holds no data.
bool target_value(const RefineImage& target, const SimilarityMap& map, int64_t y, int64_t x, double& value) {
  const double row = std::floor(map.row(static_cast<double>(y), static_cast<double>(x)) + 0.5);
  const double col = std::floor(map.col(static_cast<double>(y), static_cast<double>(x)) + 0.5);
  if (!(row >= 0.0 && col >= 0.0 && row < target.rows && col < target.cols)) return false;
  const int64_t index = static_cast<int64_t>(row) * target.cols + static_cast<int64_t>(col);
  if (!target.valid.empty() && target.valid[index] == 0) return false;
  value = target.samples[index];
  return true;
}

// Calls `visit(index, value)` for each valid reference pixel, in pixel
// order, whose mapped position holds a target value; gives their count. Only
// every `stride`-th row and column is read.
template <typename Visit>
int64_t for_each_common_pixel(const RefineImages& groups, const SimilarityMap& map, int64_t stride, Visit visit) {
  const RefineImage& all = groups.reference[0];
  int64_t common = 0;
  for (int64_t y = 0; y < all.rows; y += stride) {
    for (int64_t x = 0; x < all.cols; x += stride) {
      const int64_t index = y * all.cols + x;
      double value = 0.0;
      if (all.valid[index] == 0 || !target_value(groups.target[0], map, y, x, value)) continue;
      visit(index, value);
      ++common;
    }
  }
  return common;
}

// The groups' weights (then the constant) of the least-squares prediction of
// the target's values, over the pixels both hold; empty when it cannot be told.
std::vector<double> fitted_weights(const RefineImages& groups, const SimilarityMap& map, int64_t stride = 1) {
  const int n = static_cast<int>(groups.reference.size());  // the groups, then the constant
  std::vector<double> normal(static_cast<size_t>(n) * n, 0.0);
  std::vector<double> right(n, 0.0);
  std::vector<double> feature(n, 1.0);
  const int64_t fitted = for_each_common_pixel(groups, map, stride, [&](int64_t index, double value) {
    for (int k = 1; k < n; ++k) feature[k - 1] = groups.reference[k].samples[index];
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) normal[i * n + j] += feature[i] * feature[j];
      right[i] += feature[i] * value;
    }
  });
  if (fitted < kLeastFittedPixels || !solve_linear_system(normal.data(), right.data(), n)) return {};
  return right;
}

// The prediction of the target at reference pixel `index` by `weights` (the
// groups', then the constant).
double predicted_value(const RefineImages& groups, const std::vector<double>& weights, size_t index) {
  const size_t count = groups.reference.size();
  double value = weights[count - 1];
  for (size_t k = 1; k < count; ++k) value += weights[k - 1] * groups.reference[k].samples[index];
  return value;
}

// The correlation between the target's values and their prediction by
// `weights` over the pixels both hold, summed in pixel order; -1 when it
// cannot be told.
double prediction_correlation(const RefineImages& groups, const SimilarityMap& map,
                              const std::vector<double>& weights, int64_t stride) {
  double sum_p = 0.0, sum_t = 0.0, sum_pp = 0.0, sum_tt = 0.0, sum_pt = 0.0;
  const int64_t fitted = for_each_common_pixel(groups, map, stride, [&](int64_t index, double value) {
    const double predicted = predicted_value(groups, weights, static_cast<size_t>(index));
    sum_p += predicted;
    sum_t += value;
    sum_pp += predicted * predicted;
    sum_tt += value * value;
    sum_pt += predicted * value;
  });
  if (fitted < kLeastFittedPixels) return -1.0;
  const double n = static_cast<double>(fitted);
  const double spread = (sum_pp - sum_p * sum_p / n) * (sum_tt - sum_t * sum_t / n);
  return spread > 0.0 ? (sum_pt - sum_p * sum_t / n) / std::sqrt(spread) : -1.0;
}

}  // namespace

double spectral_fit(const RefineImages& groups, const Similarity& answer, int64_t stride) {
  const RefineImage& all = groups.reference[0];
  const WarpFrame frame = warp_frame(all.rows, all.cols, groups.target[0].rows, groups.target[0].cols);
  const SimilarityMap map = similarity_map(frame, answer);
  const std::vector<double> weights = fitted_weights(groups, map, stride);
  return weights.empty() ? -1.0 : prediction_correlation(groups, map, weights, stride);
}

int64_t fit_sampling_stride(const RefineImages& groups) {
  const RefineImage& all = groups.reference[0];
  const int64_t side = std::max<int64_t>(all.rows, all.cols);
  return std::max<int64_t>(1, (side + kFitSampledSide - 1) / kFitSampledSide);
}

size_t best_matching_trial(const RefineImages& groups, const std::vector<Trial>& trials) {
  const int64_t stride = fit_sampling_stride(groups);
  size_t best = 0;
  double best_score = 0.0;
  for (size_t t = 0; t < trials.size(); ++t) {
    const double score = spectral_fit(groups, grid_answer(trials[t]), stride) +
                         kPeakWeight * trials[t].peak / trials.front().peak;
    if (t == 0 || score > best_score) {
      best_score = score;
      best = t;
    }
  }
  return best;
}

std::vector<Trial> with_trial_at(const std::vector<Trial>& trials, size_t t, size_t position) {
  std::vector<Trial> ordered = trials;
  ordered.erase(ordered.begin() + static_cast<std::ptrdiff_t>(t));
  ordered.insert(ordered.begin() + static_cast<std::ptrdiff_t>(position), trials[t]);
  return ordered;
}

size_t best_fitting_trial(const RefineImages& groups, const std::vector<Trial>& trials) {
  size_t best = 0;
  double best_fit = -1.0;
  for (size_t t = 0; t < trials.size() && static_cast<int>(t) < kFurtherTrials; ++t) {
    const double fit = spectral_fit(groups, grid_answer(trials[t]));
    if (fit > best_fit) {
      best_fit = fit;
      best = t;
    }
  }
  return best;
}

bool solve_linear_system(double* a, double* b, int n) {
  double largest = 0.0;
  for (int i = 0; i < n * n; ++i) largest = std::max(largest, std::fabs(a[i]));
  for (int c = 0; c < n; ++c) {
    int pivot = c;
    for (int r = c + 1; r < n; ++r) {
      if (std::fabs(a[r * n + c]) > std::fabs(a[pivot * n + c])) pivot = r;
    }
    // A pivot at rounding level of the matrix: the columns are not independent.
    if (!(std::fabs(a[pivot * n + c]) > largest * 1e-12)) return false;
    if (pivot != c) {
      for (int j = 0; j < n; ++j) std::swap(a[c * n + j], a[pivot * n + j]);
      std::swap(b[c], b[pivot]);
    }
    for (int r = c + 1; r < n; ++r) {
      const double factor = a[r * n + c] / a[c * n + c];
      for (int j = c; j < n; ++j) a[r * n + j] -= factor * a[c * n + j];
      b[r] -= factor * b[c];
    }
  }
  for (int c = n - 1; c >= 0; --c) {
    for (int j = c + 1; j < n; ++j) b[c] -= a[c * n + j] * b[j];
    b[c] /= a[c * n + c];
  }
  return true;
}

namespace {

// The mean of the bands `indices` of a BV cube as an image, its pixels marked
// valid where any of those bands differs from 0, as band_mean_image does for
// a run of bands.
RefineImage mean_of_bands(const ImportedCube& cube, const int32_t* indices, int64_t count) {
  RefineImage image;
  image.rows = cube.rows();
  image.cols = cube.cols();
  const int64_t pixels = static_cast<int64_t>(image.rows) * image.cols;
  try {
    image.samples.assign(static_cast<size_t>(pixels), 0.0);
    image.valid.assign(static_cast<size_t>(pixels), 0);
  } catch (const std::bad_alloc&) {
    fail_stderr(kStatusFatal, "velkaro: not enough memory to refine the transformation\n");
  }
  for (int64_t i = 0; i < count; ++i) {
    const int32_t* band = cube.samples() + static_cast<int64_t>(indices[i]) * pixels;
    for (int64_t p = 0; p < pixels; ++p) {
      image.samples[p] += static_cast<double>(band[p]);
      image.valid[p] |= band[p] != 0 ? 1 : 0;
    }
  }
  for (double& v : image.samples) v /= static_cast<double>(count);
  return image;
}

// The bands of `cube` that `runs` names (every band when it is empty), 0-based.
std::vector<int32_t> chosen_bands(const ImportedCube& cube, const std::vector<BandRun>& runs) {
  if (!runs.empty()) return band_indices(runs);
  std::vector<int32_t> all(static_cast<size_t>(cube.bands()));
  for (int32_t b = 0; b < cube.bands(); ++b) all[b] = b;
  return all;
}

// Whether `candidate` is accepted and scores above `best` (or `best` is not accepted).
bool better_answer(const RefinedAnswer& candidate, const RefinedAnswer& best) {
  return !candidate.fallback && (best.fallback || candidate.score > best.score);
}

}  // namespace

RefineImages band_group_images(const ImportedCube& reference, const ImportedCube& target,
                                  const std::vector<BandRun>& reference_bands,
                                  const std::vector<BandRun>& target_bands) {
  RefineImages images;
  const std::vector<int32_t> chosen = chosen_bands(reference, reference_bands);
  const int64_t bands = static_cast<int64_t>(chosen.size());
  const int64_t groups = std::min<int64_t>(kBandGroups, bands);
  images.reference.push_back(mean_of_bands(reference, chosen.data(), bands));
  for (int64_t k = 0; k < groups; ++k) {
    const int64_t first = bands * k / groups;
    const int64_t end = bands * (k + 1) / groups;
    images.reference.push_back(mean_of_bands(reference, chosen.data() + first, end - first));
  }
  const std::vector<int32_t> target_chosen = chosen_bands(target, target_bands);
  images.target.push_back(mean_of_bands(target, target_chosen.data(), static_cast<int64_t>(target_chosen.size())));
  return images;
}

RefineImages matched_refinement_images(const RefineImages& groups, const Similarity& answer) {
  const RefineImage& all = groups.reference[0];
  const WarpFrame frame = warp_frame(all.rows, all.cols, groups.target[0].rows, groups.target[0].cols);
  const std::vector<double> weights = fitted_weights(groups, similarity_map(frame, answer));
  RefineImage image = all;
  if (!weights.empty()) {
    for (size_t i = 0; i < image.samples.size(); ++i) image.samples[i] = predicted_value(groups, weights, i);
  }
  RefineImages matched;
  matched.reference.push_back(std::move(image));
  matched.target.push_back(groups.target[0]);
  return matched;
}

Similarity grid_answer(const Trial& trial) {
  return Similarity{trial.scale, wrapped_angle(trial.angle), static_cast<double>(trial.DY),
                    static_cast<double>(trial.DX)};
}

namespace {

// The images matched under `start`, refined from `trials`, then matched again
// under that refined answer and refined once more; the better of the two, the
// first among equal ones, or the first when it is not accepted.
RefinedAnswer refine_matched(const RefineImages& groups, const Similarity& start, const std::vector<Trial>& trials,
                             int search_factor) {
  const RefinedAnswer first = refine_trials(matched_refinement_images(groups, start), trials, search_factor);
  if (first.fallback) return first;
  const RefinedAnswer second =
      refine_trials(matched_refinement_images(groups, first.similarity), trials, search_factor);
  return better_answer(second, first) ? second : first;
}

}  // namespace

RefinedAnswer refine_across_band_sets(const RefineImages& groups, const std::vector<Trial>& trials,
                                      int search_factor) {
  RefineImages means;
  means.reference.push_back(groups.reference[0]);
  means.target.push_back(groups.target[0]);
  RefinedAnswer best = refine_trials(means, trials, search_factor);
  if (trials.empty()) return best;
  const RefinedAnswer grid = refine_matched(groups, grid_answer(trials.front()), trials, search_factor);
  if (better_answer(grid, best)) best = grid;
  const size_t fitting = best_fitting_trial(groups, trials);
  if (fitting == 0) return best;
  const RefinedAnswer fitted =
      refine_matched(groups, grid_answer(trials[fitting]), with_trial_at(trials, fitting, 1), search_factor);
  return better_answer(fitted, best) ? fitted : best;
}

}  // namespace velkaro
