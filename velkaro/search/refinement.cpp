#include "refinement.h"

#include <cstdio>
#include <cstring>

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
