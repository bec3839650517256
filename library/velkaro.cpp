// The library's entry: the registration of two cubes in memory, driven
// stage by stage as the program's run drives them, without its files,
// previews, record or printing.
#include "velkaro/velkaro.hpp"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "affine.h"
#include "assembly.h"
#include "band_sets.h"
#include "cube.h"
#include "cube_conversion.h"
#include "driver.h"
#include "failure.h"
#include "memory_budget.h"
#include "options.h"
#include "pca.h"
#include "progress.h"
#include "refinement.h"
#include "search.h"
#include "similarity_warp.h"
#include "spectral_match.h"

namespace velkaro {

namespace {

// One call at a time: the sizes of the cube at work are process-wide (H, V, B).
std::mutex& call_mutex() {
  static std::mutex mutex;
  return mutex;
}

// What a call holds for its duration: the lock, failures thrown, no progress shown.
class LibraryCall {
 public:
  LibraryCall() : lock_(call_mutex()) { silence_progress(true); }
  ~LibraryCall() { silence_progress(false); }

 private:
  std::lock_guard<std::mutex> lock_;
  ThrowFailures failures_throw_;
  TellNoticesTo notices_{&library_warning};
};

// The library's band numbers as the command line's band list, ascending,
// each band once; a number below 1 is refused as naming no band.
std::vector<BandRun> band_list(const std::vector<int32_t>& numbers, const char* option) {
  std::vector<int32_t> indices;
  for (const int32_t number : numbers) {
    if (number < 1) fail_stderr(kStatusFailure, "velkaro: %s names band %d: bands are numbered from 1\n", option, number);
    indices.push_back(number - 1);
  }
  std::sort(indices.begin(), indices.end());
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  return band_runs(indices);
}

// The command line's options for this call: the paths are never read.
RunOptions run_options(const Options& options) {
  RunOptions run;
  run.reference_bands = band_list(options.reference_bands, "--ref-bands");
  run.target_bands = band_list(options.target_bands, "--tgt-bands");
  run.refine = options.refine;
  run.cross_sensor = options.cross_sensor;
  run.search_side = options.search_side;
  run.parallel_reduction = options.chunked_reduction;
  if (options.candidates != 0) {
    run.candidates = options.candidates;
    run.candidates_given = true;
  }
  return run;
}

void refuse_options(const Options& options) {
  if (options.candidates < 0) {
    fail_stderr(kStatusFailure, "velkaro: --candidates %d: the count must be at least 1\n", options.candidates);
  }
  if (options.search_side < 0 || (options.search_side > 0 && options.search_side < kLeastSearchSide)) {
    fail_stderr(kStatusFailure, "velkaro: --search-side %d: the side must be at least %d\n", options.search_side,
                kLeastSearchSide);
  }
}

Similarity grid_similarity(const Result& result) {
  return Similarity{result.scale, result.angle, static_cast<double>(result.dy), static_cast<double>(result.dx)};
}

Similarity refined_similarity(const Result& result) {
  return Similarity{result.refined_scale, result.refined_angle, result.refined_dy, result.refined_dx};
}

void set_matrix(Result& result, const WarpFrame& frame, const Similarity& similarity) {
  const Affine affine = affine_pixel(frame, similarity);
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 3; ++j) result.matrix[i][j] = affine.m[i][j];
  }
}

const std::vector<uint8_t>* no_data_mask(const ConvertedCube& side) {
  return side.no_data.empty() ? nullptr : &side.no_data;
}

// The images the refinement compares: the band means of the whole cubes.
RefineImages whole_cube_images(const ConvertedCube& reference, const ConvertedCube& target) {
  RefineImages images = refinement_images(reference.cube, target.cube);
  leave_out_no_data(images, no_data_mask(reference), no_data_mask(target));
  return images;
}

// Across band sets: the reference's band groups and the target's band mean
// of the chosen bands (spectral_match.h), no-data pixels left out.
RefineImages spectral_images(const ConvertedCube& reference, const ConvertedCube& target, const RunPlan& plan) {
  RefineImages images = band_group_images(reference.cube, target.cube, plan.reference.bands, plan.target.bands);
  leave_out_no_data(images, no_data_mask(reference), no_data_mask(target));
  return images;
}

void set_refined(Result& result, const RefinedAnswer& refined) {
  result.refined = true;
  result.refined_scale = refined.similarity.scale;
  result.refined_angle = refined.similarity.angle;
  result.refined_dy = refined.similarity.dy;
  result.refined_dx = refined.similarity.dx;
  result.score = refined.score;
  result.fallback = refined.fallback ? Fallback::kGrid : Fallback::kNone;
  result.grid_kept = refined.grid_kept;
}

// The Refined values of the strongest trials' refinement, as the program's run gets them.
void refine(Result& result, const ConvertedCube& reference, const ConvertedCube& target,
            const std::vector<Trial>& trials, const RunPlan& plan) {
  const RefineImages images = whole_cube_images(reference, target);
  set_refined(result, refine_trials(images, trials, search_factor(plan.search)));
}

void set_result(Result& result, const Trial& best) {
  result.peak = best.candidate;
  result.scale = best.scale;
  result.angle = best.angle;
  result.dy = best.DY;
  result.dx = best.DX;
}

// Reduces the cube of `side`, which holds it again afterwards (converted
// again from `view` where the reduction let it go and `whole` asks for it).
// The reduction keeps the cube's dimensions.
Reduction reduce_side(ConvertedCube& side, const CubeView& view, FloatSamples rule, const char* role, CubeKept kept,
                      bool whole) {
  const ImportedCube& cube = side.cube;
  const int32_t rows = cube.rows();
  const int32_t cols = cube.cols();
  const int32_t bands = cube.bands();
  Reduction reduction = reduce_in_memory(std::move(side.cube), kept);
  side.cube = std::move(reduction.cube);
  reduction.cube = ImportedCube(nullptr, rows, cols, bands);
  if (whole && (!side.cube.kept() || side.cube.bands() != bands)) side = converted_cube(view, rule, role, false);
  return reduction;
}

// The result's frame and the cubes' factors.
Result result_of(const ConvertedCube& reference, const ConvertedCube& target, FloatSamples rule) {
  Result result;
  result.float_samples = rule;
  result.reference_factor = reference.factor;
  result.target_factor = target.factor;
  result.reference_rows = reference.cube.rows();
  result.reference_columns = reference.cube.cols();
  return result;
}

void set_result_matrix(Result& result, const ConvertedCube& reference, const ConvertedCube& target) {
  const WarpFrame frame =
      warp_frame(reference.cube.rows(), reference.cube.cols(), target.cube.rows(), target.cube.cols());
  set_matrix(result, frame, result.refined && !result.grid_kept ? refined_similarity(result) : grid_similarity(result));
}

Result registered(const CubeView& reference_view, const CubeView& target_view, const RunPlan& plan,
                  FloatSamples rule) {
  ConvertedCube target = converted_cube(target_view, rule, "target", true);
  ConvertedCube reference = converted_cube(reference_view, rule, "reference", true);
  Result result = result_of(reference, target, rule);
  // The target first, the reference last, so that its dimensions are in force for the search.
  // Only the refinement compares the whole cubes.
  const bool whole = plan.refine;
  Reduction target_reduction = reduce_side(target, target_view, rule, "target", CubeKept::kWhole, whole);
  Reduction reference_reduction = reduce_side(reference, reference_view, rule, "reference",
                                              whole ? CubeKept::kWhole : CubeKept::kFirstBand, whole);
  reference_reduction.cube.make_dimensions_current();
  std::vector<Trial> trials;
  Trial best;
  if (plan.refine) {
    trials = strongest_trials_in_hand(reference_reduction, target_reduction, plan.search);
    best = result_trial(trials.front());
  } else {
    best = search_in_hand(reference_reduction, target_reduction, plan.search);
  }
  set_result(result, best);
  if (plan.refine) refine(result, reference, target, trials, plan);
  set_result_matrix(result, reference, target);
  return result;
}

// One side of a run across band sets: its cube converted and the bands of
// its list checked against it.
struct ChosenSide {
  ConvertedCube converted;
  std::vector<int32_t> bands;  // empty: every band
  int32_t band_count() const { return bands.empty() ? converted.cube.bands() : static_cast<int32_t>(bands.size()); }
};

ChosenSide chosen_side(const CubeView& view, FloatSamples rule, const char* role, const char* option,
                       const std::vector<BandRun>& runs) {
  ChosenSide side{converted_cube(view, rule, role, true), {}};
  if (!runs.empty()) side.bands = checked_band_indices(role, option, runs, side.converted.cube.bands());
  return side;
}

// The reduction of the chosen bands of `side`, keeping `components`
// components signed to follow their brightness (band_sets.h), in hand; the
// whole cube stays with `side`, converted again from `view` where the
// reduction let it go; the reduction's own cube carries its size only.
Reduction reduce_chosen(ChosenSide& side, const CubeView& view, FloatSamples rule, const char* role,
                        int32_t components) {
  const std::vector<double> bright = band_brightness(side.converted.cube, side.bands);
  Reduction reduction;
  if (side.bands.empty()) {
    reduction = reduce_side(side.converted, view, rule, role, CubeKept::kWhole, true);
  } else {
    reduction = reduce_in_memory(cube_of_bands(side.converted.cube, side.bands));
    reduction.cube = ImportedCube(nullptr, side.converted.cube.rows(), side.converted.cube.cols(), side.band_count());
  }
  reduction.reduced = keep_leading_components(reduction.reduced, components, bright);
  return reduction;
}

// The run of the band lists and --cross-sensor (band_sets.h), as the
// program's: both cubes and their lists checked before either is reduced,
// the hand-off files' components kept in hand. Cubes of other band sets are
// told by their spectra as well (spectral_match.h); cubes of one band count
// with every band entering search and refine as without options.
Result registered_across_band_sets(const CubeView& reference_view, const CubeView& target_view, const RunPlan& plan,
                                   FloatSamples rule) {
  ChosenSide target = chosen_side(target_view, rule, "target", "--tgt-bands", plan.target.bands);
  ChosenSide reference = chosen_side(reference_view, rule, "reference", "--ref-bands", plan.reference.bands);
  Result result = result_of(reference.converted, target.converted, rule);
  const int32_t components = components_kept(plan.cross_sensor, reference.band_count(), target.band_count());
  Reduction target_reduction = reduce_chosen(target, target_view, rule, "target", components);
  Reduction reference_reduction = reduce_chosen(reference, reference_view, rule, "reference", components);
  // The search reads the reduced cubes against the reference's rows and
  // columns and the components they keep.
  reference.converted.cube.make_dimensions_current();
  B = components;
  const bool band_sets = reference.converted.cube.bands() != target.converted.cube.bands() ||
                         !plan.reference.bands.empty() || !plan.target.bands.empty();
  RefineImages images;
  if (band_sets) {
    images = spectral_images(reference.converted, target.converted, plan);
  } else if (plan.refine) {
    images = whole_cube_images(reference.converted, target.converted);
  }
  if (!band_sets && !plan.refine) {
    set_result(result, search_in_hand(reference_reduction, target_reduction, plan.search));
    set_result_matrix(result, reference.converted, target.converted);
    return result;
  }
  std::vector<Trial> trials = band_sets
                                  ? trials_across_band_sets_in_hand(reference_reduction, target_reduction, plan.search, images)
                                  : strongest_trials_in_hand(reference_reduction, target_reduction, plan.search);
  if (trials.size() > static_cast<size_t>(kFurtherTrials)) trials.resize(kFurtherTrials);
  set_result(result, result_trial(trials.empty() ? Trial() : trials.front()));
  if (plan.refine) {
    const int factor = search_factor(plan.search);
    set_refined(result, band_sets ? refine_across_band_sets(images, trials, factor)
                                  : refine_trials(images, trials, factor));
  }
  set_result_matrix(result, reference.converted, target.converted);
  return result;
}

Result registered(const CubeView& reference_view, const CubeView& target_view, const Options& options) {
  refuse_options(options);
  const RunOptions run = run_options(options);
  // The program's reduction: the chunked sums, whatever chunked_reduction says.
  use_chunked_reduction(true);
  const RunPlan plan = run_plan(run);
  if (plan.bands_selected) return registered_across_band_sets(reference_view, target_view, plan, options.float_samples);
  return registered(reference_view, target_view, plan, options.float_samples);
}

Cube resampled(const CubeView& target_view, const Result& result, int64_t rows, int64_t columns) {
  ConvertedCube target = converted_cube(target_view, result.float_samples, "target", false);
  refuse_frame(rows, columns);
  const WarpFrame frame = warp_frame(static_cast<int32_t>(rows), static_cast<int32_t>(columns), target.cube.rows(),
                                     target.cube.cols());
  Cube cube;
  cube.rows = frame.rows;
  cube.columns = frame.cols;
  cube.bands = target.cube.bands();
  cube.factor = target.factor;
  const int64_t band_size = cube.rows * cube.columns;
  require_memory(band_size * (cube.bands + 1) * static_cast<int64_t>(sizeof(int32_t)), "the registered cube");
  cube.samples.assign(static_cast<size_t>(band_size * cube.bands), 0);
  target.cube.make_dimensions_current();
  if (result.refined && !result.grid_kept) {
    resample_bands(target.cube, cube.samples.data(), frame, refined_similarity(result));
  } else {
    std::vector<int32_t> scratch(static_cast<size_t>(band_size), 0);
    lay_and_warp_bands(target.cube, cube.samples.data(), scratch.data(), frame.rows, frame.cols, result.scale,
                       result.angle, result.dy, result.dx);
  }
  return cube;
}

}  // namespace

Result register_cubes(const CubeView& reference, const CubeView& target, const Options& options) {
  const LibraryCall call;
  return registered(reference, target, options);
}

Cube resample(const CubeView& target, const Result& result, int64_t rows, int64_t columns) {
  const LibraryCall call;
  return resampled(target, result, rows, columns);
}

void set_warning_handler(std::function<void(const std::string&)> handler) {
  set_library_warning_handler(std::move(handler));
}

}  // namespace velkaro
