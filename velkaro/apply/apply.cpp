/*
 * Registers a target cube with a transform read from a run record, without searching for one. The
 * reference is imported and checked against the recorded size before the target is imported, and
 * the recorded results are printed before anything is assembled. Saving the preview yields the
 * Frame that both ways of assembling the cube take, so it has to come first.
 */
#include "apply.h"

#include <cstdio>
#include <utility>

#include "assembly.h"
#include "candidates.h"
#include "failure.h"
#include "imported_cube.h"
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

}  // namespace

void apply_recorded_transform(const RunOptions& options) {
  const char* record_path = options.apply_record.c_str();
  RunRecord record = read_run_record(record_path);
  // Wrapped before any use, so that the printed block, the new record and the assembly share one
  // angle.
  record.result.angle = wrapped_angle(record.result.angle);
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
  // The refined similarity applies only if neither flag is set; otherwise the grid result is used,
  // even though a refined block was printed.
  if (record.has_refined && !record.refined.grid_kept && !record.refined.fallback) {
    assemble_resampled_cube(frame, std::move(target), record.refined.similarity);
    return;
  }
  const Trial& grid = record.result;
  assemble_registered_cube(frame, std::move(target), grid.scale, grid.angle, grid.DY, grid.DX);
}

}  // namespace velkaro
