#include "correlation.h"

#include "correlation_fast.h"
#include "fft_fast.h"
#include "numeric_path.h"
#include "reference/correlation.h"
#include "sample_ops.h"

namespace velkaro {

using sample_ops::exponent_of;

namespace fast {

void correlacion(cplx* A, cplx* B, int w, int h) {
  FFT2D(A, exponent_of(w), exponent_of(h));
  correlacion_with_spectrum(A, B, w, h);
}

void correlacion_with_spectrum(const cplx* A_spectrum, cplx* B, int w, int h) {
  const int a = exponent_of(w);
  const int b = exponent_of(h);
  FFT2D(B, a, b);
  // The cross power is formed as the inverse loads each sample.
  cross_power_IFFT2D_magnitude(A_spectrum, B, a, b);
}

}  // namespace fast

void correlacion(cplx* A, cplx* B, int w, int h) { selected::correlacion(A, B, w, h); }

}  // namespace velkaro
