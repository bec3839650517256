// The phase correlation of one trial of the candidate search, for an a x a
// image that its producer (the trial's warp, warp_fast.h) writes a group of
// rows at a time: each group is transformed along its rows while it is
// still in the cache, and the surface is reduced to its peak as the inverse
// transform ends, without being stored.
#pragma once

#include <functional>

#include "cplx.h"
#include "fft_fast.h"

namespace velkaro::fast {

// Writes rows first .. end-1 of the image; groups of rows are written on
// several threads at once.
using RowGroupWriter = std::function<void(int first, int end)>;

// The peak and first index of correlacion's surface for the image whose
// centred spectrum is `reference_spectrum` and the a x a `image` that
// `write_rows` fills: the bits of FFT2D, correlacion_with_spectrum and a scan
// for the first greatest value. `image` is left holding an intermediate state.
SurfacePeak trial_correlation_peak(const cplx* reference_spectrum, cplx* image, int a,
                                   const RowGroupWriter& write_rows);

}  // namespace velkaro::fast
