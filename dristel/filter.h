// The k x k box smoothing of every band of a PV cube of the current size.
#pragma once

#include <cstdint>

namespace dristel {

// Replaces every sample by the mean of its k x k neighbourhood (k >= 1, odd
// for a centred window), borders repeated, truncated toward zero. Ends the
// process with "no memoria" (255) when its one-band scratch image is refused.
void filtrado_medio(int32_t* cube, int k);

}  // namespace dristel
