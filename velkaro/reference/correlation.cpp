#include "reference/correlation.h"

#include <cmath>
#include <cstdint>

#include "reference/fft.h"
#include "sample_ops.h"

namespace velkaro::reference {

namespace {

// Bins whose magnitude does not exceed this carry no usable phase.
constexpr double kMagnitudeThreshold = 1e-10;

int exponent_of(int size) { return static_cast<int>(std::log2(static_cast<double>(size))); }

double magnitude(cplx z) { return std::sqrt(z.re * z.re + z.im * z.im); }

void replace_by_magnitude(cplx* img, int64_t count) {
  for (int64_t i = 0; i < count; ++i) img[i] = {magnitude(img[i]), 0.0};
}

}  // namespace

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
      B[i] = {p.re / m, p.im / m};
    } else {
      B[i] = {0.0, 0.0};
    }
  }
  IFFT2D(B, a, b);
  replace_by_magnitude(B, count);
}

}  // namespace velkaro::reference
