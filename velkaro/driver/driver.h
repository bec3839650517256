// The registration's run, stage by stage: the reductions of target then
// reference (the reference read meanwhile, or both cubes read first when
// bands are chosen), the search, the Result block, the refinement and the
// assembly of the registered cube. The command line is read once, into a
// RunPlan, and each stage is handed the values it needs.
#pragma once

#include <string>
#include <vector>

#include "band_list.h"
#include "options.h"
#include "search.h"
#include "wavelength_ranges.h"

namespace velkaro {

// One input of the run and how its bands are chosen.
struct RunSide {
  std::string path;
  std::vector<BandRun> bands;  // --ref-bands, --tgt-bands; empty: every band
  WavelengthChoice wavelengths;  // --ref-wavelengths, --tgt-wavelengths
};

// What the run takes from the command line.
struct RunPlan {
  RunSide reference;
  RunSide target;
  bool refine = false;
  bool cross_sensor = false;
  // Other bands than the whole cubes enter the reductions, or fewer
  // components are kept (band_sets.h).
  bool bands_selected = false;
  SearchSettings search;
};

// The plan of a run under `options`, the one reading of them.
RunPlan run_plan(const RunOptions& options);

// The search's settings under `options` (the library's reading of them).
SearchSettings search_settings(const RunOptions& options);

// The whole run of `plan`: both reductions into the hand-off files
// `reference_raw` and `target_raw` (the reference last, its dimensions in
// force afterwards), the search, its Result block (and the Refined block
// under plan.refine), the registered cube and its previews.
void drive_registration(const RunPlan& plan, const char* reference_raw, const char* target_raw);

}  // namespace velkaro
