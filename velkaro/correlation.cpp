#include "correlation.h"

#include <cmath>
#include <cstdint>

#include "fft.h"
#include "fft_fast.h"
#include "parallel.h"
#include "reference/correlation.h"

namespace velkaro {

#if defined(VELKARO_STRAIGHTFORWARD)

void correlacion(cplx* A, cplx* B, int w, int h) { reference::correlacion(A, B, w, h); }

#else

namespace {

// Bins whose magnitude does not exceed this carry no usable phase.
constexpr double kMagnitudeThreshold = 1e-10;

int exponent_of(int size) { return static_cast<int>(std::log2(static_cast<double>(size))); }

// B[i] <- the unit phasor of A[i]*conj(B[i]), or 0 without usable phase.
VELKARO_VECTOR_CLONES void normalise_slice(const cplx* A, cplx* B, int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    const cplx p = {A[i].re * B[i].re + A[i].im * B[i].im, A[i].im * B[i].re - A[i].re * B[i].im};
    const double m = std::sqrt(p.re * p.re + p.im * p.im);
    // NaN fails the comparison and gives zero, like a tiny magnitude.
    if (m > kMagnitudeThreshold) {
      B[i] = {p.re / m, p.im / m};
    } else {
      B[i] = {0.0, 0.0};
    }
  }
}

void normalised_cross_power(const cplx* A, cplx* B, int64_t count) {
  constexpr int64_t kSlice = 4096;
  const int64_t slices = (count + kSlice - 1) / kSlice;
  const int threads = fast::threads_for(slices, count);
#pragma omp parallel for num_threads(threads) schedule(static) if (threads > 1)
  for (int64_t s = 0; s < slices; ++s) {
    const int64_t first = s * kSlice;
    normalise_slice(A + first, B + first, count - first < kSlice ? count - first : kSlice);
  }
}

}  // namespace

void correlacion(cplx* A, cplx* B, int w, int h) {
  FFT2D(A, exponent_of(w), exponent_of(h));
  fast::correlacion_with_spectrum(A, B, w, h);
}

namespace fast {
void correlacion_with_spectrum(const cplx* A_spectrum, cplx* B, int w, int h) {
  const int a = exponent_of(w);
  const int b = exponent_of(h);
  FFT2D(B, a, b);
  normalised_cross_power(A_spectrum, B, int64_t{w} * h);
  IFFT2D_magnitude(B, a, b);
}
}  // namespace fast

#endif

// The variants that no stage calls keep their straightforward form.
void correlacion_alt1(cplx* A, cplx* B, int w, int h) { reference::correlacion_alt1(A, B, w, h); }
void correlacion_alt2(cplx* A, cplx* B, int w, int h) { reference::correlacion_alt2(A, B, w, h); }
void correlacion_alt3(cplx* A, cplx* B, int w, int h) { reference::correlacion_alt3(A, B, w, h); }

}  // namespace velkaro
