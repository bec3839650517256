// The fast path's building blocks shared by the Fourier modules.
#pragma once

#include <cstdint>
#include <type_traits>

#include "cplx.h"
#include "fft_panel.h"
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

// IFFT2D followed by the replacement of every sample by its magnitude, the
// end of a phase correlation, in one pass.
void IFFT2D_magnitude(cplx* img, int a, int b);

// correlacion(A, B, w, h) for an A whose FFT2D is already at hand: B gets
// the surface, A_spectrum is only read.
void correlacion_with_spectrum(const cplx* A_spectrum, cplx* B, int w, int h);

// FRFT2D followed by the replacement of every sample by its magnitude.
void FRFT2D_magnitude(cplx* img, int a, int b, double alpha);

}  // namespace velkaro::fast
