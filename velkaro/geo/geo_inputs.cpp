/*
 * Puts two georeferenced rasters on one grid for the registration and plans where its result goes.
 * The overlap found first drives the rest: the refusals, the memory check, the extent of the two
 * files, the placement of the output and the run record. The program calls prepare_geo_inputs
 * after its own output plan is stored, runs the registration on the two returned paths, then calls
 * remove_geo_inputs.
 */
#include "geo_inputs.h"

#include <unistd.h>

#include <cstdint>

#include "failure.h"
#include "geo_output.h"
#include "memory_budget.h"
#include "parallel.h"
#include "registered_output.h"
#include "run_record.h"
#include "stage_clock.h"
#include "work_directory.h"

namespace velkaro {

GeoInputs prepare_geo_inputs(const RunOptions& options) {
  const char* reference = options.reference_path.c_str();
  const char* target = options.target_path.c_str();
  GeoInputs inputs;
  inputs.overlap = formats::find_geo_overlap(reference, target);
  const formats::GeoOverlap& overlap = inputs.overlap;
  // Each refusal ends the run, so the size test further down can count on two georeferenced inputs
  // that do overlap.
  if (!overlap.reference_georeferenced) {
    fail_stderr(kStatusFailure, "velkaro: --geo needs a georeferenced reference, but %s has no geotransform and projection\n",
                reference);
  }
  if (!overlap.target_georeferenced) {
    fail_stderr(kStatusFailure, "velkaro: --geo needs a georeferenced target, but %s has no geotransform and projection\n",
                target);
  }
  if (!overlap.overlaps) {
    fail_stderr(kStatusFailure, "velkaro: --geo: the footprint of the target %s does not overlap the reference %s\n",
                target, reference);
  }
  // One short side is enough to refuse: 500 x 31 pixels fail, 32 x 32 pass.
  if (overlap.rows < kLeastGeoOverlap || overlap.cols < kLeastGeoOverlap) {
    fail_stderr(kStatusFailure,
                "velkaro: --geo: the target %s overlaps the reference %s over %d x %d pixels, fewer than %d x %d\n",
                target, reference, overlap.rows, overlap.cols, kLeastGeoOverlap, kLeastGeoOverlap);
  }
  // The warper writes the file chunk by chunk within its own memory limit;
  // the registration then reads the warped cube whole.
  require_memory(static_cast<int64_t>(overlap.rows) * overlap.cols * overlap.target_bands *
                     overlap.warped_sample_bytes,
                 "the target warped onto the reference's grid");
  begin_stage("geo_warp");
  inputs.reference_window = work_path("geo-reference.vrt");
  inputs.warped_target = work_path("geo-target.tif");
  formats::write_geo_window(reference, target, overlap, inputs.reference_window.c_str(),
                            inputs.warped_target.c_str(), fast::thread_count());

  // Starts from the stored plan, so the output and quicklook paths set by the program are kept.
  RegisteredOutput plan = registered_output_plan();
  plan.target_read_path = inputs.warped_target;
  plan.window.placed = true;
  plan.window.grid_rows = overlap.grid_rows;
  plan.window.grid_cols = overlap.grid_cols;
  plan.window.row0 = overlap.row0;
  plan.window.col0 = overlap.col0;
  // Has to be stored before plan_geo_output, which reads the plan back and adds its hook; stored
  // afterwards, this copy would wipe the hook out.
  plan_registered_output(plan);
  plan_geo_output(options, overlap);
  record_geo_window(overlap.row0, overlap.col0, overlap.rows, overlap.cols, overlap.same_projection,
                    overlap.grid_rows, overlap.grid_cols);
  return inputs;
}

void remove_geo_inputs(const GeoInputs& inputs) {
  unlink(inputs.reference_window.c_str());
  unlink(inputs.warped_target.c_str());
}

}  // namespace velkaro
