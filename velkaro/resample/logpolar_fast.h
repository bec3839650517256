// The fast forms of logpolar.h's map and weighting (logpolar.cpp).
#pragma once

#include "cplx.h"

namespace velkaro::fast {

// logPolar_frft and highpass of logpolar.h, with the same bits.
void logPolar_frft(const cplx* source, cplx* map, double* radii, int cols, int rows, int nradii, int nangles);
void highpass(cplx* image, int cols, int rows);

// logPolar_frft with the same bits, made on the calling thread alone a level
// at a time from a source that is not needed afterwards: the source's plane
// becomes the high-passed image and `level_plane` (as large) holds each level
// in turn; the source is left holding the last level's magnitudes. For maps
// made side by side, a map a thread, without the pyramid's four planes.
void logPolar_frft_in_place(cplx* source, cplx* map, double* radii, cplx* level_plane, int cols, int rows,
                            int nradii, int nangles);

}  // namespace velkaro::fast
