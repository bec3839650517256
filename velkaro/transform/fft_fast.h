// The fast path's building blocks shared by the Fourier modules.
#pragma once

#include <cstdint>
#include <type_traits>

#include "cplx.h"
#include "fft_tables.h"

namespace velkaro::fast {

// Lanes of a panel for `count` sequences: 8, or all of them when fewer.
inline int lanes_for(int64_t count) { return count >= 8 ? 8 : static_cast<int>(count < 1 ? 1 : count); }

// Calls f(std::integral_constant<int, K>) with K = lanes (1, 2, 4 or 8).
template <typename F>
void with_lanes(int lanes, F&& f) {
  switch (lanes) {
    case 8:
      f(std::integral_constant<int, 8>{});
      break;
    case 4:
      f(std::integral_constant<int, 4>{});
      break;
    case 2:
      f(std::integral_constant<int, 2>{});
      break;
    default:
      f(std::integral_constant<int, 1>{});
      break;
  }
}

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

// correlacion(A, B, w, h) for an A whose FFT2D is already at hand: B gets
// the surface, A_spectrum is only read.
void correlacion_with_spectrum(const cplx* A_spectrum, cplx* B, int w, int h);

// FRFT2D followed by the replacement of every sample by its magnitude.
void FRFT2D_magnitude(cplx* img, int a, int b, double alpha);

}  // namespace velkaro::fast
