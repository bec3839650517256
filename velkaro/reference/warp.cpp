/*
 * Warps by inverse mapping: each output pixel gets its source row and column from the shared
 * geometry, then reads the input there.
 */
#include "reference/warp.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "failure.h"
#include "reference/interpolation.h"
#include "warp_geometry.h"

namespace velkaro::reference {

using namespace warp_detail;

void dristel_complex(cplx* image, int C, int R, double s, double theta) {
  const int64_t count = sample_count(R, C);
  // Results collect here because bicubica reads up to 4 x 4 original samples per pixel, which
  // writing in place would overwrite.
  cplx* scratch = zalloc_array<cplx>(count);
  if (scratch == nullptr) fail_stdout(kStatusFatal, "no memoria\n");

  const WarpGeometry g = warp_geometry(R, C, s, theta);
  for (int i = 0; i < R; ++i) {
    const RowTerms t = row_terms(g, i);
    cplx* out = scratch + static_cast<int64_t>(i) * C;
    for (int j = 0; j < C; ++j) {
      const double u = source_row(g, t, j);
      const double v = source_column(g, t, j);
      // bicubica takes x first, so the column v precedes the row u.
      out[j] = bicubica(image, C, R, v, u);
    }
  }
  if (count > 0) std::memcpy(image, scratch, static_cast<size_t>(count) * sizeof(cplx));
  std::free(scratch);
}

// dst is written while src is still being read, so the two must not overlap.
void dristel_imagen(const int32_t* src, int32_t* dst, int R, int C, double s, double theta) {
  clear(dst, sample_count(R, C));

  const WarpGeometry g = warp_geometry(R, C, s, theta);
  for (int i = 0; i < R; ++i) {
    const RowTerms t = row_terms(g, i);
    int32_t* out = dst + static_cast<int64_t>(i) * C;
    for (int j = 0; j < C; ++j) {
      int u, v;
      // A pixel with either index refused keeps what clear left.
      if (rounded_index(source_row(g, t, j), R, &u) && rounded_index(source_column(g, t, j), C, &v)) {
        out[j] = src[static_cast<int64_t>(u) * C + v];
      }
    }
  }
}

}  // namespace velkaro::reference
