// The JSON record of a run (--json PATH): the program and its version, the
// inputs, the options, the Result values, the Refined values when --refine
// ran, the exit status, the message of a failure, and the wall time of each
// stage. It is written like every output: under its name only when complete.
//
// The record is kept only once start_run_record has been called with a
// path; until then, and in runs without --json, every other call here does
// nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "affine.h"
#include "options.h"
#include "similarity_warp.h"

namespace velkaro {

enum class InputRole { kReference, kTarget };

// Starts the record of this run. From here on a failure with a message
// writes the record with its status and message before the process ends.
void start_run_record(const RunOptions& options);

// The input that was just read: its path, the dimensions in force (V rows,
// H columns, B bands) and the class of its MAT variable.
void record_input(InputRole role, const char* path);

// --apply of a --geo record: the factor its output's values carry
// (inputs.target.sample_scale), which is the run's window's rather than the
// target's import's; 0 (truncated) removes the member.
void record_output_sample_scale(double factor);

// The bands (0-based `indices`, ascending) that the wavelength ranges of the
// side `role` chose for its reduction, kept as a band list from 1.
void record_reduced_bands(InputRole role, const std::vector<int32_t>& indices);

// The count of candidates the search verified, where the run chose one of
// its own (across band sets): it stands in options.candidates.
void record_candidates(int count);

// The Result block's values as the run used them (the angle below 360).
void record_result(int peak, double scale, double angle, int dy, int dx);

// The Refined block's values as the run used them; `fallback` when no
// refinement was accepted, `grid_kept` when the grid answer stands, either way
// (the registered cube is then the grid answer's).
void record_refined(double scale, double angle, double dy, double dx, double score, bool fallback, bool grid_kept);

// Which answer the registered cube is made from.
enum class RegisteredAnswer { kGrid, kRefined };

// The map the registered cube is made with (`similarity` in `frame`; the
// grid answer with its whole shifts) in standard forms (affine.h):
// affine_pixel, and affine_map when both inputs carry a geotransform and the
// same projection (their WKT alike), else null; affine_answer names the
// answer. The paths are the command line's, whose rasters give the grids.
void record_registered_map(const WarpFrame& frame, const Similarity& similarity, RegisteredAnswer answer,
                           const char* reference_path, const char* target_path);

// A --geo run registers on the window of the reference's grid at (row0,
// col0), rows x cols, with the target warped onto it: the record gives the
// window and the reference's whole grid (grid_rows x grid_cols, what
// --apply of the record checks the reference by) and keeps the command
// line's paths for the inputs.
void record_geo_window(int32_t row0, int32_t col0, int32_t rows, int32_t cols, bool same_projection,
                       int32_t grid_rows, int32_t grid_cols);

// A --geo run's maps, composed by its output: affine_map (reference map
// coordinates to the target's, both in the reference's CRS), affine_pixel
// (the reference's whole grid to the original target's pixels; the
// least-squares affine fit of that map across projections) and
// affine_pixel_deviation, the fit's largest deviation in target pixels
// (0 when the map is affine); affine_pixel null (`pixel` nullptr) when too
// little of the overlap lands on the target for a fit.
void record_geo_maps(const Affine& map, const Affine* pixel, double pixel_fit_deviation);

// Writes the record of a run that completed (status 0). A record that cannot
// be written ends the run with one message and status 1.
void finish_run_record();

}  // namespace velkaro
