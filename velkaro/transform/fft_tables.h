// Tables of the fast Fourier path: twiddles, bit reversal and chirps.
//
// Every value is computed by exactly the expression the straightforward
// transforms evaluate inline (the same operands, the same order, the same
// joint sine-cosine call), so a transform that reads them gives the same bits.
// Tables of the sizes an image uses are kept for the life of the process and
// shared by all threads; larger ones are built for one call and dropped.
#pragma once

#include <cstdint>
#include <memory>

#include "cplx.h"

namespace velkaro::fast {

// Twiddles and bit reversal of a radix-2 transform of length n = 2^m.
// The twiddle of span L and index j (0 <= j < L) sits at L - 1 + j.
struct Twiddles {
  int m = 0;
  int64_t n = 1;
  double* cos = nullptr;  // n - 1 entries (none for n = 1)
  double* sin = nullptr;
  int32_t* reversed = nullptr;  // reversed[i]: the index whose sample lands at i
  Twiddles() = default;
  Twiddles(const Twiddles&) = delete;
  Twiddles& operator=(const Twiddles&) = delete;
  ~Twiddles();
};

// The tables of FRFT for n = 2^a samples at order alpha.
struct Chirps {
  int a = 0;
  double alpha = 0.0;
  int64_t n = 1;
  cplx* pre = nullptr;       // g(j), j = 0..n-1
  cplx* kernel = nullptr;    // the kernel q of length 2n
  cplx* spectrum = nullptr;  // FFT of the kernel, as circonv forms it
  Chirps() = default;
  Chirps(const Chirps&) = delete;
  Chirps& operator=(const Chirps&) = delete;
  ~Chirps();
};

// Stops with "no memoria" (status 255) when a table cannot be allocated.
std::shared_ptr<const Twiddles> twiddles_for(int m);
std::shared_ptr<const Chirps> chirps_for(int a, double alpha);

}  // namespace velkaro::fast
