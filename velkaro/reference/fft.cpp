#include "reference/fft.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "failure.h"
#include "sample_ops.h"
#include "transform_angles.h"

namespace velkaro::reference {

namespace {

using sample_ops::conjugate_all;

// FFT of every row, then of every column through `column` (h elements).
void transform_rows_then_columns(cplx* img, int a, int b, cplx* column) {
  const int64_t w = int64_t{1} << a;
  const int64_t h = int64_t{1} << b;
  for (int64_t r = 0; r < h; ++r) FFT(img + r * w, a);
  for (int64_t c = 0; c < w; ++c) {
    for (int64_t r = 0; r < h; ++r) column[r] = img[r * w + c];
    FFT(column, b);
    for (int64_t r = 0; r < h; ++r) img[r * w + c] = column[r];
  }
}

cplx* alloc_or_die(int64_t count) {
  cplx* buffer = zalloc_array<cplx>(count);
  if (buffer == nullptr) fail_stdout(kStatusFatal, "no memoria\n");
  return buffer;
}

}  // namespace

void reversal(cplx* x, int m) {
  const int64_t n = int64_t{1} << m;
  // j is i with its m bits reversed; elements 0 and n-1 never move.
  int64_t j = 0;
  for (int64_t i = 1; i < n - 1; ++i) {
    j = transform_angles::next_reversed(j, n);
    if (j > i) {
      const cplx tmp = x[i];
      x[i] = x[j];
      x[j] = tmp;
    }
  }
}

void FFT(cplx* x, int m) {
  const int64_t n = int64_t{1} << m;
  if (n <= 1) return;
  reversal(x, m);
  for (int64_t span = 1; span < n; span *= 2) {
    const int64_t blocks = n / (2 * span);
    for (int64_t j = 0; j < span; ++j) {
      // One joint sine-cosine per twiddle, shared by all blocks.
      double s;
      double c;
      transform_angles::twiddle(j, blocks, n, &c, &s);
      for (int64_t g = 0; g < blocks; ++g) {
        cplx& top = x[2 * span * g + j];
        cplx& bottom = x[2 * span * g + j + span];
        const cplx q = top;
        const cplx p = bottom;
        const cplx t = {p.re * c + p.im * s, p.im * c - p.re * s};
        bottom = {q.re - t.re, q.im - t.im};
        top = {q.re + t.re, q.im + t.im};
      }
    }
  }
}

void IFFT(cplx* x, int m) {
  const int64_t n = int64_t{1} << m;
  conjugate_all(x, n);
  FFT(x, m);
  conjugate_all(x, n);
}

void FFT2D(cplx* img, int a, int b) {
  const int w = 1 << a;
  const int h = 1 << b;
  cplx* column = alloc_or_die(h);
  transform_rows_then_columns(img, a, b, column);
  fftshift2D(img, w, h);
  std::free(column);
}

void IFFT2D(cplx* img, int a, int b) {
  const int w = 1 << a;
  const int h = 1 << b;
  const int64_t count = int64_t{w} * h;
  cplx* column = alloc_or_die(h);
  conjugate_all(img, count);
  // For the even (or unit) sides of a power of two the shift is its own
  // inverse, so this takes the spectrum out of its centred arrangement.
  fftshift2D(img, w, h);
  transform_rows_then_columns(img, a, b, column);
  conjugate_all(img, count);
  std::free(column);
}

void fftshift2D(cplx* img, int w, int h) {
  const int64_t row_length = w;
  cplx* shifted = alloc_or_die(row_length * h);
  for (int64_t r = 0; r < h; ++r) {
    for (int64_t c = 0; c < w; ++c) {
      shifted[r * row_length + (c + w / 2) % w] = img[r * row_length + c];
    }
  }
  for (int64_t j = 0; j < h; ++j) {
    std::memcpy(img + ((j + h / 2) % h) * row_length, shifted + j * row_length,
                sizeof(cplx) * static_cast<size_t>(row_length));
  }
  std::free(shifted);
}

}  // namespace velkaro::reference
