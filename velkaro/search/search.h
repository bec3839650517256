// The registration: the rotation-scale candidate search on the reduced cubes,
// then the assembly of the registered cube.
#pragma once

#include "candidates.h"
#include "imported_cube.h"
#include "options.h"
#include "reduced_cube.h"
#include "verification.h"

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

// The Result block of `best` on standard output.
void print_result(const Trial& best);

}  // namespace velkaro
