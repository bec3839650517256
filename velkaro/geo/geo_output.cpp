/*
 * Resamples the original target onto the reference's whole grid through one composed map, and
 * records that map. plan_geo_output keeps the paths and the overlap in a single plan and installs
 * write_geo_output as the hook of the registered output; the hook takes no arguments, so it finds
 * them there, and the planning must come first. The hook composes and records the maps, then
 * write_resampled_target warps, converts to integers and writes the cube under a temporary output
 * plan.
 */
#include "geo_output.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "cube_file.h"
#include "failure.h"
#include "float_samples.h"
#include "memory_budget.h"
#include "parallel.h"
#include "raster_metadata.h"
#include "registered_output.h"
#include "run_record.h"
#include "stage_clock.h"

namespace velkaro {

namespace {

struct GeoOutputPlan {
  std::string reference;
  std::string target;
  formats::GeoOverlap overlap;
};

// One plan for the process, built at the first call; planning again replaces it.
GeoOutputPlan& geo_plan() {
  static GeoOutputPlan plan;
  return plan;
}

// GDAL's order puts the constant term first in each row: x = g[0] + col * g[1] + row * g[2], and y
// likewise from g[3]. A map x = 2 * col + 100 gives g[0] = 100, g[1] = 2, g[2] = 0.
void as_geotransform(const Affine& affine, double geotransform[6]) {
  geotransform[0] = affine.m[0][2];
  geotransform[1] = affine.m[0][0];
  geotransform[2] = affine.m[0][1];
  geotransform[3] = affine.m[1][2];
  geotransform[4] = affine.m[1][0];
  geotransform[5] = affine.m[1][1];
}

// Sets the constant column alone, so it is a pure shift only as long as a default Affine is the
// identity.
Affine moved(double dx, double dy) {
  Affine move;
  move.m[0][2] = dx;
  move.m[1][2] = dy;
  return move;
}

[[noreturn]] void singular_grid(const char* path) {
  fail_stderr(kStatusFailure, "velkaro: --geo: the geotransform of %s cannot be inverted\n", path);
}

// The hook of the registered output: the window's cube is left, and the
// original target read through the registration's map composed with the
// window's geotransform takes its place.
void write_geo_output() {
  begin_stage("geo_output");
  const GeoOutputPlan& geo = geo_plan();
  const formats::GeoOverlap& overlap = geo.overlap;
  const formats::RasterMetadata reference = formats::read_raster_metadata(geo.reference.c_str());
  // composed applies its right argument first: a window pixel moves to its place in the whole
  // grid, then to map coordinates. With col0 = 100, window column 5 is grid column 105.
  const Affine window = composed(geotransform_affine(reference.geotransform), moved(overlap.col0, overlap.row0));
  // From right to left: grid pixel to window pixel, through the registration's map, out to map
  // coordinates. If the registration finds the identity, the two shifts cancel and read_at is the
  // reference's own geotransform.
  const Affine read_at = composed(window, composed(registered_pixel_map(), moved(-overlap.col0, -overlap.row0)));
  record_composed_maps(geo.reference.c_str(), geo.target.c_str(), overlap, read_at);
  ResampledGrid grid;
  grid.rows = overlap.grid_rows;
  grid.cols = overlap.grid_cols;
  grid.target_bands = overlap.target_bands;
  const char* window_samples = registered_target_samples_path().c_str();
  grid.sample_scale = cube_sample_scale(window_samples);
  // Without a positive scale the window's samples were truncated, so the output is truncated too
  // and keeps the same kind of values.
  grid.factor = grid.sample_scale > 0.0 ? SampleFactor::kGiven : SampleFactor::kTruncated;
  grid.scaled_class = cube_scaled_mat_class(window_samples);
  write_resampled_target(geo.reference.c_str(), geo.target.c_str(), read_at, grid);
}

// The survey of the finite warped samples, as an import of them would make it.
float_samples::MagnitudeSurvey surveyed(const double* samples, int64_t count) {
  float_samples::MagnitudeSurvey survey;
  for (int64_t i = 0; i < count; ++i) {
    if (std::isfinite(samples[i])) survey.add(samples[i]);
  }
  survey.finish();
  return survey;
}

// Whether every sample of the survey's bulk (its outliers saturate under any
// factor) stays within the 32-bit range once scaled by `factor`.
bool bulk_fits(const double* samples, int64_t count, const float_samples::MagnitudeSurvey& survey, double factor) {
  constexpr double kLimit = 2147483648.0;  // 2^31
  for (int64_t i = 0; i < count; ++i) {
    // The limit itself is refused: 2^30 with a factor of 2 gives 2^31, one more than the largest
    // int32_t.
    if (std::isfinite(samples[i]) && !survey.is_outlier(samples[i]) && std::fabs(samples[i]) * factor >= kLimit) {
      return false;
    }
  }
  return true;
}

// Two of the rules know their factor at once; kRecorded and kSurveyed need a pass over the
// samples. kSurveyed leaves the switch for the last return.
double output_factor(const double* samples, int64_t count, const ResampledGrid& grid) {
  switch (grid.factor) {
    case SampleFactor::kTruncated:
      return 1.0;
    case SampleFactor::kGiven:
      return grid.sample_scale;
    case SampleFactor::kRecorded: {
      const float_samples::MagnitudeSurvey survey = surveyed(samples, count);
      // The choice holds for the whole cube: one bulk sample out of range is enough to drop the
      // recorded factor. With a factor of 1024, a sample of 3000000 would become 3072000000,
      // beyond 2^31.
      return bulk_fits(samples, count, survey, grid.sample_scale) ? grid.sample_scale : survey.factor();
    }
    case SampleFactor::kSurveyed:
      break;
  }
  return surveyed(samples, count).factor();
}

}  // namespace

void plan_geo_output(const RunOptions& options, const formats::GeoOverlap& overlap) {
  geo_plan() = GeoOutputPlan{options.reference_path, options.target_path, overlap};
  // Adds the hook to the plan as it stands, which keeps the window's placement that
  // prepare_geo_inputs stored just before.
  RegisteredOutput plan = registered_output_plan();
  plan.made_elsewhere = write_geo_output;
  plan_registered_output(plan);
}

void record_composed_maps(const char* reference_path, const char* target_path, const formats::GeoOverlap& overlap,
                          const Affine& read_at) {
  const formats::RasterMetadata reference = formats::read_raster_metadata(reference_path);
  Affine reference_inverse;
  if (!inverted(geotransform_affine(reference.geotransform), &reference_inverse)) singular_grid(reference_path);
  // Reference map coordinates go back to a grid pixel, then through read_at; a read_at equal to
  // the reference's geotransform gives the identity.
  const Affine map = composed(read_at, reference_inverse);
  if (overlap.same_projection) {
    const formats::RasterMetadata target = formats::read_raster_metadata(target_path);
    Affine target_inverse;
    if (!inverted(geotransform_affine(target.geotransform), &target_inverse)) singular_grid(target_path);
    // Valid only in this branch: read_at ends in the reference's projection, and the target's
    // geotransform can be inverted on those coordinates only when both share it.
    const Affine pixel = composed(target_inverse, read_at);
    record_geo_maps(map, &pixel, 0.0);
    return;
  }
  double read_at_geotransform[6];
  as_geotransform(read_at, read_at_geotransform);
  const formats::PixelFit fit = formats::fit_target_pixels(reference_path, target_path, read_at_geotransform,
                                                           overlap.row0, overlap.col0, overlap.rows, overlap.cols);
  Affine pixel;
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 3; ++j) pixel.m[i][j] = fit.matrix[i][j];
  }
  // A fit that failed is passed as a null pixel map; the map between map coordinates is recorded
  // either way.
  record_geo_maps(map, fit.fitted ? &pixel : nullptr, fit.largest_deviation);
}

// Undoes the composition in record_composed_maps: the reference's geotransform cancels the inverse
// that was put into the map there.
Affine read_at_of_map(const Affine& map, const double reference_geotransform[6]) {
  return composed(map, geotransform_affine(reference_geotransform));
}

double write_resampled_target(const char* reference, const char* target, const Affine& read_at,
                              const ResampledGrid& grid) {
  // Widened before the product, since 50000 x 50000 pixels already exceed an int.
  const int64_t pixels = static_cast<int64_t>(grid.rows) * grid.cols;
  const int64_t count = pixels * grid.target_bands;
  // The warper's grid, the doubles read from it, the cube's integers and the
  // footprint: what this step takes. The window's registered cube and its
  // scratch band, which the assembly holds until this returns, are not
  // added: the budget is what the process may still take, so they are out
  // of it already.
  require_memory(count * static_cast<int64_t>(2 * sizeof(double) + sizeof(int32_t)) + pixels,
                 "the registered cube on the reference's whole grid");
  double* samples = zalloc_array<double>(count);
  int32_t* cube = zalloc_array<int32_t>(count);
  if (samples == nullptr || cube == nullptr) {
    fail_stderr(kStatusFatal, "velkaro: not enough memory for the registered cube on the reference's whole grid\n");
  }
  double read_at_geotransform[6];
  as_geotransform(read_at, read_at_geotransform);
  formats::warp_registered_target(reference, target, read_at_geotransform, fast::thread_count(), samples);
  // The warper marks a pixel outside the footprint in every band at once.
  std::vector<uint8_t> outside(static_cast<size_t>(pixels), 0);
  // The first band fills the first `pixels` values, so it alone settles the footprint.
  for (int64_t i = 0; i < pixels; ++i) outside[i] = std::isnan(samples[i]) ? 1 : 0;
  const double factor = output_factor(samples, count, grid);
  for (int64_t i = 0; i < count; ++i) {
    // NaN has no integer value, so it is caught before the scaling. A real sample can be 0 as
    // well, which is why `outside` is kept to tell the two apart.
    cube[i] = std::isnan(samples[i]) ? 0 : float_samples::scaled_sample(samples[i], factor);
  }
  // Released before the writing, since the doubles take twice the room of the cube.
  std::free(samples);
  const RegisteredOutput planned = registered_output_plan();
  RegisteredOutput whole = planned;
  whole.window.placed = false;
  // write_geo_output itself leads here, so the plan for this writing must not name it again.
  whole.made_elsewhere = nullptr;
  whole.samples_given = true;
  // Truncated samples were multiplied by 1.0, but 0 is stored to say that there is no scale to
  // undo.
  whole.sample_scale = grid.factor == SampleFactor::kTruncated ? 0.0 : factor;
  whole.scaled_class = grid.factor == SampleFactor::kTruncated ? ScaledMatClass::kNone : grid.scaled_class;
  plan_registered_output(whole);
  write_registered_cube(cube, grid.rows, grid.cols, grid.target_bands,
                        registered_output_marks_no_data() ? &outside : nullptr);
  // The plan found on entry comes back, with its placement and hook, so the change lasts for this
  // one writing.
  plan_registered_output(planned);
  std::free(cube);
  return whole.sample_scale;
}

}  // namespace velkaro
