#include "driver.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "assembly.h"
#include "background_writes.h"
#include "band_sets.h"
#include "cube.h"
#include "cube_file.h"
#include "early_read.h"
#include "pca.h"
#include "refinement.h"
#include "run_record.h"
#include "spectral_match.h"
#include "stage_clock.h"

namespace velkaro {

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
void assemble(ImportedCube reference, ImportedCube target, const RunPlan& plan, const Trial& best) {
  const Frame frame = save_reference_preview(kept_or_imported(std::move(reference), plan.reference.path.c_str()));
  assemble_registered_cube(frame, kept_or_imported(std::move(target), plan.target.path.c_str()), best.scale,
                           best.angle, best.DY, best.DX);
}

// Both whole cubes held from here on; reading one again leaves the
// reference's dimensions in force.
void hold_whole_cubes(ImportedCube& reference, ImportedCube& target, const RunPlan& plan) {
  const int32_t components = B;  // of the hand-off files: the reference's bands unless bands were selected
  reference = kept_or_imported(std::move(reference), plan.reference.path.c_str());
  target = kept_or_imported(std::move(target), plan.target.path.c_str());
  reference.make_dimensions_current();
  B = components;
}

// Whether the two reductions saw other band sets: different band counts, or
// a list on either side. Cubes of one band count with every band entering
// run as without options.
bool across_band_sets(const ImportedCube& reference, const ImportedCube& target, const RunPlan& plan) {
  return plan.bands_selected && (reference.bands() != target.bands() || !plan.reference.bands.empty() ||
                                 !plan.target.bands.empty());
}

// The reference's band groups and the target's band mean (spectral_match.h),
// no-data pixels left out.
RefineImages spectral_images(const ImportedCube& reference, const ImportedCube& target, const RunPlan& plan) {
  RefineImages images = band_group_images(reference, target, plan.reference.bands, plan.target.bands);
  leave_out_no_data(images, cube_no_data_mask(plan.reference.path.c_str()),
                    cube_no_data_mask(plan.target.path.c_str()));
  return images;
}

// Across band sets: every distinct verified trial, the Result trial first;
// the record holds the count of candidates verified.
std::vector<Trial> trials_across_band_sets_of_run(ReducedInputs& inputs, const RunPlan& plan,
                                                  const RefineImages& groups) {
  record_candidates(candidates_across_band_sets(plan.search));
  return trials_across_band_sets(inputs, plan.search, groups);
}

// Under --refine: the Result block, then the refinement of the strongest
// trials and its block; the assembly resamples the target with the refined
// transform, or is the default one when the grid answer stands.
void run_refined_registration(ReducedInputs& inputs, ImportedCube reference, ImportedCube target,
                              const RunPlan& plan) {
  // The refinement compares the whole cubes.
  hold_whole_cubes(reference, target, plan);
  // Other band sets: the means of the chosen bands and the reference's image
  // matched to the target's spectrum are refined, the best kept
  // (spectral_match.h). Cubes of one band count with every band entering
  // compare their band means, as without options.
  const bool band_sets = across_band_sets(reference, target, plan);
  RefineImages images;
  if (band_sets) {
    images = spectral_images(reference, target, plan);
  } else {
    images = refinement_images(reference, target);
    leave_out_no_data(images, cube_no_data_mask(plan.reference.path.c_str()),
                      cube_no_data_mask(plan.target.path.c_str()));
  }
  reference.keep_first_band_only();
  std::vector<Trial> trials = band_sets ? trials_across_band_sets_of_run(inputs, plan, images)
                                        : strongest_search_trials(inputs, plan.search);
  if (trials.size() > static_cast<size_t>(kFurtherTrials)) trials.resize(kFurtherTrials);
  const Trial best = report_result(trials.empty() ? Trial() : trials.front());
  begin_stage("refine");
  // A search averaged down hands the refinement a coarser start.
  const int factor = search_factor(plan.search);
  const RefinedAnswer refined =
      band_sets ? refine_across_band_sets(images, trials, factor) : refine_trials(images, trials, factor);
  images = RefineImages();
  print_refined(refined);
  const Similarity& answer = refined.similarity;
  record_refined(answer.scale, answer.angle, answer.dy, answer.dx, refined.score, refined.fallback,
                 refined.grid_kept);
  begin_stage("write");
  if (refined.grid_kept) {
    assemble(std::move(reference), std::move(target), plan, best);
    return;
  }
  const Frame frame = save_reference_preview(std::move(reference));
  assemble_resampled_cube(frame, std::move(target), refined.similarity);
}

// Other band sets without --refine: the Result trial is told by the
// spectrum as well (trials_across_band_sets), and the default assembly
// writes its registered cube.
void run_registration_across_band_sets(ReducedInputs& inputs, ImportedCube reference, ImportedCube target,
                                       const RunPlan& plan) {
  RefineImages images = spectral_images(reference, target, plan);
  reference.keep_first_band_only();
  const std::vector<Trial> trials = trials_across_band_sets_of_run(inputs, plan, images);
  images = RefineImages();
  const Trial best = report_result(trials.empty() ? Trial() : trials.front());
  begin_stage("write");
  assemble(std::move(reference), std::move(target), plan, best);
}

void run_registration(ReducedInputs& inputs, ImportedCube reference, ImportedCube target, const RunPlan& plan) {
  if (plan.refine) {
    run_refined_registration(inputs, std::move(reference), std::move(target), plan);
    return;
  }
  if (plan.bands_selected) {
    hold_whole_cubes(reference, target, plan);
    if (across_band_sets(reference, target, plan)) {
      run_registration_across_band_sets(inputs, std::move(reference), std::move(target), plan);
      return;
    }
  }
  // The assembly needs the reference cube for its size and band 0 only.
  reference.keep_first_band_only();
  const Trial best = report_result(search_transformation(inputs, plan.search));
  begin_stage("write");
  assemble(std::move(reference), std::move(target), plan, best);
}

// The registration once both cubes are reduced, with what the reductions
// gave: the search lays its working images from the reduced cubes in hand
// when both are held, and reads the raw files back otherwise; the assembly
// reads again only a cube that was not kept. The reference's dimensions
// must be in force; a run in which they are not stops.
void registration(const char* reference_raw, const char* target_raw, Reduction reference, Reduction target,
                  const RunPlan& plan) {
  require_reference_dimensions(reference, plan.search);
  ReducedInputs inputs{reference_raw, target_raw, std::move(reference.reduced), std::move(target.reduced)};
  run_registration(inputs, std::move(reference.cube), std::move(target.cube), plan);
}

// The reference is reduced last, so that its dimensions are in force when
// the registration reads both reduced cubes back; the registration checks
// that they are. The cubes the reductions read go on to the assembly. Both
// inputs one file: its cube, read for the target, is reduced again as the
// reference's, and the assembly reads the file again for the target.
// The reductions hand their raw files and previews to a background writer
// and give the reduced cubes to the search in hand; the reference's cube is
// read while the target is reduced, where it can be.
void register_whole_cubes(const RunPlan& plan, const char* reference_raw, const char* target_raw) {
  const char* reference_path = plan.reference.path.c_str();
  const char* target_path = plan.target.path.c_str();
  const bool one_file = std::strcmp(reference_path, target_path) == 0;
  if (!one_file) start_early_read(reference_path);
  begin_stage("reduce_target");
  Reduction target = reduce_for_registration(target_path, target_raw);
  record_input(InputRole::kTarget, target_path);
  begin_stage("reduce_reference");
  ImportedCube reference_cube = one_file ? std::move(target.cube) : take_early_read();
  // Only --refine compares the whole reference; the rest of the run needs its band 0.
  const CubeKept reference_kept = plan.refine ? CubeKept::kWhole : CubeKept::kFirstBand;
  Reduction reference =
      reduce_for_registration(reference_path, reference_raw, std::move(reference_cube), reference_kept);
  record_input(InputRole::kReference, reference_path);
  begin_stage("search");
  registration(reference_raw, target_raw, std::move(reference), std::move(target), plan);
}

// The run of chosen bands (band_sets.h): both cubes read and their choices
// checked first, both reductions into the hand-off files, with the
// reference's dimensions left in force, then the registration.
void register_band_sets(const RunPlan& plan, const char* reference_raw, const char* target_raw) {
  const char* reference_path = plan.reference.path.c_str();
  const char* target_path = plan.target.path.c_str();
  begin_stage("read_inputs");
  BandSide target = read_band_side(target_path, {"target", "--tgt-bands", plan.target.bands, "--tgt-wavelengths",
                                                 plan.target.wavelengths});
  record_input(InputRole::kTarget, target_path);
  BandSide reference = read_band_side(reference_path, {"reference", "--ref-bands", plan.reference.bands,
                                                       "--ref-wavelengths", plan.reference.wavelengths});
  record_input(InputRole::kReference, reference_path);
  // From here on, bands chosen by wavelength are the band list they amount
  // to, so that the run is the one of that list, its refinement included.
  RunPlan chosen = plan;
  if (plan.target.wavelengths.given()) {
    record_reduced_bands(InputRole::kTarget, target.bands);
    chosen.target.bands = band_runs(target.bands);
  }
  if (plan.reference.wavelengths.given()) {
    record_reduced_bands(InputRole::kReference, reference.bands);
    chosen.reference.bands = band_runs(reference.bands);
  }
  const int32_t components = components_kept(plan.cross_sensor, reference.band_count(), target.band_count());
  begin_stage("reduce_target");
  ImportedCube target_cube = reduce_band_side(std::move(target), target_path, target_raw, components);
  begin_stage("reduce_reference");
  ImportedCube reference_cube = reduce_band_side(std::move(reference), reference_path, reference_raw, components);
  // The registration reads both hand-off files against the reference's rows
  // and columns and the components they keep.
  reference_cube.make_dimensions_current();
  B = components;
  begin_stage("search");
  registration(reference_raw, target_raw, Reduction{std::move(reference_cube), ReducedCube()},
               Reduction{std::move(target_cube), ReducedCube()}, chosen);
}

}  // namespace

SearchSettings search_settings(const RunOptions& options) {
  SearchSettings settings;
  settings.candidates = options.candidates;
  settings.candidates_given = options.candidates_given;
  settings.search_side = options.search_side;
  settings.bands_selected = selects_bands(options);
  return settings;
}

RunPlan run_plan(const RunOptions& options) {
  RunPlan plan;
  plan.reference = RunSide{options.reference_path, options.reference_bands, options.reference_wavelengths};
  plan.target = RunSide{options.target_path, options.target_bands, options.target_wavelengths};
  plan.refine = options.refine;
  plan.cross_sensor = options.cross_sensor;
  plan.search = search_settings(options);
  plan.bands_selected = plan.search.bands_selected;
  return plan;
}

void drive_registration(const RunPlan& plan, const char* reference_raw, const char* target_raw) {
  if (plan.bands_selected) {
    register_band_sets(plan, reference_raw, target_raw);
  } else {
    register_whole_cubes(plan, reference_raw, target_raw);
  }
}

}  // namespace velkaro
