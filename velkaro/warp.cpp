#include "warp.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "failure.h"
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
VELKARO_VECTOR_CLONES void warp_row(const cplx* source, cplx* out, int C, int R, const WarpGeometry& g, int i) {
  const RowTerms t = row_terms(g, i);
  for (int j = 0; j < C; ++j) {
    const double u = source_row(g, t, j);
    const double v = source_column(g, t, j);
    out[j] = fast::bicubica(source, C, R, v, u);
  }
}

// Every destination row is independent of the others: rows go to the threads.
void warp_complex_into(const cplx* source, cplx* destination, int C, int R, double s, double theta) {
  const WarpGeometry g = warp_geometry(R, C, s, theta);
  const int threads = threads_for(R, sample_count(R, C));
#pragma omp parallel for num_threads(threads) schedule(dynamic, 4) if (threads > 1)
  for (int i = 0; i < R; ++i) warp_row(source, destination + static_cast<int64_t>(i) * C, C, R, g, i);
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
