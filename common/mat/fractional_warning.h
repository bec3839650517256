// The warning about fractional data, shared by every reader of cubes.
#pragma once

#include "samples.h"

namespace mat_internal {

// Reflectances stored as fractions in [0, 1] truncate to an all-zero cube;
// the samples stay as they are, but the user is told why, once per path.
void warn_if_all_truncated_to_zero(const char* path, const Truncation& truncation);

}  // namespace mat_internal
