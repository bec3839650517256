// Principal-component reduction of a cube after a two-dimensional Blackman
// window; the band covariance, its decomposition and the projection go
// through CBLAS and LAPACKE.
#pragma once

#include <cstdint>

namespace velkaro {

// The cube being reduced, while the straightforward pca runs (it is
// reordered to PV in place there); the fast pca reads the BV cube as it is
// and leaves this null.
extern int32_t* dataset;

// Reduces the cube in `mat_path` and writes the reduced cube (PV, all B
// components, strongest first) to `raw_path`, with previews of the leading
// components under /tmp. H, V and B keep this cube's dimensions.
void pca(const char* mat_path, const char* raw_path);
// Multiplies a PV array of H*V*B doubles by the separable window.
void blackman(double* X);
// Centres X (m pixels x n bands, row-major) in place and writes the n x n
// negated sample covariance to C.
void covariance_center(double* X, double* C, int64_t m, int n);

}  // namespace velkaro
