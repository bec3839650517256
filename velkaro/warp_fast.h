// The rotation-scale warp of a complex image without the copy through a
// scratch image: the search warps its unchanged plane straight into the
// working copy. Same samples as dristel_complex.
#pragma once

#include "cplx.h"

namespace velkaro::fast {

// destination <- source turned by theta degrees and scaled by s (C columns,
// R rows); the two images must not overlap.
void warp_complex_into(const cplx* source, cplx* destination, int C, int R, double s, double theta);

}  // namespace velkaro::fast
