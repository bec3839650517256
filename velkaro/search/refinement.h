// The sub-pixel refinement of a run's best trials (--refine) and its block of
// the output.
#pragma once

#include <vector>

#include "imported_cube.h"
#include "refine.h"
#include "verification.h"

namespace velkaro {

// The trials the refinement starts from: the strongest of the verification.
constexpr int kRefinedTrials = 3;
// When none of those is accepted, the next strongest are refined one after
// the other, up to this many trials in all, until one is: far from 1x the
// verification's peak ranks the true transformation lower, often near the
// tenth trial below 0.5x, while a refinement from a wrong trial is rarely
// accepted. Each of these stops after its coarser levels when they end below
// the least score of an accepted refinement (RefineOptions::least_coarse_score).
constexpr int kFurtherTrials = 30;
// A refined map that lies this close to the grid answer's (mean distance
// over the reference, in its pixels) cannot be told from it: the
// similarity's own bias (the interpolation of both images) moves the
// optimum of an exact grid answer by up to a few thousandths of a pixel.
constexpr double kIndistinctPixels = 0.005;
// The decimals of the block's scale and angle (its shifts are recomputed for
// them, so that the printed values stand for the refined map).
constexpr int kRefinedScaleDecimals = 6;
constexpr int kRefinedAngleDecimals = 4;

// The images the refinement compares: the mean of every band of each whole
// cube (both kept). The search's reduced cubes do not serve (refine.h).
RefineImages refinement_images(const ImportedCube& reference, const ImportedCube& target);

// Pixels that an input flagged as no data (rows x cols, 1 for no data; the
// masks of formats/cube_file.h) take no part in the similarity, whatever
// their other bands hold. nullptr: the image keeps its marks.
void leave_out_no_data(RefineImages& images, const std::vector<uint8_t>* reference_no_data,
                       const std::vector<uint8_t>* target_no_data);

struct RefinedAnswer {
  Similarity similarity;
  double score = -1.0;
  bool fallback = false;    // no refinement was accepted: the grid answer stands
  bool grid_kept = false;   // the grid answer stands, either way
};

// Refines the first kRefinedTrials of `trials` (the first the grid answer, as
// the Result block tells it) and keeps the accepted refinement of the highest
// score, the earlier trial's among equal scores; when none is accepted, the
// following trials one by one up to kFurtherTrials, the first accepted one
// winning. None accepted: the grid answer, with its own score before
// refinement. A winner within kIndistinctPixels of the grid answer gives the
// grid answer and its score too, without a fallback. Trials of a search
// averaged down by `search_factor` (search_side.h) are refined from that
// resolution up.
RefinedAnswer refine_trials(const RefineImages& images, const std::vector<Trial>& trials, int search_factor = 1);

// The Refined block, after the Result block.
void print_refined(const RefinedAnswer& answer);

}  // namespace velkaro
