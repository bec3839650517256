#include "search.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "candidates.h"
#include "cube.h"
#include "failure.h"
#include "parallel.h"
#include "search_side.h"
#include "spectral_match.h"
#include "verification.h"
#include "working_images.h"

namespace velkaro {

namespace {

// Status of a run in which no trial correlates at all, so that nothing can be
// told about the transformation.
constexpr int kStatusNoResult = 3;

}  // namespace

int search_factor(const SearchSettings& settings) { return search_decimation(settings.search_side); }

void require_reference_dimensions(const Reduction& reference, const SearchSettings& settings) {
  const ImportedCube& cube = reference.cube;
  const bool frame_in_force = V == cube.rows() && H == cube.cols();
  const int32_t bands = reference.reduced.held() ? reference.reduced.header.bands : cube.bands();
  if (settings.bands_selected ? !frame_in_force : !(frame_in_force && B == bands)) {
    fail_stderr(kStatusFatal, "velkaro: the reference's dimensions %dx%dx%d are not in force (%dx%dx%d)\n",
                cube.rows(), cube.cols(), bands, V, H, B);
  }
}

namespace {

// The log-polar maps are a/2 on a side and the transforms need at least two samples.
void refuse_too_small(int a) {
  if (a < 4) {
    fail_stderr(kStatusFailure,
                "velkaro: the images are too small to register: the longer side must be at least 3 samples\n");
  }
}

// A count the user asked for is honoured or refused, never cut short in
// silence; the default count is cut to the entries of a small surface.
void refuse_more_candidates_than_entries(const SearchSettings& settings, int a) {
  const int64_t entries = surface_entries(a);
  if (settings.candidates_given && settings.candidates > entries) {
    fail_stderr(kStatusFailure,
                "velkaro: --candidates %d is more than the %lld entries of the sum surface of these images "
                "(working side %d)\n",
                settings.candidates, static_cast<long long>(entries), a);
  }
}

// The working images of the reduced cubes, averaged down by `factor`, which
// are let go once laid (the background writer keeps what it still has to write).
void lay_working_images(ReducedInputs& inputs, WorkingImages& images, int factor) {
  if (inputs.reference.held() && inputs.target.held()) {
    working_images_from(inputs.reference, inputs.target, images, factor);
  } else {
    read_working_images(inputs.reference_raw_path, inputs.target_raw_path, images, factor);
  }
  inputs.reference = ReducedCube();
  inputs.target = ReducedCube();
}

// Why no trial correlates, when the working images tell: appended to the
// line that stops such a run.
std::string& why_nothing_correlates() {
  static std::string reason;
  return reason;
}

// The eight planes of a block of working images (real and imaginary parts).
bool all_zeros(const cplx* block, int a) {
  const int64_t count = int64_t{8} * a * a;
  for (int64_t i = 0; i < count; ++i) {
    if (block[i].re != 0.0 || block[i].im != 0.0) return false;
  }
  return true;
}

bool nothing_correlated(const Trial& best) { return best.candidate < 0; }
bool nothing_correlated(const std::vector<Trial>& trials) { return trials.empty() || trials.front().candidate < 0; }

// A reduced cube all of zeros (a flat band after truncation, a mask of 0 and
// 1 reduced away, an image a pixel or two wide) correlates with nothing.
struct NothingCorrelates {
  const char* reason = "";
};

NothingCorrelates why_nothing_would_correlate(const WorkingImages& images, int a) {
  const bool reference = all_zeros(images.reference, a);
  const bool target = all_zeros(images.target, a);
  if (reference && target) return {"; the reduced reference and target are all zeros"};
  if (reference) return {"; the reduced reference is all zeros"};
  if (target) return {"; the reduced target is all zeros"};
  return {};
}

// `verify(candidates, reference plane, target plane, a)` of the candidate
// search on the two reduced cubes, its trials at full resolution; the working
// images are freed before it returns. Under --search-side the search runs on
// the images averaged down, and a the working side is theirs.
template <typename Verify>
auto search_transformation(ReducedInputs& inputs, const SearchSettings& settings, int count, Verify verify) {
  const int factor = search_factor(settings);
  why_nothing_correlates().clear();
  WorkingImages images;
  lay_working_images(inputs, images, factor);
  const int a = images.side();
  refuse_too_small(a);
  refuse_more_candidates_than_entries(settings, a);
  // Told before the maps take over the planes of the later components.
  const NothingCorrelates zeros = why_nothing_would_correlate(images, a);
  const std::vector<Candidate> candidates = find_candidates_in_planes(images.reference, images.target, a, count);
  // The verification reads component 0's planes alone, and holds planes of its own.
  images.release_later_planes();
  auto verified = verify(candidates, images.reference, images.target, a);
  if (nothing_correlated(verified)) why_nothing_correlates() = zeros.reason;
  fast::release_kept_scratch_of_every_thread();
  return at_full_resolution(verified, factor);
}

// Up to `count` strongest distinct trials of a search of `candidates`
// candidates, the best first.
std::vector<Trial> strongest_search_trials(ReducedInputs& inputs, const SearchSettings& settings, int candidates,
                                           int count) {
  return search_transformation(
      inputs, settings, candidates,
      [count](const std::vector<Candidate>& list, const cplx* reference_plane, const cplx* target_plane, int a) {
        return strongest_trials(verification_trials(list, reference_plane, target_plane, a), count);
      });
}

}  // namespace

Trial search_transformation(ReducedInputs& inputs, const SearchSettings& settings) {
  return search_transformation(
      inputs, settings, settings.candidates,
      [](const std::vector<Candidate>& candidates, const cplx* reference_plane, const cplx* target_plane, int a) {
        return verify_candidates(candidates, reference_plane, target_plane, a);
      });
}

std::vector<Trial> strongest_search_trials(ReducedInputs& inputs, const SearchSettings& settings) {
  return strongest_search_trials(inputs, settings, settings.candidates, kFurtherTrials);
}

int candidates_across_band_sets(const SearchSettings& settings) {
  return settings.candidates_given ? settings.candidates : kAcrossBandSetsCandidates;
}

std::vector<Trial> trials_across_band_sets(ReducedInputs& inputs, const SearchSettings& settings,
                                           const RefineImages& groups) {
  const int candidates = candidates_across_band_sets(settings);
  const std::vector<Trial> trials = strongest_search_trials(inputs, settings, candidates, 2 * candidates);
  if (trials.empty()) return trials;
  return with_trial_at(trials, best_matching_trial(groups, trials), 0);
}

Trial result_trial(Trial best) {
  if (best.candidate < 0) {
    fail_stderr(kStatusNoResult,
                "velkaro: no trial correlates the target with the reference; no transformation can be told%s\n",
                why_nothing_correlates().c_str());
  }
  best.angle = wrapped_angle(best.angle);
  return best;
}

namespace {

ReducedInputs inputs_in_hand(Reduction& reference, Reduction& target, const SearchSettings& settings) {
  require_reference_dimensions(reference, settings);
  return ReducedInputs{nullptr, nullptr, std::move(reference.reduced), std::move(target.reduced)};
}

}  // namespace

Trial search_in_hand(Reduction& reference, Reduction& target, const SearchSettings& settings) {
  ReducedInputs inputs = inputs_in_hand(reference, target, settings);
  return result_trial(search_transformation(inputs, settings));
}

std::vector<Trial> strongest_trials_in_hand(Reduction& reference, Reduction& target, const SearchSettings& settings) {
  ReducedInputs inputs = inputs_in_hand(reference, target, settings);
  std::vector<Trial> trials = strongest_search_trials(inputs, settings);
  if (trials.size() > static_cast<size_t>(kFurtherTrials)) trials.resize(kFurtherTrials);
  result_trial(trials.empty() ? Trial() : trials.front());
  return trials;
}

std::vector<Trial> trials_across_band_sets_in_hand(Reduction& reference, Reduction& target,
                                                   const SearchSettings& settings, const RefineImages& groups) {
  ReducedInputs inputs = inputs_in_hand(reference, target, settings);
  return trials_across_band_sets(inputs, settings, groups);
}

void print_result(const Trial& best) {
  std::printf("Result:\n");
  std::printf("\tPeak: %2d\n", best.candidate);
  std::printf("\tScal: %5.3f\n", best.scale);
  std::printf("\tRot: %7.3f\n", best.angle);
  std::printf("\tDY: %2d\n", best.DY);
  std::printf("\tDX: %2d\n", best.DX);
}

}  // namespace velkaro
