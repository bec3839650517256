// The search on a bounded side (--search-side): its working images are the
// components averaged down by a power of two (decimate.h), and its answer is
// carried back to full resolution here. Scale and angle do not change with
// the sampling; the shift does, by the factor and by where each grid puts the
// turn's centre.
#pragma once

#include <vector>

#include "options.h"
#include "refine.h"
#include "verification.h"

namespace velkaro {

// The factor by which the search of the dimensions in force averages its
// images down to fit a bounded side of `search_side` (--search-side): 1
// without one (0) or when the working side already fits it.
int search_decimation(int search_side);

// A trial of the search on images averaged down by `factor`, as the full-size
// search would tell it on the dimensions in force: the same scale, angle and
// peak, the shift of the same map in full-size pixels, rounded. A trial that
// did not correlate, or a factor of 1, comes back as it is.
Trial at_full_resolution(const Trial& coarse, int factor);
std::vector<Trial> at_full_resolution(const std::vector<Trial>& coarse, int factor);

// The refinement's options for a start that a search averaged down by
// `factor` gave: as many more pyramid levels as halvings in the factor, so
// that it starts at the search's own resolution and ends at full size, and
// the bound on the move of the centre widened by the factor. A factor of 1
// leaves `options` as they are.
RefineOptions coarse_to_fine(RefineOptions options, int factor);

}  // namespace velkaro
