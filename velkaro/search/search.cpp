#include "search.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "assembly.h"
#include "background_writes.h"
#include "candidates.h"
#include "cube.h"
#include "cube_file.h"
#include "failure.h"
#include "parallel.h"
#include "refinement.h"
#include "run_record.h"
#include "search_side.h"
#include "stage_clock.h"
#include "spectral_match.h"
#include "verification.h"
#include "working_images.h"

namespace velkaro {

namespace {

// Status of a run in which no trial correlates at all, so that nothing can be
// told about the transformation.
constexpr int kStatusNoResult = 3;

// The working images are laid out in the dimensions in force, which must be
// the reference's: the reference is reduced last. Where bands were selected
// B is the count of components the hand-off files keep, which the reading of
// the files checks.
// A reference cube that keeps its band 0 only (CubeKept::kFirstBand) was
// reduced with all its bands, which the header of its reduced cube tells.
void require_reference_dimensions(const Reduction& reference, const RunOptions& options) {
  const ImportedCube& cube = reference.cube;
  const bool frame_in_force = V == cube.rows() && H == cube.cols();
  const int32_t bands = reference.reduced.held() ? reference.reduced.header.bands : cube.bands();
  if (selects_bands(options) ? !frame_in_force : !(frame_in_force && B == bands)) {
    fail_stderr(kStatusFatal, "velkaro: the reference's dimensions %dx%dx%d are not in force (%dx%dx%d)\n",
                cube.rows(), cube.cols(), bands, V, H, B);
  }
}

// The log-polar maps are a/2 on a side and the transforms need at least two samples.
void refuse_too_small(int a) {
  if (a < 4) {
    fail_stderr(kStatusFailure,
                "velkaro: the images are too small to register: the longer side must be at least 3 samples\n");
  }
}

// A count the user asked for is honoured or refused, never cut short in
// silence; the default count is cut to the entries of a small surface.
void refuse_more_candidates_than_entries(const RunOptions& options, int a) {
  const int64_t entries = surface_entries(a);
  if (options.candidates_given && options.candidates > entries) {
    fail_stderr(kStatusFailure,
                "velkaro: --candidates %d is more than the %lld entries of the sum surface of these images "
                "(working side %d)\n",
                options.candidates, static_cast<long long>(entries), a);
  }
}

// The reduced cubes of the search: in hand, or else read back from their files.
struct ReducedInputs {
  const char* reference_raw_path;
  const char* target_raw_path;
  ReducedCube reference;
  ReducedCube target;
};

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
void note_why_nothing_correlates(const WorkingImages& images, int a) {
  const bool reference = all_zeros(images.reference, a);
  const bool target = all_zeros(images.target, a);
  if (reference && target) {
    why_nothing_correlates() = "; the reduced reference and target are all zeros";
  } else if (reference) {
    why_nothing_correlates() = "; the reduced reference is all zeros";
  } else if (target) {
    why_nothing_correlates() = "; the reduced target is all zeros";
  }
}

// `verify(candidates, reference plane, target plane, a)` of the candidate
// search on the two reduced cubes, its trials at full resolution; the working
// images are freed before it returns. Under --search-side the search runs on
// the images averaged down, and a the working side is theirs.
template <typename Verify>
auto search_transformation(ReducedInputs& inputs, const RunOptions& options, int count, Verify verify) {
  const int factor = search_decimation(options);
  why_nothing_correlates().clear();
  WorkingImages images;
  lay_working_images(inputs, images, factor);
  const int a = images.side();
  refuse_too_small(a);
  refuse_more_candidates_than_entries(options, a);
  const std::vector<Candidate> candidates = find_candidates(images.reference, images.target, a, count);
  auto verified = verify(candidates, images.reference, images.target, a);
  if (nothing_correlated(verified)) note_why_nothing_correlates(images, a);
  fast::release_kept_scratch_of_every_thread();
  return at_full_resolution(verified, factor);
}

// The best trial of the candidate search.
Trial search_transformation(ReducedInputs& inputs, const RunOptions& options) {
  return search_transformation(
      inputs, options, options.candidates,
      [](const std::vector<Candidate>& candidates, const cplx* reference_plane, const cplx* target_plane, int a) {
        return verify_candidates(candidates, reference_plane, target_plane, a);
      });
}

// Up to `count` strongest distinct trials of a search of `candidates`
// candidates, the best first.
std::vector<Trial> strongest_search_trials(ReducedInputs& inputs, const RunOptions& options, int candidates,
                                           int count) {
  return search_transformation(
      inputs, options, candidates,
      [count](const std::vector<Candidate>& list, const cplx* reference_plane, const cplx* target_plane, int a) {
        return strongest_trials(verification_trials(list, reference_plane, target_plane, a), count);
      });
}

// The strongest distinct trials of the candidate search, the best first.
std::vector<Trial> strongest_search_trials(ReducedInputs& inputs, const RunOptions& options) {
  return strongest_search_trials(inputs, options, options.candidates, kFurtherTrials);
}

// Across band sets: every distinct verified trial, the Result trial
// (best_matching_trial) first and the others strongest first. More
// candidates are verified unless the command line names a count.
std::vector<Trial> trials_across_band_sets(ReducedInputs& inputs, const RunOptions& options,
                                           const RefineImages& groups) {
  const int candidates = options.candidates_given ? options.candidates : kAcrossBandSetsCandidates;
  record_candidates(candidates);
  const std::vector<Trial> trials = strongest_search_trials(inputs, options, candidates, 2 * candidates);
  if (trials.empty()) return trials;
  return with_trial_at(trials, best_matching_trial(groups, trials), 0);
}

}  // namespace

Trial result_trial(Trial best) {
  if (best.candidate < 0) {
    fail_stderr(kStatusNoResult,
                "velkaro: no trial correlates the target with the reference; no transformation can be told%s\n",
                why_nothing_correlates().c_str());
  }
  best.angle = wrapped_angle(best.angle);
  return best;
}

Trial search_in_hand(Reduction& reference, Reduction& target, const RunOptions& options) {
  require_reference_dimensions(reference, options);
  ReducedInputs inputs{nullptr, nullptr, std::move(reference.reduced), std::move(target.reduced)};
  return result_trial(search_transformation(inputs, options));
}

std::vector<Trial> strongest_trials_in_hand(Reduction& reference, Reduction& target, const RunOptions& options) {
  require_reference_dimensions(reference, options);
  ReducedInputs inputs{nullptr, nullptr, std::move(reference.reduced), std::move(target.reduced)};
  std::vector<Trial> trials = strongest_search_trials(inputs, options);
  if (trials.size() > static_cast<size_t>(kFurtherTrials)) trials.resize(kFurtherTrials);
  result_trial(trials.empty() ? Trial() : trials.front());
  return trials;
}

std::vector<Trial> trials_across_band_sets_in_hand(Reduction& reference, Reduction& target, const RunOptions& options,
                                                   const RefineImages& groups) {
  require_reference_dimensions(reference, options);
  ReducedInputs inputs{nullptr, nullptr, std::move(reference.reduced), std::move(target.reduced)};
  return trials_across_band_sets(inputs, options, groups);
}

void print_result(const Trial& best) {
  std::printf("Result:\n");
  std::printf("\tPeak: %2d\n", best.candidate);
  std::printf("\tScal: %5.3f\n", best.scale);
  std::printf("\tRot: %7.3f\n", best.angle);
  std::printf("\tDY: %2d\n", best.DY);
  std::printf("\tDX: %2d\n", best.DX);
}

namespace {

// The result block of a search in which a trial correlated, its angle below
// 360; a search in which none did stops the run. The hand-off files written
// beside the search are complete first, or their failure ends the run.
Trial report_result(Trial best) {
  finish_background_writes();
  best = result_trial(best);
  print_result(best);
  std::fflush(stdout);
  record_result(best.candidate, best.scale, best.angle, best.DY, best.DX);
  return best;
}

// The assembly gets the cubes the reductions kept, or else reads them again
// now: the reference first, freed once its preview is written, then the target.
void assemble(ImportedCube reference, ImportedCube target, const char* reference_mat_path,
              const char* target_mat_path, const Trial& best) {
  const Frame frame = save_reference_preview(kept_or_imported(std::move(reference), reference_mat_path));
  assemble_registered_cube(frame, kept_or_imported(std::move(target), target_mat_path), best.scale, best.angle,
                           best.DY, best.DX);
}

// Both whole cubes held from here on; reading one again leaves the
// reference's dimensions in force.
void hold_whole_cubes(ImportedCube& reference, ImportedCube& target, const char* reference_mat_path,
                      const char* target_mat_path) {
  const int32_t components = B;  // of the hand-off files: the reference's bands unless bands were selected
  reference = kept_or_imported(std::move(reference), reference_mat_path);
  target = kept_or_imported(std::move(target), target_mat_path);
  reference.make_dimensions_current();
  B = components;
}

// Whether the two reductions saw other band sets: different band counts, or
// a list on either side. Cubes of one band count with every band entering
// run as without options.
bool across_band_sets(const ImportedCube& reference, const ImportedCube& target, const RunOptions& options) {
  return selects_bands(options) && (reference.bands() != target.bands() || !options.reference_bands.empty() ||
                                    !options.target_bands.empty());
}

// The reference's band groups and the target's band mean (spectral_match.h),
// no-data pixels left out.
RefineImages spectral_images(const ImportedCube& reference, const ImportedCube& target,
                             const char* reference_mat_path, const char* target_mat_path,
                             const RunOptions& options) {
  RefineImages images = band_group_images(reference, target, options.reference_bands, options.target_bands);
  leave_out_no_data(images, cube_no_data_mask(reference_mat_path), cube_no_data_mask(target_mat_path));
  return images;
}

// Under --refine: the Result block, then the refinement of the strongest
// trials and its block; the assembly resamples the target with the refined
// transform, or is the default one when the grid answer stands.
void run_refined_registration(ReducedInputs& inputs, const char* reference_mat_path, const char* target_mat_path,
                              ImportedCube reference, ImportedCube target, const RunOptions& options) {
  // The refinement compares the whole cubes.
  hold_whole_cubes(reference, target, reference_mat_path, target_mat_path);
  // Other band sets: the means of the chosen bands and the reference's image
  // matched to the target's spectrum are refined, the best kept
  // (spectral_match.h). Cubes of one band count with every band entering
  // compare their band means, as without options.
  const bool band_sets = across_band_sets(reference, target, options);
  RefineImages images;
  if (band_sets) {
    images = spectral_images(reference, target, reference_mat_path, target_mat_path, options);
  } else {
    images = refinement_images(reference, target);
    leave_out_no_data(images, cube_no_data_mask(reference_mat_path), cube_no_data_mask(target_mat_path));
  }
  reference.keep_first_band_only();
  std::vector<Trial> trials =
      band_sets ? trials_across_band_sets(inputs, options, images) : strongest_search_trials(inputs, options);
  if (trials.size() > static_cast<size_t>(kFurtherTrials)) trials.resize(kFurtherTrials);
  const Trial best = report_result(trials.empty() ? Trial() : trials.front());
  begin_stage("refine");
  // A search averaged down hands the refinement a coarser start.
  const int factor = search_decimation(options);
  const RefinedAnswer refined =
      band_sets ? refine_across_band_sets(images, trials, factor) : refine_trials(images, trials, factor);
  images = RefineImages();
  print_refined(refined);
  const Similarity& answer = refined.similarity;
  record_refined(answer.scale, answer.angle, answer.dy, answer.dx, refined.score, refined.fallback,
                 refined.grid_kept);
  begin_stage("write");
  if (refined.grid_kept) {
    assemble(std::move(reference), std::move(target), reference_mat_path, target_mat_path, best);
    return;
  }
  const Frame frame = save_reference_preview(std::move(reference));
  assemble_resampled_cube(frame, std::move(target), refined.similarity);
}

// Other band sets without --refine: the Result trial is told by the
// spectrum as well (trials_across_band_sets), and the default assembly
// writes its registered cube.
void run_registration_across_band_sets(ReducedInputs& inputs, const char* reference_mat_path,
                                       const char* target_mat_path, ImportedCube reference, ImportedCube target,
                                       const RunOptions& options) {
  RefineImages images = spectral_images(reference, target, reference_mat_path, target_mat_path, options);
  reference.keep_first_band_only();
  const std::vector<Trial> trials = trials_across_band_sets(inputs, options, images);
  images = RefineImages();
  const Trial best = report_result(trials.empty() ? Trial() : trials.front());
  begin_stage("write");
  assemble(std::move(reference), std::move(target), reference_mat_path, target_mat_path, best);
}

void run_registration(ReducedInputs& inputs, const char* reference_mat_path, const char* target_mat_path,
                      ImportedCube reference, ImportedCube target, const RunOptions& options) {
  if (options.refine) {
    run_refined_registration(inputs, reference_mat_path, target_mat_path, std::move(reference), std::move(target),
                             options);
    return;
  }
  if (selects_bands(options)) {
    hold_whole_cubes(reference, target, reference_mat_path, target_mat_path);
    if (across_band_sets(reference, target, options)) {
      run_registration_across_band_sets(inputs, reference_mat_path, target_mat_path, std::move(reference),
                                        std::move(target), options);
      return;
    }
  }
  // The assembly needs the reference cube for its size and band 0 only.
  reference.keep_first_band_only();
  const Trial best = report_result(search_transformation(inputs, options));
  begin_stage("write");
  assemble(std::move(reference), std::move(target), reference_mat_path, target_mat_path, best);
}

}  // namespace

void registration(const char* reference_raw_path, const char* target_raw_path, const char* reference_mat_path,
                  const char* target_mat_path) {
  ReducedInputs inputs{reference_raw_path, target_raw_path, ReducedCube(), ReducedCube()};
  run_registration(inputs, reference_mat_path, target_mat_path, ImportedCube(), ImportedCube(), RunOptions());
}

void registration(const char* reference_raw_path, const char* target_raw_path, const char* reference_mat_path,
                  const char* target_mat_path, ImportedCube reference, ImportedCube target,
                  const RunOptions& options) {
  registration(reference_raw_path, target_raw_path, reference_mat_path, target_mat_path,
               Reduction{std::move(reference), ReducedCube()}, Reduction{std::move(target), ReducedCube()}, options);
}

void registration(const char* reference_raw_path, const char* target_raw_path, const char* reference_mat_path,
                  const char* target_mat_path, Reduction reference, Reduction target, const RunOptions& options) {
  require_reference_dimensions(reference, options);
  ReducedInputs inputs{reference_raw_path, target_raw_path, std::move(reference.reduced), std::move(target.reduced)};
  run_registration(inputs, reference_mat_path, target_mat_path, std::move(reference.cube), std::move(target.cube),
                   options);
}

}  // namespace velkaro
