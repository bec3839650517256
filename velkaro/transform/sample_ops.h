// Products and conjugation of samples, defined once for the fast and the
// straightforward code (and the routines no stage calls), so that every copy
// forms each part with the same operations in the same order.
#pragma once

#include <cstdint>

#include "cplx.h"

namespace velkaro::sample_ops {

// a*b.
inline cplx producto(cplx a, cplx b) { return {a.re * b.re - a.im * b.im, a.im * b.re + a.re * b.im}; }

// a*conj(b).
inline cplx producto_neg(cplx a, cplx b) { return {a.re * b.re + a.im * b.im, a.im * b.re - a.re * b.im}; }

inline void conjugate_all(cplx* x, int64_t count) {
  for (int64_t i = 0; i < count; ++i) x[i].im = -x[i].im;
}

}  // namespace velkaro::sample_ops
