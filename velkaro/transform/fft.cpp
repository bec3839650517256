#include "fft.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "failure.h"
#include "fft_fast.h"
#include "fft_panel.h"
#include "numeric_path.h"
#include "parallel.h"
#include "reference/fft.h"
#include "sample_ops.h"

namespace velkaro {

namespace {

using fast::panel_row;
using fast::ThreadScratch;
using fast::Twiddles;

// Samples come out of a panel unchanged, conjugated (the end of an inverse
// by conjugation), or conjugated and replaced by their magnitude.
struct AsIs {
  VELKARO_ALWAYS_INLINE static cplx apply(double re, double im) { return {re, im}; }
};
struct Conjugated {
  VELKARO_ALWAYS_INLINE static cplx apply(double re, double im) { return {re, -im}; }
};
struct ConjugatedMagnitude {
  VELKARO_ALWAYS_INLINE static cplx apply(double re, double im) {
    const double conjugated = -im;
    return {std::sqrt(re * re + conjugated * conjugated), 0.0};
  }
};

// Panel <- K consecutive rows of w samples starting at `rows`, each sample j
// into panel row reversed[(j + rotation) mod w], conjugated if asked.
template <int K, bool kConjugate>
VELKARO_ALWAYS_INLINE void load_rows(double* panel, const cplx* rows, int64_t w, const int32_t* reversed,
                                     int64_t rotation) {
  for (int64_t j = 0; j < w; ++j) {
    double* dst = panel_row<K>(panel, reversed[(j + rotation) & (w - 1)]);
    for (int k = 0; k < K; ++k) {
      const cplx v = rows[k * w + j];
      dst[k] = v.re;
      dst[K + k] = kConjugate ? -v.im : v.im;
    }
  }
}

template <int K>
VELKARO_ALWAYS_INLINE void store_rows(const double* panel, cplx* rows, int64_t w) {
  for (int64_t j = 0; j < w; ++j) {
    const double* src = panel + 2 * K * j;
    for (int k = 0; k < K; ++k) rows[k * w + j] = {src[k], src[K + k]};
  }
}

// Panel <- K adjacent columns starting at `columns`, h samples at stride w,
// sample r into panel row reversed[r].
template <int K>
VELKARO_ALWAYS_INLINE void load_columns(double* panel, const cplx* columns, int64_t w, int64_t h,
                                        const int32_t* reversed) {
  for (int64_t r = 0; r < h; ++r) {
    double* dst = panel_row<K>(panel, reversed[r]);
    const cplx* src = columns + r * w;
    if (r + fast::kPrefetchAhead < h) fast::prefetch_lanes<K>(src + fast::kPrefetchAhead * w, 1);
    for (int k = 0; k < K; ++k) {
      dst[k] = src[k].re;
      dst[K + k] = src[k].im;
    }
  }
}

// Panel row r -> row (r + row_shift) mod h of K adjacent columns.
template <int K, typename Finish>
VELKARO_ALWAYS_INLINE void store_columns(const double* panel, cplx* columns, int64_t w, int64_t h,
                                         int64_t row_shift) {
  for (int64_t r = 0; r < h; ++r) {
    const double* src = panel + 2 * K * r;
    cplx* dst = columns + ((r + row_shift) & (h - 1)) * w;
    if (r + fast::kPrefetchAhead < h) {
      fast::prefetch_lanes_for_writing<K>(columns + ((r + fast::kPrefetchAhead + row_shift) & (h - 1)) * w);
    }
    for (int k = 0; k < K; ++k) dst[k] = Finish::apply(src[k], src[K + k]);
  }
}

using sample_ops::kMagnitudeThreshold;

// The unit phasor of A*conj(B), conjugated for the inverse by conjugation,
// for two samples of each image side by side; 0 (conjugated: -0) without
// usable phase, NaN included. Each lane sees the scalar operations.
VELKARO_ALWAYS_INLINE void conjugated_cross_power(const cplx* A, const cplx* B, fast::V2* re, fast::V2* im) {
  using fast::V2;
  const V2 a0 = fast::load2(&A[0].re);
  const V2 a1 = fast::load2(&A[1].re);
  const V2 b0 = fast::load2(&B[0].re);
  const V2 b1 = fast::load2(&B[1].re);
  const V2 ar = fast::low_halves(a0, a1);
  const V2 ai = fast::high_halves(a0, a1);
  const V2 br = fast::low_halves(b0, b1);
  const V2 bi = fast::high_halves(b0, b1);
  const V2 pre = ar * br + ai * bi;
  const V2 pim = ai * br - ar * bi;
  const V2 m = fast::sqrt2(pre * pre + pim * pim);
  const V2 zero = {0.0, 0.0};
  const fast::M2 usable = m > kMagnitudeThreshold;
  *re = usable ? pre / m : zero;
  *im = -(usable ? pim / m : zero);
}

// Panel <- K consecutive rows as load_rows<K, true> takes them, each sample
// B replaced first by the normalised cross power of the sample A of the
// same position in A_rows with it.
template <int K>
VELKARO_ALWAYS_INLINE void load_rows_cross_power(double* panel, const cplx* rows, const cplx* A_rows, int64_t w,
                                                 const int32_t* reversed, int64_t rotation) {
  for (int k = 0; k < K; ++k) {
    const cplx* B = rows + k * w;
    const cplx* A = A_rows + k * w;
    if (w == 1) {
      const cplx pair_A[2] = {A[0], A[0]};
      const cplx pair_B[2] = {B[0], B[0]};
      fast::V2 re, im;
      conjugated_cross_power(pair_A, pair_B, &re, &im);
      panel[k] = re[0];
      panel[K + k] = im[0];
      continue;
    }
    for (int64_t j = 0; j < w; j += 2) {
      fast::V2 re, im;
      conjugated_cross_power(A + j, B + j, &re, &im);
      double* first = panel_row<K>(panel, reversed[(j + rotation) & (w - 1)]);
      double* second = panel_row<K>(panel, reversed[(j + 1 + rotation) & (w - 1)]);
      first[k] = re[0];
      first[K + k] = im[0];
      second[k] = re[1];
      second[K + k] = im[1];
    }
  }
}

// The greatest magnitude of K adjacent columns (the end of an inverse by
// conjugation) and the first row, per lane, where it lies; NaN never wins
// and a lane of NaN alone keeps row -1. The magnitude is formed exactly as
// ConjugatedMagnitude forms it, two lanes at a time.
template <int K>
VELKARO_ALWAYS_INLINE void scan_columns(const double* panel, int64_t h, double* best, int64_t* best_row) {
  using fast::M2;
  using fast::V2;
  constexpr int kPairs = (K + 1) / 2;
  V2 top[kPairs];
  M2 row[kPairs];
  for (int q = 0; q < kPairs; ++q) {
    top[q] = V2{-1.0, -1.0};
    row[q] = M2{-1, -1};
  }
  for (int64_t r = 0; r < h; ++r) {
    const double* src = panel + 2 * K * r;
    const M2 here = {r, r};
    for (int q = 0; q < kPairs; ++q) {
      // A panel of one lane is read as two equal lanes.
      const V2 re = K == 1 ? V2{src[0], src[0]} : fast::load2(src + 2 * q);
      const V2 conjugated = -(K == 1 ? V2{src[1], src[1]} : fast::load2(src + K + 2 * q));
      const V2 v = fast::sqrt2(re * re + conjugated * conjugated);
      const M2 greater = v > top[q];
      top[q] = greater ? v : top[q];
      row[q] = greater ? here : row[q];
    }
  }
  for (int k = 0; k < K; ++k) {
    best[k] = top[k / 2][k % 2];
    best_row[k] = row[k / 2][k % 2];
  }
}

// The tasks: one panel (or a pair that trades places) from load to store.

template <int K>
VELKARO_VECTOR_CLONES void forward_row_group(double* panel, cplx* rows, int64_t w, const Twiddles& tw) {
  load_rows<K, false>(panel, rows, w, tw.reversed, 0);
  fast::transform_panel<K>(panel, tw);
  store_rows<K>(panel, rows, w);
}

template <int K>
VELKARO_VECTOR_CLONES void forward_column_pair(double* left, double* right, cplx* left_columns,
                                               cplx* right_columns, int64_t w, int64_t h, const Twiddles& tw) {
  load_columns<K>(left, left_columns, w, h, tw.reversed);
  load_columns<K>(right, right_columns, w, h, tw.reversed);
  fast::transform_panel<K>(left, tw);
  fast::transform_panel<K>(right, tw);
  store_columns<K, AsIs>(left, right_columns, w, h, h / 2);
  store_columns<K, AsIs>(right, left_columns, w, h, h / 2);
}

// A single column (w = 1) only turns by h/2.
VELKARO_VECTOR_CLONES void forward_single_column(double* panel, cplx* column, int64_t h, const Twiddles& tw) {
  load_columns<1>(panel, column, 1, h, tw.reversed);
  fast::transform_panel<1>(panel, tw);
  store_columns<1, AsIs>(panel, column, 1, h, h / 2);
}

// With a reference spectrum (A_upper, the samples at the upper rows'
// positions), the rows are loaded as their normalised cross power with it.
template <int K>
VELKARO_VECTOR_CLONES void inverse_row_pair(double* upper, double* lower, cplx* upper_rows, cplx* lower_rows,
                                            int64_t w, const Twiddles& tw, const cplx* A_upper) {
  if (A_upper == nullptr) {
    load_rows<K, true>(upper, lower_rows, w, tw.reversed, w / 2);
    load_rows<K, true>(lower, upper_rows, w, tw.reversed, w / 2);
  } else {
    const cplx* A_lower = A_upper + (lower_rows - upper_rows);
    load_rows_cross_power<K>(upper, lower_rows, A_lower, w, tw.reversed, w / 2);
    load_rows_cross_power<K>(lower, upper_rows, A_upper, w, tw.reversed, w / 2);
  }
  fast::transform_panel<K>(upper, tw);
  fast::transform_panel<K>(lower, tw);
  store_rows<K>(upper, upper_rows, w);
  store_rows<K>(lower, lower_rows, w);
}

// A single row (h = 1) only turns by w/2.
VELKARO_VECTOR_CLONES void inverse_single_row(double* panel, cplx* row, int64_t w, const Twiddles& tw,
                                              const cplx* A) {
  if (A == nullptr) {
    load_rows<1, true>(panel, row, w, tw.reversed, w / 2);
  } else {
    load_rows_cross_power<1>(panel, row, A, w, tw.reversed, w / 2);
  }
  fast::transform_panel<1>(panel, tw);
  store_rows<1>(panel, row, w);
}

template <int K, typename Finish>
VELKARO_VECTOR_CLONES void inverse_column_strip(double* panel, cplx* columns, int64_t w, int64_t h,
                                                const Twiddles& tw) {
  load_columns<K>(panel, columns, w, h, tw.reversed);
  fast::transform_panel<K>(panel, tw);
  store_columns<K, Finish>(panel, columns, w, h, 0);
}

// The strip's greatest magnitude and its first index (-1 when every value is
// NaN), and the magnitude at its row 0, column 0. Nothing is stored.
template <int K>
VELKARO_VECTOR_CLONES void inverse_column_strip_peak(double* panel, const cplx* columns, int64_t w, int64_t h,
                                                     const Twiddles& tw, fast::SurfacePeak* peak, double* first) {
  load_columns<K>(panel, columns, w, h, tw.reversed);
  fast::transform_panel<K>(panel, tw);
  *first = ConjugatedMagnitude::apply(panel[0], panel[K]).re;
  double best[K];
  int64_t best_row[K];
  scan_columns<K>(panel, h, best, best_row);
  // Lanes are columns: the first of equal values is the one of the lower row,
  // then of the lower column.
  fast::SurfacePeak strip = {-1.0, -1};
  for (int k = 0; k < K; ++k) {
    if (best_row[k] < 0) continue;
    const int64_t index = best_row[k] * w + k;
    if (strip.index < 0 || best[k] > strip.peak || (best[k] == strip.peak && index < strip.index)) {
      strip = {best[k], index};
    }
  }
  *peak = strip;
}

VELKARO_VECTOR_CLONES void transform_sequence(cplx* x, const Twiddles& tw) {
  const int64_t n = tw.n;
  for (int64_t i = 1; i < n - 1; ++i) {
    const int64_t j = tw.reversed[i];
    if (j > i) {
      const cplx tmp = x[i];
      x[i] = x[j];
      x[j] = tmp;
    }
  }
  // A panel of one lane has the layout of an array of cplx.
  fast::transform_panel<1>(reinterpret_cast<double*>(x), tw);
}

struct Plan {
  int64_t w;
  int64_t h;
  std::shared_ptr<const Twiddles> rows;
  std::shared_ptr<const Twiddles> columns;
  int threads;
};

// Tables and scratch first, so that a failure stops before the image is touched.
Plan plan_for(int a, int b) {
  Plan plan;
  plan.w = int64_t{1} << a;
  plan.h = int64_t{1} << b;
  plan.rows = fast::twiddles_for(a);
  plan.columns = fast::twiddles_for(b);
  const int64_t tasks = plan.w > plan.h ? plan.w / 8 : plan.h / 8;
  plan.threads = fast::threads_for(tasks, plan.w * plan.h);
  return plan;
}

// Two panels of the longer side, eight lanes each.
int64_t scratch_doubles(const Plan& plan) {
  const int64_t longer = plan.w > plan.h ? plan.w : plan.h;
  return 2 * longer * 2 * 8;
}

// Rows in groups of the panel's lanes; rows left over (when their number is
// not a power of two) one by one.
void forward_rows(cplx* img, const Plan& plan, const ThreadScratch& scratch) {
  const int64_t w = plan.w;
  const Twiddles& tw = *plan.rows;
  int64_t grouped = 0;
  fast::with_lanes(fast::lanes_for(plan.h), [&](auto lanes) {
    constexpr int K = decltype(lanes)::value;
    const int64_t groups = plan.h / K;
#pragma omp parallel for num_threads(plan.threads) schedule(dynamic) if (plan.threads > 1)
    for (int64_t g = 0; g < groups; ++g) {
      forward_row_group<K>(scratch.slot(fast::thread_index()), img + g * K * w, w, tw);
    }
    grouped = groups * K;
  });
  for (int64_t r = grouped; r < plan.h; ++r) forward_row_group<1>(scratch.slot(0), img + r * w, w, tw);
}

// Columns, then the centring shift: column pairs (c, c + w/2) trade places
// and every column turns by h/2, so each task owns both columns it writes.
void forward_columns_centred(cplx* img, const Plan& plan, const ThreadScratch& scratch) {
  const int64_t w = plan.w;
  const int64_t h = plan.h;
  const Twiddles& tw = *plan.columns;
  if (w == 1) {
    forward_single_column(scratch.slot(0), img, h, tw);
    return;
  }
  const int64_t half_w = w / 2;
  fast::with_lanes(fast::lanes_for(half_w), [&](auto lanes) {
    constexpr int K = decltype(lanes)::value;
    const int64_t strips = half_w / K;
#pragma omp parallel for num_threads(plan.threads) schedule(dynamic) if (plan.threads > 1)
    for (int64_t s = 0; s < strips; ++s) {
      double* left = scratch.slot(fast::thread_index());
      cplx* left_columns = img + s * K;
      forward_column_pair<K>(left, left + 2 * K * h, left_columns, left_columns + half_w, w, h, tw);
    }
  });
}

// The first half of an inverse by conjugation: conjugate, undo the centring
// and transform the rows, in one pass. Row r of the shifted image is row
// (r + h/2) mod h turned by w/2, so row pairs (r, r + h/2) trade places.
// With a reference spectrum A, img's samples enter as their normalised cross
// power with A.
void inverse_rows_from_centred(cplx* img, const Plan& plan, const ThreadScratch& scratch,
                               const cplx* A = nullptr) {
  const int64_t w = plan.w;
  const int64_t h = plan.h;
  const Twiddles& tw = *plan.rows;
  if (h == 1) {
    inverse_single_row(scratch.slot(0), img, w, tw, A);
    return;
  }
  const int64_t half_h = h / 2;
  fast::with_lanes(fast::lanes_for(half_h), [&](auto lanes) {
    constexpr int K = decltype(lanes)::value;
    const int64_t groups = half_h / K;
#pragma omp parallel for num_threads(plan.threads) schedule(dynamic) if (plan.threads > 1)
    for (int64_t g = 0; g < groups; ++g) {
      double* upper = scratch.slot(fast::thread_index());
      cplx* upper_rows = img + g * K * w;
      inverse_row_pair<K>(upper, upper + 2 * K * w, upper_rows, upper_rows + half_h * w, w, tw,
                          A == nullptr ? nullptr : A + g * K * w);
    }
  });
}

template <typename Finish>
void inverse_columns(cplx* img, const Plan& plan, const ThreadScratch& scratch) {
  const int64_t w = plan.w;
  const int64_t h = plan.h;
  const Twiddles& tw = *plan.columns;
  fast::with_lanes(fast::lanes_for(w), [&](auto lanes) {
    constexpr int K = decltype(lanes)::value;
    const int64_t strips = w / K;
#pragma omp parallel for num_threads(plan.threads) schedule(dynamic) if (plan.threads > 1)
    for (int64_t s = 0; s < strips; ++s) {
      inverse_column_strip<K, Finish>(scratch.slot(fast::thread_index()), img + s * K, w, h, tw);
    }
  });
}

// The column pass of an inverse that keeps only the peak of the magnitudes.
// Strips are combined with the scan's rule (the greater value wins, the
// lower index among equal ones), which makes the result that of a scan from
// index 0; a NaN at index 0 wins, since nothing compares greater than it.
fast::SurfacePeak inverse_columns_peak(cplx* img, const Plan& plan, const ThreadScratch& scratch) {
  const int64_t w = plan.w;
  const int64_t h = plan.h;
  const Twiddles& tw = *plan.columns;
  fast::SurfacePeak best = {-1.0, -1};
  double first = 0.0;
  fast::with_lanes(fast::lanes_for(w), [&](auto lanes) {
    constexpr int K = decltype(lanes)::value;
    const int64_t strips = w / K;
    fast::SurfacePeak* peaks = zalloc_array<fast::SurfacePeak>(strips);
    if (peaks == nullptr) fail_stdout(kStatusFatal, "no memoria\n");
#pragma omp parallel for num_threads(plan.threads) schedule(dynamic) if (plan.threads > 1)
    for (int64_t s = 0; s < strips; ++s) {
      double strip_first;
      inverse_column_strip_peak<K>(scratch.slot(fast::thread_index()), img + s * K, w, h, tw, &peaks[s],
                                   &strip_first);
      if (s == 0) first = strip_first;
    }
    for (int64_t s = 0; s < strips; ++s) {
      if (peaks[s].index < 0) continue;
      const fast::SurfacePeak p = {peaks[s].peak, peaks[s].index + s * K};
      if (best.index < 0 || p.peak > best.peak || (p.peak == best.peak && p.index < best.index)) best = p;
    }
    std::free(peaks);
  });
  if (std::isnan(first) || best.index < 0) return {first, 0};
  return best;
}

template <typename Finish>
void inverse_2d(cplx* img, int a, int b) {
  const Plan plan = plan_for(a, b);
  const ThreadScratch scratch(plan.threads, scratch_doubles(plan));
  inverse_rows_from_centred(img, plan, scratch);
  inverse_columns<Finish>(img, plan, scratch);
}

// Longest FFT that runs on a cached table; longer ones (which the pipeline
// never asks for) keep the straightforward in-place form, which allocates nothing.
constexpr int kLongestTabledFFT = 16;

}  // namespace

namespace fast {

void FFT(cplx* x, int m) {
  if (m > kLongestTabledFFT) {
    reference::FFT(x, m);
    return;
  }
  if (m <= 0) return;
  transform_sequence(x, *twiddles_for(m));
}

void FFT2D(cplx* img, int a, int b) {
  const Plan plan = plan_for(a, b);
  const ThreadScratch scratch(plan.threads, scratch_doubles(plan));
  forward_rows(img, plan, scratch);
  forward_columns_centred(img, plan, scratch);
}

void IFFT2D(cplx* img, int a, int b) { inverse_2d<Conjugated>(img, a, b); }

void FFT2D_rows(cplx* rows, int64_t count, int a) {
  Plan plan;
  plan.w = int64_t{1} << a;
  plan.h = count;
  plan.rows = twiddles_for(a);
  plan.threads = threads_for(count / 8, plan.w * count);
  const ThreadScratch scratch(plan.threads, 2 * plan.w * 8);
  forward_rows(rows, plan, scratch);
}

void FFT2D_columns(cplx* img, int a, int b) {
  const Plan plan = plan_for(a, b);
  const ThreadScratch scratch(plan.threads, scratch_doubles(plan));
  forward_columns_centred(img, plan, scratch);
}

void cross_power_IFFT2D_magnitude(const cplx* A_spectrum, cplx* B, int a, int b) {
  const Plan plan = plan_for(a, b);
  const ThreadScratch scratch(plan.threads, scratch_doubles(plan));
  inverse_rows_from_centred(B, plan, scratch, A_spectrum);
  inverse_columns<ConjugatedMagnitude>(B, plan, scratch);
}

SurfacePeak cross_power_IFFT2D_peak(const cplx* A_spectrum, cplx* B, int a, int b) {
  const Plan plan = plan_for(a, b);
  const ThreadScratch scratch(plan.threads, scratch_doubles(plan));
  inverse_rows_from_centred(B, plan, scratch, A_spectrum);
  return inverse_columns_peak(B, plan, scratch);
}
}  // namespace fast

void FFT(cplx* x, int m) { selected::FFT(x, m); }
void FFT2D(cplx* img, int a, int b) { selected::FFT2D(img, a, b); }
void IFFT2D(cplx* img, int a, int b) { selected::IFFT2D(img, a, b); }
void reversal(cplx* x, int m) { reference::reversal(x, m); }

void IFFT(cplx* x, int m) {
  const int64_t n = int64_t{1} << m;
  sample_ops::conjugate_all(x, n);
  FFT(x, m);
  sample_ops::conjugate_all(x, n);
}

void fftshift2D(cplx* img, int w, int h) { reference::fftshift2D(img, w, h); }

}  // namespace velkaro
