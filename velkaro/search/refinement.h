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
  bool fallback = false;  // no refinement was accepted: the grid answer stands
};

// Refines each of `trials` (the first the grid answer, as the Result block
// tells it) and keeps the accepted refinement of the highest score, the
// earlier trial's among equal scores. None accepted: the grid answer, with
// its own score before refinement.
RefinedAnswer refine_trials(const RefineImages& images, const std::vector<Trial>& trials);

// The Refined block, after the Result block.
void print_refined(const RefinedAnswer& answer);

}  // namespace velkaro
