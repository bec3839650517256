#include "image_ops.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "failure.h"

namespace velkaro {

namespace {

// The lifting steps use these rounded values of sqrt(3), sqrt(3)/4,
// (2 - sqrt(3))/4, (sqrt(3) + 1)/sqrt(2) and (sqrt(3) - 1)/sqrt(2).
constexpr double kPredict = -1.732050807;
constexpr double kUpdate = 0.433012702;
constexpr double kUpdateNext = 0.06698729810778;
constexpr double kScaleEven = 1.93185165;
constexpr double kScaleOdd = 0.5176380902;

// One lifting level at stride s over the pairs (2s*j, 2s*j + s). The indices
// wrap around n: the sequence is periodic.
void lifting_level(double* v, int64_t n, int64_t s, int64_t pairs) {
  for (int64_t j = 0; j < pairs; ++j) {
    const int64_t e = 2 * s * j;
    v[e + s] = v[e] * kPredict + v[e + s];
  }
  for (int64_t j = 0; j < pairs; ++j) {
    const int64_t e = 2 * s * j;
    v[e] = (v[e + s] * kUpdate + v[e]) - v[(3 * s + 2 * s * j) % n] * kUpdateNext;
  }
  for (int64_t j = pairs - 1; j >= 0; --j) {
    const int64_t o = 2 * s * j + s;
    v[o] = v[o] + v[((n + 2 * j - 2) * s) % n];
  }
  for (int64_t j = 0; j < pairs; ++j) {
    const int64_t e = 2 * s * j;
    v[e] = v[e] * kScaleEven;
    v[e + s] = v[e + s] * kScaleOdd;
  }
}

int64_t image_size(int w, int h) {
  return w > 0 && h > 0 ? static_cast<int64_t>(w) * h : 0;
}

cplx* copy_of(const cplx* img, int64_t count) {
  cplx* copy = zalloc_array<cplx>(count);
  if (copy == nullptr) fail_stdout(kStatusFatal, "no memoria 4\n");
  if (count > 0) std::memcpy(copy, img, static_cast<size_t>(count) * sizeof(cplx));
  return copy;
}

}  // namespace

void wavelet_D4(double* v, int n, int levels) {
  // Strides in 64 bits; once a level has no pair, no later one has any.
  int64_t s = 1;
  for (int level = 0; level < levels; ++level) {
    const int64_t pairs = n / (2 * s);
    if (pairs <= 0) return;
    lifting_level(v, n, s, pairs);
    s *= 2;
  }
}

void gradiente(cplx* img, int w, int h) {
  const int64_t count = image_size(w, h);
  cplx* f = copy_of(img, count);
  for (int64_t i = 0; i < count; ++i) img[i] = {0.0, 0.0};
  for (int64_t r = 1; r + 1 < h; ++r) {
    for (int64_t c = 1; c + 1 < w; ++c) {
      const int64_t i = r * w + c;
      img[i].re = f[i + 1].re + f[i - 1].re - 2 * f[i].re;
      img[i].im = f[i + w].re + f[i - w].re - 2 * f[i].re;
    }
  }
  std::free(f);
}

void gradiente_alt(cplx* img, int w, int h) {
  const int64_t count = image_size(w, h);
  cplx* f = copy_of(img, count);
  // Beyond the edge the border sample repeats, so along an axis of a single
  // sample every second difference is 0.
  for (int64_t r = 0; r < h; ++r) {
    const int64_t row = r * w;
    if (w == 1) {
      img[row].re = 0.0;
      continue;
    }
    for (int64_t c = 1; c + 1 < w; ++c) {
      img[row + c].re = f[row + c + 1].re + f[row + c - 1].re - 2 * f[row + c].re;
    }
    img[row].re = f[row + 1].re - f[row].re;
    img[row + w - 1].re = f[row + w - 2].re - f[row + w - 1].re;
  }
  for (int64_t c = 0; c < w; ++c) {
    if (h == 1) {
      img[c].im = 0.0;
      continue;
    }
    for (int64_t r = 1; r + 1 < h; ++r) {
      const int64_t i = r * w + c;
      img[i].im = f[i + w].re + f[i - w].re - 2 * f[i].re;
    }
    const int64_t last = static_cast<int64_t>(h - 1) * w + c;
    img[c].im = f[w + c].re - f[c].re;
    img[last].im = f[last - w].re - f[last].re;
  }
  std::free(f);
}

}  // namespace velkaro
