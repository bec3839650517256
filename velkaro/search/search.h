// The rotation-scale candidate search on the reduced cubes: the working
// images, the candidates of the sum surface and their verification trials.
// The run around it (the reductions, the Result block, the refinement and the
// assembly) is the driver's (driver.h).
#pragma once

#include "candidates.h"
#include "imported_cube.h"
#include "options.h"
#include "reduced_cube.h"
#include "refinement.h"
#include "verification.h"

#include <vector>

namespace velkaro {

// What the search takes from a run, read once by the run's driver.
struct SearchSettings {
  // The strongest entries of the sum surface that the search verifies; a
  // count the user asked for (candidates_given) is refused on a surface with
  // fewer entries, the default one cut to the entries that exist.
  int candidates = kDefaultCandidates;
  bool candidates_given = false;
  // --search-side: the longer side the working images are averaged down to fit; 0 for none.
  int search_side = 0;
  // The reductions kept chosen components (band_sets.h) rather than every
  // band: only the reference's rows and columns are checked.
  bool bands_selected = false;
};

// The factor by which the search of the dimensions in force averages its
// images down (search_side.h).
int search_factor(const SearchSettings& settings);

// The working images are laid out in the dimensions in force, which must be
// the reference's: the reference is reduced last. Where bands were selected
// B is the count of components the reduced cubes keep, which laying them
// checks. A reference cube that keeps its band 0 only (CubeKept::kFirstBand)
// was reduced with all its bands, which the header of its reduced cube
// tells. A reference whose dimensions are not in force stops the run.
void require_reference_dimensions(const Reduction& reference, const SearchSettings& settings);

// The reduced cubes of the search: in hand, or else read back from their
// files (both held, or the paths read).
struct ReducedInputs {
  const char* reference_raw_path;
  const char* target_raw_path;
  ReducedCube reference;
  ReducedCube target;
};

// The best trial of the candidate search, at full resolution; its angle as
// the search gave it (result_trial tells it as the Result block does). The
// working images are let go before it returns.
Trial search_transformation(ReducedInputs& inputs, const SearchSettings& settings);
// The strongest distinct trials of the candidate search, the best first.
std::vector<Trial> strongest_search_trials(ReducedInputs& inputs, const SearchSettings& settings);
// The candidates verified across band sets: the count given, or else more
// than by default (spectral_match.h).
int candidates_across_band_sets(const SearchSettings& settings);
// Across band sets: every distinct verified trial, the Result trial
// (best_matching_trial of `groups`) first and the others strongest first.
std::vector<Trial> trials_across_band_sets(ReducedInputs& inputs, const SearchSettings& settings,
                                           const RefineImages& groups);

// The search alone on the reduced cubes in hand (both held, the reference's
// dimensions in force): nothing is read, written or printed. The best trial,
// its angle below 360; a search in which no trial correlates stops the run
// (status 3), as the program's does. The reduced cubes are let go.
Trial search_in_hand(Reduction& reference, Reduction& target, const SearchSettings& settings);
// The same search's strongest distinct trials for the refinement, the best
// first (its angle as the search gave it: result_trial tells it as the
// Result block does), at most kFurtherTrials; none correlating stops the run.
std::vector<Trial> strongest_trials_in_hand(Reduction& reference, Reduction& target, const SearchSettings& settings);
// trials_across_band_sets on the reduced cubes in hand, which are let go.
std::vector<Trial> trials_across_band_sets_in_hand(Reduction& reference, Reduction& target,
                                                   const SearchSettings& settings, const RefineImages& groups);
// `best` as the Result block tells it (its angle below 360), or the end of a
// search in which no trial correlates.
Trial result_trial(Trial best);

// The Result block of `best` on standard output.
void print_result(const Trial& best);

}  // namespace velkaro
