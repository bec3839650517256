#include "warp.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "failure.h"
#include "fft_fast.h"
#include "fft_panel.h"
#include "interpolation_kernels.h"
#include "parallel.h"
#include "reference/warp.h"
#include "warp_fast.h"
#include "warp_geometry.h"

namespace velkaro {

#if defined(VELKARO_STRAIGHTFORWARD)

void dristel_complex(cplx* image, int C, int R, double s, double theta) {
  reference::dristel_complex(image, C, R, s, theta);
}
void dristel_imagen(const int32_t* src, int32_t* dst, int R, int C, double s, double theta) {
  reference::dristel_imagen(src, dst, R, C, s, theta);
}

namespace fast {
void warp_complex_into(const cplx* source, cplx* destination, int C, int R, double s, double theta) {
  const int64_t count = R > 0 && C > 0 ? static_cast<int64_t>(R) * C : 0;
  if (count > 0) std::memcpy(destination, source, static_cast<size_t>(count) * sizeof(cplx));
  reference::dristel_complex(destination, C, R, s, theta);
}
}  // namespace fast

#else

using namespace warp_detail;

namespace fast {

// One destination row; floor, ceil and rounding become single instructions
// in the AVX2 clone, with the same results as the library's.
// Neighbouring samples interpolate bicubically side by side, in the two
// halves of a vector, whenever both do.
VELKARO_VECTOR_CLONES void warp_row_part(const cplx* source, cplx* out, int C, int R, const WarpGeometry& g, int i,
                                         int first, int end) {
  const RowTerms t = row_terms(g, i);
  int j = first;
  for (; j + 1 < end; j += 2) {
    const double u0 = source_row(g, t, j);
    const double v0 = source_column(g, t, j);
    const double u1 = source_row(g, t, j + 1);
    const double v1 = source_column(g, t, j + 1);
    BicubicCell first, second;
    if (bicubic_cell(C, R, v0, u0, &first) && bicubic_cell(C, R, v1, u1, &second)) {
      bicubic_two(source, C, first, second, &out[j], &out[j + 1]);
    } else {
      out[j] = fast::bicubica(source, C, R, v0, u0);
      out[j + 1] = fast::bicubica(source, C, R, v1, u1);
    }
  }
  if (j < end) out[j] = fast::bicubica(source, C, R, source_column(g, t, j), source_row(g, t, j));
}

void warp_row(const cplx* source, cplx* out, int C, int R, const WarpGeometry& g, int i) {
  warp_row_part(source, out, C, R, g, i, 0, C);
}

// Every destination row is independent of the others: rows go to the threads.
void warp_complex_into(const cplx* source, cplx* destination, int C, int R, double s, double theta) {
  const WarpGeometry g = warp_geometry(R, C, s, theta);
  const int threads = threads_for(R, sample_count(R, C));
#pragma omp parallel for num_threads(threads) schedule(dynamic, 4) if (threads > 1)
  for (int i = 0; i < R; ++i) warp_row(source, destination + static_cast<int64_t>(i) * C, C, R, g, i);
}

// Rows are warped a panel's worth at a time and transformed while they are
// still in the cache.
SurfacePeak trial_peak(const cplx* reference_spectrum, const cplx* target, cplx* image, int a, double s,
                       double theta) {
  constexpr int kRowsAtOnce = 8;
  constexpr int kColumnsAtOnce = 32;
  const int k = static_cast<int>(std::log2(static_cast<double>(a)));
  const WarpGeometry g = warp_geometry(a, a, s, theta);
  const int groups = (a + kRowsAtOnce - 1) / kRowsAtOnce;
  const int threads = threads_for(groups, sample_count(a, a));
#pragma omp parallel for num_threads(threads) schedule(dynamic) if (threads > 1)
  for (int group = 0; group < groups; ++group) {
    const int first = group * kRowsAtOnce;
    const int end = first + kRowsAtOnce < a ? first + kRowsAtOnce : a;
    // Column by column across the group's rows, so that the source samples
    // that neighbouring rows share are still in the cache.
    for (int column = 0; column < a; column += kColumnsAtOnce) {
      const int last = column + kColumnsAtOnce < a ? column + kColumnsAtOnce : a;
      for (int i = first; i < end; ++i) {
        warp_row_part(target, image + static_cast<int64_t>(i) * a, a, a, g, i, column, last);
      }
    }
    FFT2D_rows(image + static_cast<int64_t>(first) * a, end - first, k);
  }
  FFT2D_columns(image, k, k);
  return cross_power_IFFT2D_peak(reference_spectrum, image, k, k);
}

}  // namespace fast

void dristel_complex(cplx* image, int C, int R, double s, double theta) {
  const int64_t count = sample_count(R, C);
  // The scratch image is kept for the next call; the warp writes all of it.
  if (count > INT64_MAX / 2) fail_stdout(kStatusFatal, "no memoria\n");
  const fast::ThreadScratch area(1, 2 * count);
  cplx* scratch = reinterpret_cast<cplx*>(area.slot(0));
  fast::warp_complex_into(image, scratch, C, R, s, theta);
  if (count > 0) std::memcpy(image, scratch, static_cast<size_t>(count) * sizeof(cplx));
}

VELKARO_VECTOR_CLONES void nearest_row(const int32_t* src, int32_t* out, int R, int C, const WarpGeometry& g, int i) {
  const RowTerms t = row_terms(g, i);
  for (int j = 0; j < C; ++j) {
    int u, v;
    if (rounded_index(source_row(g, t, j), R, &u) && rounded_index(source_column(g, t, j), C, &v)) {
      out[j] = src[static_cast<int64_t>(u) * C + v];
    }
  }
}

void dristel_imagen(const int32_t* src, int32_t* dst, int R, int C, double s, double theta) {
  clear(dst, sample_count(R, C));

  const WarpGeometry g = warp_geometry(R, C, s, theta);
  const int threads = fast::threads_for(R, sample_count(R, C));
#pragma omp parallel for num_threads(threads) schedule(dynamic, 8) if (threads > 1)
  for (int i = 0; i < R; ++i) nearest_row(src, dst + static_cast<int64_t>(i) * C, R, C, g, i);
}

#endif

// The shift that no stage calls keeps its straightforward form.
void desp_imagen(const int32_t* src, int32_t* dst, int R, int C, int dy, int dx) {
  reference::desp_imagen(src, dst, R, C, dy, dx);
}

}  // namespace velkaro
