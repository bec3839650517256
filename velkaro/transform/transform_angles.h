// The sines and cosines of the transforms, and their bit-reversal order,
// defined once for the fast and the straightforward code: each angle is
// formed in one fixed order, and a single definition keeps the two paths bit
// for bit alike.
#pragma once

#include <math.h>

#include <cstdint>

#include "cplx.h"

namespace velkaro::transform_angles {

// Twiddle j of the stage with `blocks` blocks in an FFT of length n: the
// angle ((j*2pi)*blocks)/n, which equals pi*j/span, with one joint sine-cosine.
inline void twiddle(int64_t j, int64_t blocks, int64_t n, double* c, double* s) {
  const double theta = ((static_cast<double>(j) * 6.283185307179586) * static_cast<double>(blocks)) /
                       static_cast<double>(n);
  ::sincos(theta, s, c);
}

// The chirp g(d) = e^(+i*pi*d^2*alpha/n), its angle (((pi*d)*d)*alpha)/n.
inline cplx chirp(int64_t d, double alpha, int64_t n) {
  const double dd = static_cast<double>(d);
  const double theta = (((3.141592653589793 * dd) * dd) * alpha) / static_cast<double>(n);
  cplx g;
  ::sincos(theta, &g.im, &g.re);
  return g;
}

// The counter of the in-place reversal of n = 2^m samples: from j, the index
// i with its m bits reversed, to the same for i + 1.
inline int64_t next_reversed(int64_t j, int64_t n) {
  int64_t k = n / 2;
  while (j >= k) {
    j -= k;
    k /= 2;
  }
  return j + k;
}

}  // namespace velkaro::transform_angles
