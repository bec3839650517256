// The fast forms of warp.h's warps (warp.cpp), the warp without the copy
// through a scratch image, and the search's trial built on it.
#pragma once

#include <cstdint>

#include "cplx.h"
#include "fft_fast.h"

namespace velkaro::fast {

// dristel_complex and dristel_imagen of warp.h, with the same bits.
void dristel_complex(cplx* image, int C, int R, double s, double theta);
void dristel_imagen(const int32_t* src, int32_t* dst, int R, int C, double s, double theta);

// destination <- source turned by theta degrees and scaled by s (C columns,
// R rows); the two images must not overlap. The search warps its unchanged
// plane straight into the working copy this way.
void warp_complex_into(const cplx* source, cplx* destination, int C, int R, double s, double theta);

// One trial of the candidate search on a x a images: `target` (unchanged)
// warped by s and theta into `image`, phase-correlated with the image whose
// centred spectrum is `reference_spectrum` (trial_correlation.h), and the
// peak of the surface. The same peak and index as dristel_complex,
// correlacion and a scan for the first greatest value; `image` is left
// holding an intermediate state.
SurfacePeak trial_peak(const cplx* reference_spectrum, const cplx* target, cplx* image, int a, double s,
                       double theta);

}  // namespace velkaro::fast
