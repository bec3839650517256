// velkaro --apply RECORD.json: an earlier run's transform applied to a target
// without a reduction or a search.
//
// The record's Result block is printed as the run printed it, and its
// Refined block when the run refined; the target is laid into the reference's
// frame as that run's assembly laid it: resampled in one step with the
// refined transform, or warped and shifted with the grid answer when the run
// had no refinement or kept the grid answer ("Fallback: grid"). So a record
// of a run on the same pair gives that run's registered.mat and previews.
#pragma once

#include "options.h"

namespace velkaro {

// The record is read and checked before either cube, the reference (whose
// size must be the record's) before the target.
void apply_recorded_transform(const RunOptions& options);

}  // namespace velkaro
