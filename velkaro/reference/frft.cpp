#include "reference/frft.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "failure.h"
#include "reference/fft.h"
#include "sample_ops.h"
#include "transform_angles.h"

namespace velkaro::reference {

using transform_angles::chirp;

void circonv(cplx* x, const cplx* y, int n) {
  const int m = static_cast<int>(std::log2(static_cast<double>(n)));
  cplx* kernel = zalloc_array<cplx>(n);
  if (kernel == nullptr) fail_stdout(kStatusFatal, "no memoria3\n");
  for (int i = 0; i < n; ++i) kernel[i] = y[i];
  FFT(x, m);
  FFT(kernel, m);
  for (int i = 0; i < n; ++i) x[i] = sample_ops::producto(kernel[i], x[i]);
  // Inverse transform by conjugation, over the 2^m transformed elements.
  const int64_t transformed = int64_t{1} << m;
  for (int64_t i = 0; i < transformed; ++i) x[i].im = -x[i].im;
  FFT(x, m);
  for (int64_t i = 0; i < transformed; ++i) x[i].im = -x[i].im;
  const double scale = static_cast<double>(n);
  for (int i = 0; i < n; ++i) {
    x[i].re = x[i].re / scale;
    x[i].im = x[i].im / scale;
  }
  std::free(kernel);
}

void FRFT(cplx* x, int a, double alpha) {
  const int64_t n = int64_t{1} << a;
  const int64_t half = n / 2;
  // circonv counts in int: a doubled length beyond its range is as unusable
  // as memory the allocator refuses.
  const bool doubled_fits = 2 * n <= INT_MAX;
  cplx* work = doubled_fits ? zalloc_array<cplx>(2 * n) : nullptr;
  cplx* pre_chirp = zalloc_array<cplx>(n);
  cplx* kernel = doubled_fits ? zalloc_array<cplx>(2 * n) : nullptr;
  if (work == nullptr || pre_chirp == nullptr || kernel == nullptr) {
    fail_stdout(kStatusFatal, "no memoria\n");
  }

  for (int64_t j = 0; j < n; ++j) pre_chirp[j] = chirp(j, alpha, n);
  // The second half continues the chirp to negative arguments, so that the
  // circular convolution of length 2n equals the linear one.
  for (int64_t t = 0; t < n; ++t) kernel[t] = chirp(t - half, alpha, n);
  for (int64_t t = n; t < 2 * n; ++t) kernel[t] = chirp(t - half - 2 * n, alpha, n);

  for (int64_t j = 0; j < n; ++j) {
    const cplx p = pre_chirp[j];
    const cplx v = x[j];
    work[j] = {p.re * v.re + p.im * v.im, v.im * p.re - p.im * v.re};
  }
  circonv(work, kernel, static_cast<int>(2 * n));
  for (int64_t k = 0; k < n; ++k) {
    const cplx u = work[k];
    const cplx q = kernel[k];
    x[k] = {u.re * q.re + u.im * q.im, q.re * u.im - q.im * u.re};
  }

  std::free(work);
  std::free(pre_chirp);
  std::free(kernel);
}

void FRFT2D(cplx* img, int a, int b, double alpha) {
  const int64_t w = int64_t{1} << a;
  const int64_t h = int64_t{1} << b;
  cplx* column = zalloc_array<cplx>(h);
  if (column == nullptr) fail_stdout(kStatusFatal, "no memoria\n");
  for (int64_t r = 0; r < h; ++r) FRFT(img + r * w, a, alpha);
  for (int64_t c = 0; c < w; ++c) {
    for (int64_t r = 0; r < h; ++r) column[r] = img[r * w + c];
    FRFT(column, b, alpha);
    for (int64_t r = 0; r < h; ++r) img[r * w + c] = column[r];
  }
  // FRFT's output is centred already: no shift.
  std::free(column);
}

}  // namespace velkaro::reference
