// Principal-component reduction of a cube after a two-dimensional Blackman
// window; the band covariance, its decomposition and the projection go
// through CBLAS and LAPACKE.
#pragma once

#include <cstdint>

#include "imported_cube.h"
#include "piece_source.h"
#include "reduced_cube.h"

namespace velkaro {

// The cube being reduced, while the straightforward pca runs (it is
// reordered to PV in place there); the fast pca reads the BV cube as it is
// and leaves this null.
extern int32_t* dataset;

// Reduces the cube in `mat_path` and writes the reduced cube (PV, all B
// components, strongest first) to `raw_path`, with previews of the leading
// components in the work directory (/tmp by default). H, V and B keep this
// cube's dimensions.
void pca(const char* mat_path, const char* raw_path);
// pca, giving back the cube it reduced for the steps after it. The fast
// reduction gives the BV cube it read; the straightforward one reorders the
// cube in place and frees it, and gives its dimensions only. `read_before`,
// when kept, is the cube of `mat_path` already read (both inputs of a run the
// same file, or a cube of chosen bands): the fast reduction reduces it instead
// of reading the file again and gives it back; the straightforward one
// reduces a copy of it and frees it.
ImportedCube pca_keeping(const char* mat_path, const char* raw_path, ImportedCube read_before = ImportedCube());
// pca_keeping for a run: the fast reduction also gives the reduced cube in
// hand and hands its raw file and previews to the background writer
// (background_writes.h), to be written while the run goes on; the
// straightforward one writes them at once and holds no reduced cube.
// With kFirstBand the cube given back keeps its band 0 only, let go of the
// others as soon as the reduction has its samples: the memory of a whole
// cube less while the reduction runs.
enum class CubeKept { kWhole, kFirstBand };
Reduction reduce_for_registration(const char* mat_path, const char* raw_path,
                                  ImportedCube read_before = ImportedCube(), CubeKept kept = CubeKept::kWhole);
// The reduction of a cube in hand for a registration in memory: the reduced
// cube in hand, as reduce_for_registration gives it, and no file or preview
// written. H, V and B keep this cube's dimensions. The cube given back is
// `cube` (its band 0 only with kFirstBand); the straightforward reduction
// reduces a copy and gives the dimensions only.
Reduction reduce_in_memory(ImportedCube cube, CubeKept kept = CubeKept::kWhole);
// A cube in memory reduced as a run reduces the cube of a file: H, V and B
// become its dimensions; the cube given back is not kept (its dimensions
// only), the view's memory stays the caller's. The reduction takes the
// view's pixels a piece at a time (streamed_reduction.h).
Reduction reduce_for_registration(const PixelView& view, const char* raw_path);
// The reduction's sums over the pixels (band sums, covariance, projection):
// by default the fixed chunks of band_products.h, on all threads with the
// same bits, and in the fast build of a run taken from the cube a piece at a
// time; with `chunked` false cblas_dgemv, cblas_dsyrk and cblas_dgemm on one
// thread, whose bits differ in the last places.
void use_chunked_reduction(bool chunked);
// The Blackman window of n samples, or "error 3" when it cannot be allocated.
double* window_or_die(int64_t n);
// Multiplies a PV array of H*V*B doubles by the separable window.
void blackman(double* X);
// Centres X (m pixels x n bands, row-major) in place and writes the n x n
// negated sample covariance to C.
void covariance_center(double* X, double* C, int64_t m, int n);

// The two forms of the reduction's own loops, both in every build; pca and
// covariance_center run the build's form. subtract_means: X[p][b] -=
// sums[b] / m for the m pixels of X (m x n, row-major). The windowed samples
// X of the cube of the current size: the straightforward form converts a PV
// cube and applies blackman, the fast one reads a BV cube as it is.
namespace reference {
void subtract_means(double* X, const double* sums, int64_t m, int n);
void windowed_samples_from_PV(const int32_t* cube, double* X);
}  // namespace reference
namespace fast {
void subtract_means(double* X, const double* sums, int64_t m, int n);
void windowed_samples_from_BV(const int32_t* cube, double* X, int64_t m, int n);
}  // namespace fast

}  // namespace velkaro
