// The verification trials of the candidate search, side by side; the fast
// verify_candidates (verification.h) is defined with them.
#pragma once

#include "cplx.h"
#include "fft_fast.h"

namespace velkaro::fast {

// One trial's outcome: the peak of its correlation surface and the first
// index at which it lies.
using TrialPeak = SurfacePeak;

// Trial t (0 <= t < count) warps `target_plane` (a x a, unchanged) by
// scales[t] and angles[t] and phase-correlates it with the image whose
// centred spectrum is `reference_spectrum`; peaks[t] gets the outcome. The
// trials run on the threads, each warping into an image of its own; the first
// thread uses `image`, the others images allocated here.
void run_trials(const cplx* reference_spectrum, const cplx* target_plane, int a, const double* scales,
                const double* angles, int count, cplx* image, TrialPeak* peaks);

}  // namespace velkaro::fast
