// Radix-2 butterflies on panels: K sequences of one length, side by side.
//
// Panel row i holds sample i of every lane: K real parts, then K imaginary
// parts. A butterfly between two rows is then the same operation on K
// independent lanes, contiguous in memory, which the compiler turns into
// vector instructions without changing a single result: each lane goes
// through exactly the multiplications, additions and subtractions of the
// straightforward FFT, in the same order. Only the schedule differs: the
// butterflies of one stage are independent of each other, so blocks of rows
// run through several stages while they sit in the cache, and two stages are
// fused where each sample is loaded once for both. A panel of one lane is an
// array of cplx itself.
//
// The vectors below are the compiler's generic vector types, which it
// lowers on any target. Only two things are x86-64's own: the square root
// instruction and the AVX2 clones of the tasks. The portable form
// (VELKARO_PORTABLE_SIMD, chosen by the build on other processors) takes the
// square root lane by lane and compiles each task once; it gives the same
// bits, since every lane sees the same IEEE operations either way.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "cplx.h"
#include "fft_tables.h"

#if defined(__x86_64__) && !defined(VELKARO_PORTABLE_SIMD)
#define VELKARO_X86_64_SIMD 1
#include <emmintrin.h>
#endif

// The panel loops are inlined into the task that runs them, so that they
// take that task's instruction set (see VELKARO_VECTOR_CLONES).
#define VELKARO_ALWAYS_INLINE [[gnu::always_inline]] inline

// On x86-64 a task is compiled twice, for AVX2 and for the baseline, and the
// processor picks at load time. Both perform the same IEEE operations (no
// fused multiply-add, which AVX2 alone does not even offer), so the results
// are the same; only the width of the registers differs.
#if defined(VELKARO_X86_64_SIMD)
#define VELKARO_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VELKARO_VECTOR_CLONES
#endif

namespace velkaro::fast {

// Lanes of a panel for `count` sequences: 8, or all of them when fewer.
inline int lanes_for(int64_t count) { return count >= 8 ? 8 : static_cast<int>(count < 1 ? 1 : count); }

// Calls f(std::integral_constant<int, K>) with K = lanes (1, 2, 4 or 8).
template <typename F>
void with_lanes(int lanes, F&& f) {
  switch (lanes) {
    case 8:
      f(std::integral_constant<int, 8>{});
      break;
    case 4:
      f(std::integral_constant<int, 4>{});
      break;
    case 2:
      f(std::integral_constant<int, 2>{});
      break;
    default:
      f(std::integral_constant<int, 1>{});
      break;
  }
}

// Two doubles as one vector, and the lane masks of their comparisons. Each
// operation on them is the scalar operation on each lane.
typedef double V2 __attribute__((vector_size(16)));
typedef int64_t M2 __attribute__((vector_size(16)));

VELKARO_ALWAYS_INLINE V2 load2(const double* p) {
  V2 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
// (x[0], y[0]) and (x[1], y[1]).
VELKARO_ALWAYS_INLINE V2 low_halves(V2 x, V2 y) { return __builtin_shufflevector(x, y, 0, 2); }
VELKARO_ALWAYS_INLINE V2 high_halves(V2 x, V2 y) { return __builtin_shufflevector(x, y, 1, 3); }
// The correctly rounded square root of each lane, as std::sqrt gives it.
VELKARO_ALWAYS_INLINE V2 sqrt2(V2 x) {
#if defined(VELKARO_X86_64_SIMD)
  return _mm_sqrt_pd(x);
#else
  return V2{std::sqrt(x[0]), std::sqrt(x[1])};
#endif
}

// Samples this many steps ahead of a strided walk are asked for early: the
// hardware's own prefetch does not follow a stride across pages.
constexpr int64_t kPrefetchAhead = 8;

// Asks for the K samples of one step of a walk over K sequences.
template <int K>
VELKARO_ALWAYS_INLINE void prefetch_lanes(const cplx* first, int64_t lane_stride) {
  if (lane_stride == 1) {
    // Adjacent sequences: K samples in a row, 64 bytes a cache line.
    for (int k = 0; k < K; k += 4) __builtin_prefetch(first + k);
  } else {
    for (int k = 0; k < K; ++k) __builtin_prefetch(first + k * lane_stride);
  }
}

// The same for K adjacent samples about to be written.
template <int K>
VELKARO_ALWAYS_INLINE void prefetch_lanes_for_writing(cplx* first) {
  for (int k = 0; k < K; k += 4) __builtin_prefetch(first + k, 1);
}

template <int K>
VELKARO_ALWAYS_INLINE double* panel_row(double* panel, int64_t i) {
  return panel + 2 * K * i;
}

// q = top, p = bottom; t = p*(c - i*s); bottom <- q - t, top <- q + t.
template <int K>
VELKARO_ALWAYS_INLINE void butterfly(double* __restrict top, double* __restrict bottom, double c, double s) {
#pragma omp simd
  for (int k = 0; k < K; ++k) {
    const double qr = top[k];
    const double qi = top[K + k];
    const double pr = bottom[k];
    const double pi = bottom[K + k];
    const double tr = pr * c + pi * s;
    const double ti = pi * c - pr * s;
    bottom[k] = qr - tr;
    bottom[K + k] = qi - ti;
    top[k] = qr + tr;
    top[K + k] = qi + ti;
  }
}

// Stage of span L on rows (r0, r1) and (r2, r3) with twiddle 1, then stage
// 2L on (r0, r2) with twiddle 2 and (r1, r3) with twiddle 3.
template <int K>
VELKARO_ALWAYS_INLINE void butterfly_two_stages(double* __restrict r0, double* __restrict r1, double* __restrict r2,
                                 double* __restrict r3, double c1, double s1, double c2, double s2, double c3,
                                 double s3) {
#pragma omp simd
  for (int k = 0; k < K; ++k) {
    double a0r = r0[k], a0i = r0[K + k];
    double a1r = r1[k], a1i = r1[K + k];
    double a2r = r2[k], a2i = r2[K + k];
    double a3r = r3[k], a3i = r3[K + k];
    {
      const double tr = a1r * c1 + a1i * s1;
      const double ti = a1i * c1 - a1r * s1;
      a1r = a0r - tr;
      a1i = a0i - ti;
      a0r = a0r + tr;
      a0i = a0i + ti;
    }
    {
      const double tr = a3r * c1 + a3i * s1;
      const double ti = a3i * c1 - a3r * s1;
      a3r = a2r - tr;
      a3i = a2i - ti;
      a2r = a2r + tr;
      a2i = a2i + ti;
    }
    {
      const double tr = a2r * c2 + a2i * s2;
      const double ti = a2i * c2 - a2r * s2;
      r2[k] = a0r - tr;
      r2[K + k] = a0i - ti;
      r0[k] = a0r + tr;
      r0[K + k] = a0i + ti;
    }
    {
      const double tr = a3r * c3 + a3i * s3;
      const double ti = a3i * c3 - a3r * s3;
      r3[k] = a1r - tr;
      r3[K + k] = a1i - ti;
      r1[k] = a1r + tr;
      r1[K + k] = a1i + ti;
    }
  }
}

// Stages of span first, 2*first, ... up to last (inclusive) on `rows` rows.
template <int K>
VELKARO_ALWAYS_INLINE void run_stages(double* panel, int64_t rows, int64_t first, int64_t last, const Twiddles& tw) {
  int64_t span = first;
  for (; 2 * span <= last; span *= 4) {
    const double* c1 = tw.cos + (span - 1);
    const double* s1 = tw.sin + (span - 1);
    const double* c2 = tw.cos + (2 * span - 1);
    const double* s2 = tw.sin + (2 * span - 1);
    for (int64_t base = 0; base < rows; base += 4 * span) {
      double* block = panel_row<K>(panel, base);
      for (int64_t j = 0; j < span; ++j) {
        butterfly_two_stages<K>(panel_row<K>(block, j), panel_row<K>(block, j + span),
                                panel_row<K>(block, j + 2 * span), panel_row<K>(block, j + 3 * span), c1[j],
                                s1[j], c2[j], s2[j], c2[j + span], s2[j + span]);
      }
    }
  }
  if (span <= last) {
    const double* c = tw.cos + (span - 1);
    const double* s = tw.sin + (span - 1);
    for (int64_t base = 0; base < rows; base += 2 * span) {
      double* block = panel_row<K>(panel, base);
      for (int64_t j = 0; j < span; ++j) {
        butterfly<K>(panel_row<K>(block, j), panel_row<K>(block, j + span), c[j], s[j]);
      }
    }
  }
}

// Rows per cache block: 16 KiB of samples.
template <int K>
constexpr int64_t kBlockRows = 16384 / (16 * K);

// The butterfly stages of a length-2^m transform, from span first_span on
// (1: all of them), on a panel whose rows are already in bit-reversed order.
template <int K>
VELKARO_ALWAYS_INLINE void transform_panel(double* panel, const Twiddles& tw, int64_t first_span = 1) {
  const int64_t n = tw.n;
  if (n <= first_span) return;
  const int64_t block = n < kBlockRows<K> ? n : kBlockRows<K>;
  if (first_span < block) {
    for (int64_t base = 0; base < n; base += block) {
      run_stages<K>(panel_row<K>(panel, base), block, first_span, block / 2, tw);
    }
  }
  if (block < n) run_stages<K>(panel, n, block > first_span ? block : first_span, n / 2, tw);
}

}  // namespace velkaro::fast
