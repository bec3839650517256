#include "correlation.h"

#include <cmath>
#include <cstdint>

#include "fft.h"
#include "fft_fast.h"
#include "reference/correlation.h"

namespace velkaro {

#if defined(VELKARO_STRAIGHTFORWARD)

void correlacion(cplx* A, cplx* B, int w, int h) { reference::correlacion(A, B, w, h); }

#else

namespace {

int exponent_of(int size) { return static_cast<int>(std::log2(static_cast<double>(size))); }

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
  // The cross power is formed as the inverse loads each sample.
  cross_power_IFFT2D_magnitude(A_spectrum, B, a, b);
}
}  // namespace fast

#endif

// The variants that no stage calls keep their straightforward form.
void correlacion_alt1(cplx* A, cplx* B, int w, int h) { reference::correlacion_alt1(A, B, w, h); }
void correlacion_alt2(cplx* A, cplx* B, int w, int h) { reference::correlacion_alt2(A, B, w, h); }
void correlacion_alt3(cplx* A, cplx* B, int w, int h) { reference::correlacion_alt3(A, B, w, h); }

}  // namespace velkaro
