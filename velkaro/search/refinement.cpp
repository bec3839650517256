#include "refinement.h"

#include <cstdio>

#include "candidates.h"

namespace velkaro {

namespace {

// A trial's answer as the Result block tells it, the angle below 360.
Similarity grid_similarity(const Trial& trial) {
  return Similarity{trial.scale, wrapped_angle(trial.angle), static_cast<double>(trial.DY),
                    static_cast<double>(trial.DX)};
}

}  // namespace

RefineImages refinement_images(const ImportedCube& reference, const ImportedCube& target) {
  RefineImages images;
  images.reference.push_back(
      band_mean_image(reference.samples(), reference.rows(), reference.cols(), 0, reference.bands()));
  images.target.push_back(band_mean_image(target.samples(), target.rows(), target.cols(), 0, target.bands()));
  return images;
}

RefinedAnswer refine_trials(const RefineImages& images, const std::vector<Trial>& trials) {
  RefinedAnswer answer;
  answer.fallback = true;
  for (size_t t = 0; t < trials.size(); ++t) {
    const RefineResult refined = refine_similarity(images, grid_similarity(trials[t]));
    if (t == 0) {
      answer.similarity = grid_similarity(trials[0]);
      answer.score = refined.start_score;
    }
    if (refined.accepted() && (answer.fallback || refined.score > answer.score)) {
      answer.similarity = refined.similarity;
      answer.score = refined.score;
      answer.fallback = false;
    }
  }
  return answer;
}

// The Result block's widths with the added decimals: a scale below 10 and a
// shift within +-99 line up as its values do.
void print_refined(const RefinedAnswer& answer) {
  std::printf("Refined:\n");
  std::printf("\tScal: %8.6f\n", answer.similarity.scale);
  std::printf("\tRot: %8.4f\n", answer.similarity.angle);
  std::printf("\tDY: %6.3f\n", answer.similarity.dy);
  std::printf("\tDX: %6.3f\n", answer.similarity.dx);
  std::printf("\tScore: %7.5f\n", answer.score);
  if (answer.fallback) std::printf("\tFallback: grid\n");
  std::fflush(stdout);
}

}  // namespace velkaro
