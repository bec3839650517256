// The rotation-scale warp of a complex image without the copy through a
// scratch image: the search warps its unchanged plane straight into the
// working copy. Same samples as dristel_complex.
#pragma once

#include "cplx.h"
#include "fft_fast.h"

namespace velkaro::fast {

// destination <- source turned by theta degrees and scaled by s (C columns,
// R rows); the two images must not overlap.
void warp_complex_into(const cplx* source, cplx* destination, int C, int R, double s, double theta);

// One trial of the candidate search on a x a images: `target` (unchanged)
// warped by s and theta into `image`, phase-correlated with the image whose
// centred spectrum is `reference_spectrum`, and the peak of the surface. The
// same peak and index as dristel_complex, correlacion and a scan for the
// first greatest value; `image` is left holding an intermediate state.
SurfacePeak trial_peak(const cplx* reference_spectrum, const cplx* target, cplx* image, int a, double s,
                       double theta);

}  // namespace velkaro::fast
