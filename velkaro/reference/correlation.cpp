/*
 * Correlates two equal-sized complex images by phase alone, in place: their spectra are combined,
 * scaled to unit magnitude and transformed back into B.
 */
#include "reference/correlation.h"

#include <cmath>
#include <cstdint>

#include "reference/fft.h"
#include "sample_ops.h"

namespace velkaro::reference {

using sample_ops::exponent_of;
using sample_ops::kMagnitudeThreshold;
using sample_ops::magnitude;
using sample_ops::replace_by_magnitude;

void correlacion(cplx* A, cplx* B, int w, int h) {
  const int a = exponent_of(w);
  const int b = exponent_of(h);
  const int64_t count = int64_t{w} * h;
  FFT2D(A, a, b);
  FFT2D(B, a, b);
  for (int64_t i = 0; i < count; ++i) {
    const cplx p = sample_ops::producto_neg(A[i], B[i]);
    const double m = magnitude(p);
    // NaN fails the comparison and gives zero, like a tiny magnitude.
    if (m > kMagnitudeThreshold) {
      // Keeps only the phase: 3+4i with magnitude 5 becomes 0.6+0.8i.
      B[i] = {p.re / m, p.im / m};
    } else {
      B[i] = {0.0, 0.0};
    }
  }
  // Needs the centred layout FFT2D left; A is not restored and still holds its spectrum.
  IFFT2D(B, a, b);
  replace_by_magnitude(B, count);
}

}  // namespace velkaro::reference
