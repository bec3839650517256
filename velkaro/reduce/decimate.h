// The components of a reduced cube averaged down for a search of bounded side
// (--search-side): the working images of the search made from f x f block
// means, f a power of two, so that the longer side fits the bound.
//
// Coarse pixel (i, j) is the mean of full pixels rows f*i .. f*i + f - 1,
// columns f*j .. f*j + f - 1 (fewer at the bottom and right edges), so that
// it stands for the full-size position (f*i + (f-1)/2, f*j + (f-1)/2). The
// block mean is the low-pass: it weighs every pixel of the block alike, as a
// sensor f times coarser would.
#pragma once

#include <cstdint>

#include "cplx.h"

namespace velkaro {

// The factor by which images of working side `working_side` are averaged
// down so that their working side is `search_side`: 1 when `search_side` is 0
// (no bound) or not below `working_side`. Both are powers of two.
int decimation_factor(int64_t working_side, int64_t search_side);

// The coarse extent of `extent` samples averaged down by `factor`: every
// sample counts, so a last partial block makes a pixel of its own.
int32_t decimated_extent(int32_t extent, int factor);

// Planes p = 0 to 7 (a x a each, set to zero beforehand) get component p of
// the PV cube `cube` (rows x cols pixels, `stride` samples a pixel) averaged
// down by `factor`: the first coarse pixel's mean fills the plane, then the
// coarse image is laid over it centred, as the full-size working images lay
// theirs. Planes for components the cube does not have stay zero. The sums
// are exact (integers), so any thread count gives the same planes.
void fill_decimated_planes(const int32_t* cube, int64_t stride, int32_t rows, int32_t cols, int components,
                           int factor, cplx* planes, int64_t a);

}  // namespace velkaro
