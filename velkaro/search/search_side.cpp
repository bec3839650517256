#include "search_side.h"

#include <climits>
#include <cmath>

#include "candidates.h"
#include "cube.h"
#include "decimate.h"
#include "similarity_warp.h"
#include "working_images.h"

namespace velkaro {

namespace {

// A coarse pixel's position as a full-size one (decimate.h) and back.
double to_full(double coarse, int factor) { return factor * coarse + 0.5 * (factor - 1); }
double to_coarse(double full, int factor) { return (full - 0.5 * (factor - 1)) / factor; }

// The shift rounded to a whole pixel, as the Result block holds it.
int whole_shift(double shift) {
  const double rounded = std::round(shift);
  if (!(rounded > INT_MIN && rounded < INT_MAX)) return 0;  // no image is that large
  return static_cast<int>(rounded);
}

}  // namespace

int search_decimation(int search_side) { return decimation_factor(working_side(), search_side); }

Trial at_full_resolution(const Trial& coarse, int factor) {
  if (factor <= 1 || coarse.candidate < 0) return coarse;
  // The search lays the target pasted into the reference's size, so both
  // images of either grid have the reference's extent.
  const int32_t rows = V;
  const int32_t cols = H;
  const int32_t coarse_rows = decimated_extent(rows, factor);
  const int32_t coarse_cols = decimated_extent(cols, factor);
  const WarpFrame coarse_frame = warp_frame(coarse_rows, coarse_cols, coarse_rows, coarse_cols);
  const WarpFrame full_frame = warp_frame(rows, cols, rows, cols);
  const double angle = wrapped_angle(coarse.angle);
  const SimilarityMap map = similarity_map(
      coarse_frame, Similarity{coarse.scale, angle, static_cast<double>(coarse.DY), static_cast<double>(coarse.DX)});
  // The map of the reference's centre, in full-size pixels, fixes the shift:
  // the full-size map of this scale and angle without a shift, and the shift
  // that carries the centre there, the turn solved backwards (as
  // similarity_through does, with the angle kept as it is, so that its
  // quadrant offsets are those the assembly applies).
  const double centre_y = (rows - 1) / 2.0;
  const double centre_x = (cols - 1) / 2.0;
  const double y = to_coarse(centre_y, factor);
  const double x = to_coarse(centre_x, factor);
  const SimilarityMap unshifted = similarity_map(full_frame, Similarity{coarse.scale, angle, 0.0, 0.0});
  const double a = (to_full(map.row(y, x), factor) - unshifted.row(centre_y, centre_x)) / coarse.scale;
  const double b = (to_full(map.col(y, x), factor) - unshifted.col(centre_y, centre_x)) / coarse.scale;
  const Similarity full{coarse.scale, angle, a * unshifted.cos_t + b * unshifted.sin_t,
                        -a * unshifted.sin_t + b * unshifted.cos_t};
  Trial trial = coarse;
  trial.DY = whole_shift(full.dy);
  trial.DX = whole_shift(full.dx);
  return trial;
}

std::vector<Trial> at_full_resolution(const std::vector<Trial>& coarse, int factor) {
  std::vector<Trial> trials;
  trials.reserve(coarse.size());
  for (const Trial& trial : coarse) trials.push_back(at_full_resolution(trial, factor));
  return trials;
}

RefineOptions coarse_to_fine(RefineOptions options, int factor) {
  for (int f = factor; f > 1; f /= 2) ++options.levels;
  if (factor > 1) options.max_centre_shift *= factor;
  return options;
}

}  // namespace velkaro
