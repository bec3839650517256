// The registration: the rotation-scale candidate search on the reduced cubes,
// then the assembly of the registered cube.
#pragma once

#include "candidates.h"
#include "imported_cube.h"
#include "options.h"
#include "reduced_cube.h"
#include "refinement.h"
#include "verification.h"

#include <vector>

namespace velkaro {

// The whole registration, once both cubes are reduced to their raw files,
// the reference last, so that its dimensions are in force. The assembly
// reads both MAT cubes again.
void registration(const char* reference_raw_path, const char* target_raw_path, const char* reference_mat_path,
                  const char* target_mat_path);
// As above, with the cubes the reductions gave back (pca_keeping): the
// assembly reads again only a cube that was not kept. The reference's
// dimensions must be in force; a run in which they are not stops. The search
// verifies options.candidates candidates (the paths in `options` are not read):
// a count given on the command line that the surface cannot meet stops the
// run once the working side is known.
// Under options.refine both whole cubes are held (read again when not kept)
// for the refinement of the strongest trials, whose Refined block follows the
// Result block (refinement.h).
void registration(const char* reference_raw_path, const char* target_raw_path, const char* reference_mat_path,
                  const char* target_mat_path, ImportedCube reference, ImportedCube target,
                  const RunOptions& options = RunOptions());
// As above, with what the reductions of the run gave (reduce_for_registration):
// the search lays its working images from the reduced cubes in hand when both
// are held, and reads the raw files back otherwise. The files handed to the
// background writer are complete before the Result block is printed.
void registration(const char* reference_raw_path, const char* target_raw_path, const char* reference_mat_path,
                  const char* target_mat_path, Reduction reference, Reduction target, const RunOptions& options);

// The search alone on the reduced cubes in hand (both held, the reference's
// dimensions in force): nothing is read, written or printed. The best trial,
// its angle below 360; a search in which no trial correlates stops the run
// (status 3), as the program's does. The reduced cubes are let go.
Trial search_in_hand(Reduction& reference, Reduction& target, const RunOptions& options);
// The same search's strongest distinct trials for the refinement, the best
// first (its angle as the search gave it: result_trial tells it as the
// Result block does), at most kFurtherTrials; none correlating stops the run.
std::vector<Trial> strongest_trials_in_hand(Reduction& reference, Reduction& target, const RunOptions& options);
// Across band sets, on the reduced cubes in hand: every distinct verified
// trial of the search, the Result trial that `groups` (spectral_match.h)
// tell first, as the program's run across band sets gets them (more
// candidates unless options.candidates_given); the reduced cubes are let go.
// The trials are as the search gave them: result_trial tells the first.
std::vector<Trial> trials_across_band_sets_in_hand(Reduction& reference, Reduction& target, const RunOptions& options,
                                                   const RefineImages& groups);
// `best` as the Result block tells it (its angle below 360), or the end of a
// search in which no trial correlates.
Trial result_trial(Trial best);

// The Result block of `best` on standard output.
void print_result(const Trial& best);

}  // namespace velkaro
