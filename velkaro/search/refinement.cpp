#include "refinement.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "candidates.h"
#include "search_side.h"
#include "warp_geometry.h"

namespace velkaro {

namespace {

// A trial's answer as the Result block tells it, the angle below 360.
Similarity grid_similarity(const Trial& trial) {
  return Similarity{trial.scale, wrapped_angle(trial.angle), static_cast<double>(trial.DY),
                    static_cast<double>(trial.DX)};
}

// `value` as printed with `decimals` decimals, read back.
double as_printed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return std::strtod(text, nullptr);
}

// The same map with the scale and angle as the block prints them, its shifts
// recomputed for them so that the printed values reproduce the map. The
// Result block's warp moves its origin by a pixel where the angle crosses a
// multiple of 90 degrees (its quadrant offsets), so an angle printed as 45.0000
// for 44.99996 would otherwise stand for a map a whole pixel away.
Similarity as_printed_similarity(const RefineImages& images, const Similarity& refined) {
  const RefineImage& reference = images.reference[0];
  const RefineImage& target = images.target[0];
  const WarpFrame frame = warp_frame(reference.rows, reference.cols, target.rows, target.cols);
  const SimilarityMap map = similarity_map(frame, refined);
  const double centre_y = (reference.rows - 1) / 2.0;
  const double centre_x = (reference.cols - 1) / 2.0;
  const double angle = as_printed(refined.angle, kRefinedAngleDecimals);
  return similarity_through(frame, as_printed(refined.scale, kRefinedScaleDecimals),
                            angle * warp_detail::kPi / 180.0, centre_y, centre_x, map.row(centre_y, centre_x),
                            map.col(centre_y, centre_x));
}

// A cube's band mean read in the type it is held in.
RefineImage band_mean_of_cube(const ImportedCube& cube) {
  const PixelView view = cube.view();
  return with_sample_type(view.type, [&](auto sample) {
    const auto* samples = static_cast<const decltype(sample)*>(view.data);
    return band_mean_image(samples, cube.rows(), cube.cols(), 0, cube.bands());
  });
}

}  // namespace

RefineImages refinement_images(const ImportedCube& reference, const ImportedCube& target) {
  RefineImages images;
  images.reference.push_back(band_mean_of_cube(reference));
  images.target.push_back(band_mean_of_cube(target));
  return images;
}

namespace {

void leave_out(RefineImage& image, const std::vector<uint8_t>* no_data) {
  const size_t pixels = static_cast<size_t>(image.rows) * static_cast<size_t>(image.cols);
  if (no_data == nullptr || no_data->size() != pixels) return;
  if (image.valid.empty()) image.valid.assign(pixels, 1);
  for (size_t i = 0; i < pixels; ++i) {
    if ((*no_data)[i] != 0) image.valid[i] = 0;
  }
}

}  // namespace

void leave_out_no_data(RefineImages& images, const std::vector<uint8_t>* reference_no_data,
                       const std::vector<uint8_t>* target_no_data) {
  // The first pair's marks stand for all.
  if (!images.reference.empty()) leave_out(images.reference.front(), reference_no_data);
  if (!images.target.empty()) leave_out(images.target.front(), target_no_data);
}

RefinedAnswer refine_trials(const RefineImages& images, const std::vector<Trial>& trials, int search_factor) {
  RefinedAnswer answer;
  answer.fallback = true;
  answer.grid_kept = true;
  if (trials.empty()) return answer;
  const Similarity grid = grid_similarity(trials[0]);
  Similarity best;
  double grid_score = -1.0;
  // The further trials are many and mostly wrong: each stops after the
  // coarser levels unless these already correlate as well as an accepted
  // refinement must.
  const RefineOptions strongest = coarse_to_fine(RefineOptions(), search_factor);
  RefineOptions further = strongest;
  further.least_coarse_score = further.min_score;
  for (size_t t = 0; t < trials.size() && static_cast<int>(t) < kFurtherTrials; ++t) {
    const bool among_strongest = static_cast<int>(t) < kRefinedTrials;
    // Past the strongest, only until a refinement is accepted.
    if (!among_strongest && !answer.fallback) break;
    const RefineResult refined =
        refine_similarity(images, grid_similarity(trials[t]), among_strongest ? strongest : further);
    if (t == 0) answer.score = grid_score = refined.start_score;
    if (refined.accepted() && (answer.fallback || refined.score > answer.score)) {
      best = refined.similarity;
      answer.score = refined.score;
      answer.fallback = false;
    }
  }
  answer.similarity = grid;
  if (answer.fallback) return answer;
  const RefineImage& reference = images.reference[0];
  const RefineImage& target = images.target[0];
  const WarpFrame frame = warp_frame(reference.rows, reference.cols, target.rows, target.cols);
  const double distance = mean_residual(frame, grid, best);
  if (distance >= 0.0 && distance < kIndistinctPixels) {
    answer.score = grid_score;
    return answer;
  }
  answer.similarity = as_printed_similarity(images, best);
  answer.grid_kept = false;
  return answer;
}

// One line of the block, `format` taking the value; a value that rounds to
// zero is shown as 0, without the sign of a tiny negative.
void print_field(const char* label, const char* format, double value) {
  char shown[64];
  std::snprintf(shown, sizeof shown, format, value);
  char* minus = std::strchr(shown, '-');
  if (minus != nullptr && std::strspn(minus + 1, "0.") == std::strlen(minus + 1)) *minus = ' ';
  std::printf("\t%s: %s\n", label, shown);
}

// The Result block's widths with the added decimals: a scale below 10 and a
// shift within +-99 line up as its values do.
void print_refined(const RefinedAnswer& answer) {
  std::printf("Refined:\n");
  print_field("Scal", "%8.6f", answer.similarity.scale);
  print_field("Rot", "%8.4f", answer.similarity.angle);
  print_field("DY", "%6.3f", answer.similarity.dy);
  print_field("DX", "%6.3f", answer.similarity.dx);
  print_field("Score", "%7.5f", answer.score);
  if (answer.fallback) std::printf("\tFallback: grid\n");
  std::fflush(stdout);
}

}  // namespace velkaro
