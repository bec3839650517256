#include "warp.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "failure.h"
#include "fft_panel.h"
#include "interpolation_kernels.h"
#include "numeric_path.h"
#include "parallel.h"
#include "reference/warp.h"
#include "trial_correlation.h"
#include "warp_fast.h"
#include "warp_geometry.h"

namespace velkaro {

namespace fast {

namespace {

using namespace warp_detail;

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

// Rows [first, end) of the warp of the a x a `source` into `destination`,
// column by column across the rows, so that the source samples that
// neighbouring rows share are still in the cache.
void warp_row_group(const cplx* source, cplx* destination, int a, const WarpGeometry& g, int first, int end) {
  constexpr int kColumnsAtOnce = 32;
  for (int column = 0; column < a; column += kColumnsAtOnce) {
    const int last = column + kColumnsAtOnce < a ? column + kColumnsAtOnce : a;
    for (int i = first; i < end; ++i) {
      warp_row_part(source, destination + static_cast<int64_t>(i) * a, a, a, g, i, column, last);
    }
  }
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

}  // namespace

// Every destination row is independent of the others: rows go to the threads.
void warp_complex_into(const cplx* source, cplx* destination, int C, int R, double s, double theta) {
  const WarpGeometry g = warp_geometry(R, C, s, theta);
  const int threads = threads_for(R, sample_count(R, C));
#pragma omp parallel for num_threads(threads) schedule(dynamic, 4) if (threads > 1)
  for (int i = 0; i < R; ++i) warp_row(source, destination + static_cast<int64_t>(i) * C, C, R, g, i);
}

void dristel_complex(cplx* image, int C, int R, double s, double theta) {
  const int64_t count = sample_count(R, C);
  // The scratch image is kept for the next call; the warp writes all of it.
  if (count > INT64_MAX / 2) fail_stdout(kStatusFatal, "no memoria\n");
  const ThreadScratch area(1, 2 * count);
  cplx* scratch = reinterpret_cast<cplx*>(area.slot(0));
  warp_complex_into(image, scratch, C, R, s, theta);
  if (count > 0) std::memcpy(image, scratch, static_cast<size_t>(count) * sizeof(cplx));
}

void dristel_imagen(const int32_t* src, int32_t* dst, int R, int C, double s, double theta) {
  clear(dst, sample_count(R, C));

  const WarpGeometry g = warp_geometry(R, C, s, theta);
  const int threads = threads_for(R, sample_count(R, C));
#pragma omp parallel for num_threads(threads) schedule(dynamic, 8) if (threads > 1)
  for (int i = 0; i < R; ++i) nearest_row(src, dst + static_cast<int64_t>(i) * C, R, C, g, i);
}

// The trial's warp, handed to its correlation a group of rows at a time.
SurfacePeak trial_peak(const cplx* reference_spectrum, const cplx* target, cplx* image, int a, double s,
                       double theta) {
  const WarpGeometry g = warp_geometry(a, a, s, theta);
  return trial_correlation_peak(reference_spectrum, image, a,
                                [&](int first, int end) { warp_row_group(target, image, a, g, first, end); });
}

}  // namespace fast

void dristel_complex(cplx* image, int C, int R, double s, double theta) {
  selected::dristel_complex(image, C, R, s, theta);
}

void dristel_imagen(const int32_t* src, int32_t* dst, int R, int C, double s, double theta) {
  selected::dristel_imagen(src, dst, R, C, s, theta);
}

}  // namespace velkaro
