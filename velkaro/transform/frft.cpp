#include "frft.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "failure.h"
#include "fft_panel.h"
#include "frft_fast.h"
#include "numeric_path.h"
#include "parallel.h"
#include "reference/frft.h"

namespace velkaro {

void circonv(cplx* x, const cplx* y, int n) { reference::circonv(x, y, n); }

namespace {

using fast::Chirps;
using fast::panel_row;
using fast::Twiddles;

// The fast FRFT runs the chirp-z steps of the straightforward one on K
// sequences at once: the pre-chirp product goes straight into bit-reversed
// order, the kernel's transform comes from the table instead of being
// recomputed, and the product with it moves the samples into bit-reversed
// order for the inverse transform. Every sample sees the same operations.
struct Sequences {
  cplx* first;          // sample 0 of lane 0
  int64_t lane_stride;  // from one sequence to the next
  int64_t step;         // from one sample to the next
};

// u[j] = x[j]*conj(p[j]) goes to panel row reversed[j] and u[j + n] = 0 to
// the row after it, so the first butterfly stage (span 1) pairs each u[j]
// with a zero. That stage is done here: the zero times the stage's twiddle
// gives the same t for every pair, and each pair becomes (u + t, u - t),
// exactly as the butterfly computes it.
template <int K>
VELKARO_ALWAYS_INLINE void load_premultiplied(double* panel, const Sequences& x, const Chirps& chirps,
                                              const Twiddles& tw) {
  const int64_t n = chirps.n;
  const double zero = 0.0;
  const double tr = zero * tw.cos[0] + zero * tw.sin[0];
  const double ti = zero * tw.cos[0] - zero * tw.sin[0];
  for (int64_t j = 0; j < n; ++j) {
    const cplx p = chirps.pre[j];
    double* top = panel_row<K>(panel, tw.reversed[j]);
    double* bottom = top + 2 * K;
    const cplx* src = x.first + j * x.step;
    if (x.step != 1 && j + fast::kPrefetchAhead < n) {
      fast::prefetch_lanes<K>(src + fast::kPrefetchAhead * x.step, x.lane_stride);
    }
    for (int k = 0; k < K; ++k) {
      const cplx v = src[k * x.lane_stride];
      const double ur = p.re * v.re + p.im * v.im;
      const double ui = v.im * p.re - p.im * v.re;
      bottom[k] = ur - tr;
      bottom[K + k] = ui - ti;
      top[k] = ur + tr;
      top[K + k] = ui + ti;
    }
  }
}

// x <- spectrum*x, conjugated for the inverse by conjugation, at row i.
template <int K>
VELKARO_ALWAYS_INLINE void multiply_conjugated(double* row, cplx q) {
  for (int k = 0; k < K; ++k) {
    const double re = row[k];
    const double im = row[K + k];
    row[k] = q.re * re - q.im * im;
    row[K + k] = -(q.im * re + q.re * im);
  }
}

// Product with the kernel's spectrum; each row lands in bit-reversed order,
// ready for the second transform.
template <int K>
VELKARO_ALWAYS_INLINE void multiply_by_spectrum(double* panel, const cplx* spectrum, const int32_t* reversed,
                                                int64_t length) {
  for (int64_t i = 0; i < length; ++i) {
    const int64_t r = reversed[i];
    if (r < i) continue;
    double* a = panel_row<K>(panel, i);
    multiply_conjugated<K>(a, spectrum[i]);
    if (r == i) continue;
    double* b = panel_row<K>(panel, r);
    multiply_conjugated<K>(b, spectrum[r]);
    for (int k = 0; k < 2 * K; ++k) {
      const double t = a[k];
      a[k] = b[k];
      b[k] = t;
    }
  }
}

// Conjugate, divide by the length and multiply by conj(q[k]) for k < n;
// then, if asked, replace every sample by its magnitude. Two lanes at a time,
// each through the scalar operations.
template <int K, bool kMagnitude>
VELKARO_ALWAYS_INLINE void store_postmultiplied(const double* panel, const Sequences& x, const Chirps& chirps) {
  using fast::V2;
  const int64_t n = chirps.n;
  const double scale = static_cast<double>(2 * n);
  for (int64_t k = 0; k < n; ++k) {
    const cplx q = chirps.kernel[k];
    const double* src = panel + 2 * K * k;
    cplx* dst = x.first + k * x.step;
    if constexpr (K >= 2) {
      const V2 q_re = {q.re, q.re};
      const V2 q_im = {q.im, q.im};
      for (int lane = 0; lane < K; lane += 2) {
        const V2 ure = fast::load2(src + lane) / scale;
        const V2 uim = -fast::load2(src + K + lane) / scale;
        const V2 re = ure * q_re + uim * q_im;
        const V2 im = q_re * uim - q_im * ure;
        if (kMagnitude) {
          const V2 magnitude = fast::sqrt2(re * re + im * im);
          dst[lane * x.lane_stride] = {magnitude[0], 0.0};
          dst[(lane + 1) * x.lane_stride] = {magnitude[1], 0.0};
        } else {
          dst[lane * x.lane_stride] = {re[0], im[0]};
          dst[(lane + 1) * x.lane_stride] = {re[1], im[1]};
        }
      }
    } else {
      const double ure = src[0] / scale;
      const double uim = -src[1] / scale;
      const cplx value = {ure * q.re + uim * q.im, q.re * uim - q.im * ure};
      if (kMagnitude) {
        dst[0] = {std::sqrt(value.re * value.re + value.im * value.im), 0.0};
      } else {
        dst[0] = value;
      }
    }
  }
}

template <int K, bool kMagnitude>
VELKARO_VECTOR_CLONES void frft_lanes(double* panel, const Sequences& x, const Chirps& chirps, const Twiddles& tw) {
  load_premultiplied<K>(panel, x, chirps, tw);
  fast::transform_panel<K>(panel, tw, 2);
  multiply_by_spectrum<K>(panel, chirps.spectrum, tw.reversed, tw.n);
  fast::transform_panel<K>(panel, tw);
  store_postmultiplied<K, kMagnitude>(panel, x, chirps);
}

// The convolution runs at twice the length, counted in an int: a sequence
// whose doubled length leaves that range is refused like memory.
void check_doubled_length(int a) {
  if (a >= 30) fail_stdout(kStatusFatal, "no memoria\n");
}

struct Axis {
  std::shared_ptr<const Chirps> chirps;
  std::shared_ptr<const Twiddles> twiddles;  // of the doubled length
};

Axis axis_for(int a, double alpha) {
  check_doubled_length(a);
  return {fast::chirps_for(a, alpha), fast::twiddles_for(a + 1)};
}

// FRFT of `count` sequences in each of `planes` planes `plane_size` samples
// apart, plane L along axes[L], K sequences at a time over the threads: one
// region for every plane, so that the threads share out more groups.
template <bool kMagnitude>
void frft_many(const Sequences& x, int64_t count, const Axis* axes, int planes, int64_t plane_size,
               const fast::ThreadScratch& scratch, int threads) {
  fast::with_lanes(fast::lanes_for(count), [&](auto lanes) {
    constexpr int K = decltype(lanes)::value;
    const int64_t groups = count / K;
    const int64_t all_groups = groups * planes;
#pragma omp parallel for num_threads(threads) schedule(dynamic) if (threads > 1)
    for (int64_t i = 0; i < all_groups; ++i) {
      const int64_t plane = i / groups;
      const int64_t g = i % groups;
      const Sequences group = {x.first + plane * plane_size + g * K * x.lane_stride, x.lane_stride, x.step};
      const Axis& axis = axes[plane];
      frft_lanes<K, kMagnitude>(scratch.slot(fast::thread_index()), group, *axis.chirps, *axis.twiddles);
    }
  });
}

// The 2-D FRFT of `planes` planes of 2^a x 2^b samples one after another,
// plane L of order alphas[L]: the rows of every plane, then the columns.
template <bool kMagnitude>
void frft_2d(cplx* img, int planes, int a, int b, const double* alphas) {
  const int64_t w = int64_t{1} << a;
  const int64_t h = int64_t{1} << b;
  std::vector<Axis> rows;
  std::vector<Axis> columns;
  for (int L = 0; L < planes; ++L) {
    rows.push_back(axis_for(a, alphas[L]));
    columns.push_back(axis_for(b, alphas[L]));
  }
  const int64_t longer = w > h ? w : h;
  const int threads = fast::threads_for(planes * (longer / 8), planes * w * h);
  // One panel of the doubled longer side, eight lanes.
  const fast::ThreadScratch scratch(threads, 2 * longer * 2 * 8);
  frft_many<false>({img, w, 1}, h, rows.data(), planes, w * h, scratch, threads);
  frft_many<kMagnitude>({img, 1, w}, w, columns.data(), planes, w * h, scratch, threads);
  // FRFT's output is centred already: no shift.
}

}  // namespace

namespace fast {

void FRFT(cplx* x, int a, double alpha) {
  const Axis axis = axis_for(a, alpha);
  const ThreadScratch scratch(1, 2 * 2 * axis.chirps->n);
  frft_lanes<1, false>(scratch.slot(0), {x, 0, 1}, *axis.chirps, *axis.twiddles);
}

void FRFT2D(cplx* img, int a, int b, double alpha) { frft_2d<false>(img, 1, a, b, &alpha); }

void FRFT2D_magnitude(cplx* img, int a, int b, double alpha) { frft_2d<true>(img, 1, a, b, &alpha); }

void FRFT2D_magnitude_planes(cplx* planes, int count, int a, int b, const double* alphas) {
  frft_2d<true>(planes, count, a, b, alphas);
}

}  // namespace fast

void FRFT(cplx* x, int a, double alpha) { selected::FRFT(x, a, alpha); }
void FRFT2D(cplx* img, int a, int b, double alpha) { selected::FRFT2D(img, a, b, alpha); }

}  // namespace velkaro
