#include "fourier_variants.h"

#include <cmath>
#include <cstdint>

#include "reference/fft.h"
#include "sample_ops.h"

namespace velkaro {

namespace {

using sample_ops::exponent_of;
using sample_ops::kMagnitudeThreshold;
using sample_ops::magnitude;
using sample_ops::replace_by_magnitude;

// Both images -> their centred spectra; the exponents and the samples of each.
struct Spectra {
  int a, b;
  int64_t count;
};

Spectra transform_both(cplx* A, cplx* B, int w, int h) {
  const Spectra sizes = {exponent_of(w), exponent_of(h), int64_t{w} * h};
  reference::FFT2D(A, sizes.a, sizes.b);
  reference::FFT2D(B, sizes.a, sizes.b);
  return sizes;
}

// The two variants that normalise after the inverse transforms: B <- the
// cross power A*conj(B), A <- pair_magnitude(A, B), both transformed back,
// then B divided by A where A carries usable phase.
template <typename PairMagnitude>
void normalised_in_space(cplx* A, cplx* B, int w, int h, PairMagnitude pair_magnitude) {
  const auto [a, b, count] = transform_both(A, B, w, h);
  for (int64_t i = 0; i < count; ++i) {
    const cplx old_a = A[i];
    const cplx old_b = B[i];
    B[i] = sample_ops::producto_neg(old_a, old_b);
    A[i] = {pair_magnitude(old_a, old_b), 0.0};
  }
  reference::IFFT2D(B, a, b);
  reference::IFFT2D(A, a, b);
  for (int64_t i = 0; i < count; ++i) {
    // NaN fails the comparison and gives zero, like a tiny magnitude.
    if (A[i].re > kMagnitudeThreshold) {
      B[i] = {B[i].re / A[i].re, B[i].im / A[i].re};
    } else {
      B[i] = {0.0, 0.0};
    }
  }
  replace_by_magnitude(B, count);
}

}  // namespace

// The variants run on the straightforward transforms.
void correlacion_alt1(cplx* A, cplx* B, int w, int h) {
  const auto [a, b, count] = transform_both(A, B, w, h);
  for (int64_t i = 0; i < count; ++i) {
    // Only the real parts are tested: a bin on the imaginary axis counts as empty.
    if (A[i].re == 0.0 || B[i].re == 0.0) {
      B[i] = {0.0, 0.0};
    } else {
      const double theta = std::atan2(A[i].im, A[i].re) - std::atan2(B[i].im, B[i].re);
      B[i] = {std::cos(theta), std::sin(theta)};
    }
  }
  reference::IFFT2D(B, a, b);
}

void correlacion_alt2(cplx* A, cplx* B, int w, int h) {
  normalised_in_space(A, B, w, h, [](cplx a, cplx b) { return magnitude(sample_ops::producto(a, b)); });
}

void correlacion_alt3(cplx* A, cplx* B, int w, int h) {
  normalised_in_space(A, B, w, h, [](cplx a, cplx b) { return magnitude(a) * magnitude(b); });
}

void modulo(cplx* x, int n) {
  for (int i = 0; i < n; ++i) x[i].re = std::sqrt(x[i].re * x[i].re + x[i].im * x[i].im);
}

void modulo2D(cplx* img, int w, int h) {
  const int64_t count = int64_t{w} * h;
  for (int64_t i = 0; i < count; ++i) {
    img[i].re = std::sqrt(img[i].re * img[i].re + img[i].im * img[i].im);
    img[i].im = 0.0;
  }
}

void fftshift(cplx* x, int n) {
  const int half = n / 2;
  for (int i = 0; i < half; ++i) {
    const cplx tmp = x[i];
    x[i] = x[i + half];
    x[i + half] = tmp;
  }
}

cplx producto(cplx a, cplx b) { return sample_ops::producto(a, b); }

cplx producto_neg(cplx a, cplx b) { return sample_ops::producto_neg(a, b); }

}  // namespace velkaro
