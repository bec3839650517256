// The fast forms of fft.h's transforms (fft.cpp), and the pieces of a phase
// correlation that the correlation and the search's trials put together.
#pragma once

#include <cstdint>

#include "cplx.h"

namespace velkaro::fast {

// FFT, FFT2D and IFFT2D of fft.h, with the same bits.
void FFT(cplx* x, int m);
void FFT2D(cplx* img, int a, int b);
void IFFT2D(cplx* img, int a, int b);

// A phase correlation in pieces, for callers that produce the second image
// row by row. Together the pieces give the bits of FFT2D, the normalised
// cross power, IFFT2D and the magnitudes, one after the other.
//
// The row pass of FFT2D on `count` consecutive rows of 2^a samples.
void FFT2D_rows(cplx* rows, int64_t count, int a);
// The rest of FFT2D (columns, centring) on an image whose rows FFT2D_rows
// has transformed.
void FFT2D_columns(cplx* img, int a, int b);
// B (a centred spectrum) <- the magnitudes of the IFFT2D of its normalised
// cross power with A_spectrum: each sample becomes the unit phasor of
// A*conj(B), or 0 where its magnitude is not above 1e-10.
void cross_power_IFFT2D_magnitude(const cplx* A_spectrum, cplx* B, int a, int b);

// The greatest value of a surface and the first index where it lies, as a
// scan from index 0 finds it: a later value replaces the choice only when it
// is strictly greater, so NaN never wins, except at index 0.
struct SurfacePeak {
  double peak;
  int64_t index;
};

// The peak of the surface that cross_power_IFFT2D_magnitude would leave in
// B. The surface is not stored: B is left holding an intermediate state.
SurfacePeak cross_power_IFFT2D_peak(const cplx* A_spectrum, cplx* B, int a, int b);

}  // namespace velkaro::fast
