#include "apply.h"

#include <cstdio>
#include <utility>

#include "assembly.h"
#include "candidates.h"
#include "cube_file.h"
#include "failure.h"
#include "geo_output.h"
#include "geo_warp.h"
#include "imported_cube.h"
#include "raster_metadata.h"
#include "record.h"
#include "run_record.h"
#include "search.h"
#include "stage_clock.h"

namespace velkaro {

namespace {

// Only rows and columns are compared; a different number of bands passes.
void require_record_size(const RunRecord& record, const ImportedCube& reference, const char* record_path) {
  if (record.reference_rows != reference.rows() || record.reference_cols != reference.cols()) {
    fail_stderr(kStatusFailure,
                "velkaro: the record %s was made for a reference of %d x %d pixels (rows x columns), not %d x %d\n",
                record_path, record.reference_rows, record.reference_cols, reference.rows(), reference.cols());
  }
}

void print_recorded_blocks(const RunRecord& record) {
  const Trial& grid = record.result;
  print_result(grid);
  record_result(grid.candidate, grid.scale, grid.angle, grid.DY, grid.DX);
  if (record.has_refined) {
    print_refined(record.refined);
    const Similarity& answer = record.refined.similarity;
    record_refined(answer.scale, answer.angle, answer.dy, answer.dx, record.refined.score, record.refined.fallback,
                   record.refined.grid_kept);
  } else {
    std::fflush(stdout);
  }
}

[[noreturn]] void not_georeferenced(const char* record_path, const char* role, const char* path) {
  fail_stderr(kStatusFailure,
              "velkaro: the --geo record %s applies to georeferenced rasters, but the %s %s has no geotransform "
              "and projection\n",
              record_path, role, path);
}

// The run's own rule for the values of its output: the window's factor
// from the record (an integer target's window was scaled too, since the
// warped samples are floating point), or the run's truncation. A record
// without either (one made by hand) has the factor found again from the
// warped samples, as the window's import found the run's. The MAT class is
// that of the window's samples, as in the run's output.
void take_window_rule(const RunRecord& record, const formats::GeoOverlap& overlap, ResampledGrid& grid) {
  if (record.window_sample_scale > 0.0) {
    grid.factor = SampleFactor::kRecorded;
    grid.sample_scale = record.window_sample_scale;
  } else if (record.window_truncated) {
    grid.factor = SampleFactor::kTruncated;
    return;
  } else {
    grid.factor = SampleFactor::kSurveyed;
  }
  const bool doubles =
      record.window_class.empty() ? overlap.warped_sample_bytes == 8 : record.window_class == "Float64";
  grid.scaled_class = doubles ? ScaledMatClass::kDouble : ScaledMatClass::kSingle;
}

// A --geo record's affine_map read through both rasters' georeferencing:
// each reference pixel's map coordinates sent by the map, carried into the
// target's CRS and pixels, the target sampled there once, as the run's
// output was made, its values kept by the run's rule (take_window_rule).
void apply_geo_record(const RunOptions& options, const RunRecord& record, const char* record_path) {
  const char* reference_path = options.reference_path.c_str();
  const char* target_path = options.target_path.c_str();
  const formats::GeoOverlap overlap = formats::find_geo_overlap(reference_path, target_path);
  if (!overlap.reference_georeferenced) not_georeferenced(record_path, "reference", reference_path);
  if (!overlap.target_georeferenced) not_georeferenced(record_path, "target", target_path);
  if (record.reference_rows != overlap.grid_rows || record.reference_cols != overlap.grid_cols) {
    fail_stderr(kStatusFailure,
                "velkaro: the record %s was made for a reference of %d x %d pixels (rows x columns), not %d x %d\n",
                record_path, record.reference_rows, record.reference_cols, overlap.grid_rows, overlap.grid_cols);
  }
  if (!overlap.overlaps) {
    fail_stderr(kStatusFailure, "velkaro: the footprint of the target %s does not overlap the reference %s\n",
                target_path, reference_path);
  }
  begin_stage("read_inputs");
  ImportedCube reference = ImportedCube::import(reference_path);
  record_input(InputRole::kReference, reference_path);
  reference = ImportedCube();
  ImportedCube target = ImportedCube::import(target_path);
  record_input(InputRole::kTarget, target_path);
  ResampledGrid grid;
  grid.rows = overlap.grid_rows;
  grid.cols = overlap.grid_cols;
  grid.target_bands = target.bands();
  take_window_rule(record, overlap, grid);
  target = ImportedCube();
  print_recorded_blocks(record);
  begin_stage("write");
  const formats::RasterMetadata reference_grid = formats::read_raster_metadata(reference_path);
  const Affine read_at = read_at_of_map(record.affine_map, reference_grid.geotransform);
  record_composed_maps(reference_path, target_path, overlap, read_at);
  record_output_sample_scale(write_resampled_target(reference_path, target_path, read_at, grid));
}

}  // namespace

void apply_recorded_transform(const RunOptions& options) {
  const char* record_path = options.apply_record.c_str();
  RunRecord record = read_run_record(record_path);
  record.result.angle = wrapped_angle(record.result.angle);
  if (record.geo) {
    apply_geo_record(options, record, record_path);
    return;
  }
  begin_stage("read_inputs");
  ImportedCube reference = ImportedCube::import(options.reference_path.c_str());
  record_input(InputRole::kReference, options.reference_path.c_str());
  require_record_size(record, reference, record_path);
  reference.keep_first_band_only();
  ImportedCube target = ImportedCube::import(options.target_path.c_str());
  record_input(InputRole::kTarget, options.target_path.c_str());
  print_recorded_blocks(record);
  begin_stage("write");
  const Frame frame = save_reference_preview(std::move(reference));
  if (record.has_refined && !record.refined.grid_kept && !record.refined.fallback) {
    assemble_resampled_cube(frame, std::move(target), record.refined.similarity);
    return;
  }
  const Trial& grid = record.result;
  assemble_registered_cube(frame, std::move(target), grid.scale, grid.angle, grid.DY, grid.DX);
}

}  // namespace velkaro
