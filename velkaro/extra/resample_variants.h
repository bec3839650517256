// Resampling routines that no stage calls: two more interpolation kernels,
// the log-polar map of an image without the pyramid, and the whole-sample
// shift, kept for experiments with the search.
#pragma once

#include <cstdint>

#include "cplx.h"

namespace velkaro {

// Kernels in the manner of interpolation.h: bilinear with the nearest sample
// at the last row and column, and the nearest sample (halves away from zero).
cplx bilineal_alt(const cplx* image, int cols, int rows, double x, double y);
cplx bicercana(const cplx* image, int cols, int rows, double x, double y);

// The map of logpolar.h read bicubically from `image` itself, on one level.
void logPolar_fft(const cplx* image, cplx* map, double* radii, int cols, int rows, int nradii, int nangles);

// dst (R rows, C columns) <- src moved by dy rows up and dx columns left;
// samples from beyond the edge are 0.
void desp_imagen(const int32_t* src, int32_t* dst, int R, int C, int dy, int dx);

}  // namespace velkaro
