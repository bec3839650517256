// Products, conjugation and magnitudes of samples, defined once for the fast
// and the straightforward code (and the routines no stage calls), so that
// every copy forms each part with the same operations in the same order.
#pragma once

#include <cmath>
#include <cstdint>

#include "cplx.h"

namespace velkaro::sample_ops {

// a*b.
inline cplx producto(cplx a, cplx b) { return {a.re * b.re - a.im * b.im, a.im * b.re + a.re * b.im}; }

// a*conj(b).
inline cplx producto_neg(cplx a, cplx b) { return {a.re * b.re + a.im * b.im, a.im * b.re - a.re * b.im}; }

// Bins of a cross power whose magnitude does not exceed this carry no
// usable phase.
constexpr double kMagnitudeThreshold = 1e-10;

inline double magnitude(cplx z) { return std::sqrt(z.re * z.re + z.im * z.im); }

inline void replace_by_magnitude(cplx* img, int64_t count) {
  for (int64_t i = 0; i < count; ++i) img[i] = {magnitude(img[i]), 0.0};
}

// The exponent of a side that is a power of two.
inline int exponent_of(int size) { return static_cast<int>(std::log2(static_cast<double>(size))); }

inline void conjugate_all(cplx* x, int64_t count) {
  for (int64_t i = 0; i < count; ++i) x[i].im = -x[i].im;
}

}  // namespace velkaro::sample_ops
