// The library's entry: the registration of two cubes in memory, driven
// stage by stage as the program's run drives them, without its files,
// previews, record or printing.
#include "velkaro/velkaro.hpp"

#include <mutex>
#include <utility>
#include <vector>

#include "affine.h"
#include "assembly.h"
#include "cube_conversion.h"
#include "failure.h"
#include "memory_budget.h"
#include "options.h"
#include "pca.h"
#include "progress.h"
#include "refinement.h"
#include "search.h"
#include "search_side.h"
#include "similarity_warp.h"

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

// The command line's options for this call: the paths are never read.
RunOptions run_options(const Options& options) {
  RunOptions run;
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
  if (options.cross_sensor || !options.reference_bands.empty() || !options.target_bands.empty()) {
    fail_stderr(kStatusFailure, "velkaro: band selections and --cross-sensor are not yet available through the library\n");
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

// The Refined values of the strongest trials' refinement, as the program's run gets them.
void refine(Result& result, const ConvertedCube& reference, const ConvertedCube& target,
            const std::vector<Trial>& trials, const RunOptions& options) {
  RefineImages images = refinement_images(reference.cube, target.cube);
  leave_out_no_data(images, reference.no_data.empty() ? nullptr : &reference.no_data,
                    target.no_data.empty() ? nullptr : &target.no_data);
  const RefinedAnswer refined = refine_trials(images, trials, search_decimation(options));
  result.refined = true;
  result.refined_scale = refined.similarity.scale;
  result.refined_angle = refined.similarity.angle;
  result.refined_dy = refined.similarity.dy;
  result.refined_dx = refined.similarity.dx;
  result.score = refined.score;
  result.fallback = refined.fallback ? Fallback::kGrid : Fallback::kNone;
  result.grid_kept = refined.grid_kept;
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

Result registered(const CubeView& reference_view, const CubeView& target_view, const Options& options) {
  refuse_options(options);
  const RunOptions run = run_options(options);
  use_chunked_reduction(run.parallel_reduction);
  const FloatSamples rule = options.float_samples;
  ConvertedCube target = converted_cube(target_view, rule, "target", true);
  ConvertedCube reference = converted_cube(reference_view, rule, "reference", true);
  Result result;
  result.float_samples = rule;
  result.reference_factor = reference.factor;
  result.target_factor = target.factor;
  result.reference_rows = reference.cube.rows();
  result.reference_columns = reference.cube.cols();
  const WarpFrame frame =
      warp_frame(reference.cube.rows(), reference.cube.cols(), target.cube.rows(), target.cube.cols());
  // The target first, the reference last, so that its dimensions are in force for the search.
  // Only the refinement compares the whole cubes.
  const bool whole = run.refine;
  Reduction target_reduction = reduce_side(target, target_view, rule, "target", CubeKept::kWhole, whole);
  Reduction reference_reduction = reduce_side(reference, reference_view, rule, "reference",
                                              whole ? CubeKept::kWhole : CubeKept::kFirstBand, whole);
  reference_reduction.cube.make_dimensions_current();
  std::vector<Trial> trials;
  Trial best;
  if (run.refine) {
    trials = strongest_trials_in_hand(reference_reduction, target_reduction, run);
    best = result_trial(trials.front());
  } else {
    best = search_in_hand(reference_reduction, target_reduction, run);
  }
  result.peak = best.candidate;
  result.scale = best.scale;
  result.angle = best.angle;
  result.dy = best.DY;
  result.dx = best.DX;
  if (run.refine) refine(result, reference, target, trials, run);
  set_matrix(result, frame, result.refined && !result.grid_kept ? refined_similarity(result) : grid_similarity(result));
  return result;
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
