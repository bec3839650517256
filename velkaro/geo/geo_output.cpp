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

GeoOutputPlan& geo_plan() {
  static GeoOutputPlan plan;
  return plan;
}

void as_geotransform(const Affine& affine, double geotransform[6]) {
  geotransform[0] = affine.m[0][2];
  geotransform[1] = affine.m[0][0];
  geotransform[2] = affine.m[0][1];
  geotransform[3] = affine.m[1][2];
  geotransform[4] = affine.m[1][0];
  geotransform[5] = affine.m[1][1];
}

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
  const Affine window = composed(geotransform_affine(reference.geotransform), moved(overlap.col0, overlap.row0));
  const Affine read_at = composed(window, composed(registered_pixel_map(), moved(-overlap.col0, -overlap.row0)));
  record_composed_maps(geo.reference.c_str(), geo.target.c_str(), overlap, read_at);
  ResampledGrid grid;
  grid.rows = overlap.grid_rows;
  grid.cols = overlap.grid_cols;
  grid.target_bands = overlap.target_bands;
  grid.sample_scale = cube_sample_scale(registered_target_samples_path().c_str());
  write_resampled_target(geo.reference.c_str(), geo.target.c_str(), read_at, grid);
}

}  // namespace

void plan_geo_output(const RunOptions& options, const formats::GeoOverlap& overlap) {
  geo_plan() = GeoOutputPlan{options.reference_path, options.target_path, overlap};
  RegisteredOutput plan = registered_output_plan();
  plan.made_elsewhere = write_geo_output;
  plan_registered_output(plan);
}

void record_composed_maps(const char* reference_path, const char* target_path, const formats::GeoOverlap& overlap,
                          const Affine& read_at) {
  const formats::RasterMetadata reference = formats::read_raster_metadata(reference_path);
  Affine reference_inverse;
  if (!inverted(geotransform_affine(reference.geotransform), &reference_inverse)) singular_grid(reference_path);
  const Affine map = composed(read_at, reference_inverse);
  if (overlap.same_projection) {
    const formats::RasterMetadata target = formats::read_raster_metadata(target_path);
    Affine target_inverse;
    if (!inverted(geotransform_affine(target.geotransform), &target_inverse)) singular_grid(target_path);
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
  record_geo_maps(map, fit.fitted ? &pixel : nullptr, fit.largest_deviation);
}

Affine read_at_of_map(const Affine& map, const double reference_geotransform[6]) {
  return composed(map, geotransform_affine(reference_geotransform));
}

void write_resampled_target(const char* reference, const char* target, const Affine& read_at,
                            const ResampledGrid& grid) {
  const int64_t pixels = static_cast<int64_t>(grid.rows) * grid.cols;
  const int64_t count = pixels * grid.target_bands;
  // The warper's grid, the doubles read from it, the cube's integers and the footprint.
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
  for (int64_t i = 0; i < pixels; ++i) outside[i] = std::isnan(samples[i]) ? 1 : 0;
  const double factor = grid.sample_scale > 0.0 ? grid.sample_scale : 1.0;
  for (int64_t i = 0; i < count; ++i) {
    cube[i] = std::isnan(samples[i]) ? 0 : float_samples::scaled_sample(samples[i], factor);
  }
  std::free(samples);
  const RegisteredOutput planned = registered_output_plan();
  RegisteredOutput whole = planned;
  whole.window.placed = false;
  whole.made_elsewhere = nullptr;
  plan_registered_output(whole);
  write_registered_cube(cube, grid.rows, grid.cols, grid.target_bands,
                        registered_output_marks_no_data() ? &outside : nullptr);
  plan_registered_output(planned);
  std::free(cube);
}

}  // namespace velkaro
