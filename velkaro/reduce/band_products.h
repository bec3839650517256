// The reduction's sums over the pixels of a PV matrix X (m pixels x n bands,
// row-major): the band sums, the band cross products and the projection on
// the principal directions.
//
// A sum over pixels is taken in fixed chunks of consecutive pixels, each
// summed in pixel order, and the chunks' partial sums are then added in chunk
// order. The chunks depend on m and n only, so the bits are the same on any
// number of threads; the fast forms give the chunks to the threads, the
// straightforward ones walk them in order, with the same arithmetic.
#pragma once

#include <cstdint>

#include "failure.h"

namespace velkaro {

// The chunks of m pixels for n bands: `count` chunks of `pixels` pixels, the
// last one shorter. Small enough that the partial cross products of all
// chunks stay within a few tens of MiB.
struct PixelChunks {
  int64_t pixels;
  int64_t count;
};
PixelChunks pixel_chunks(int64_t m, int n);
// Bytes of scratch that the band sums and cross products hold for m x n.
int64_t band_products_scratch_bytes(int64_t m, int n);

// The reduction's "no memoria" on standard error, status 255.
[[noreturn]] void fail_no_memory();
// A zero-filled array of the reduction, or its "no memoria".
template <typename T>
T* array_or_die(int64_t count) {
  T* array = zalloc_array<T>(count);
  if (array == nullptr) fail_no_memory();
  return array;
}
inline double* doubles_or_die(int64_t count) { return array_or_die<double>(count); }

// sums[b] = the sum over the pixels of X[p][b].
// C = alpha * X^T X, both triangles (n x n).
// X[p][k] becomes the sum over b, in band order, of X[p][b] * VT[k][b]: the
// projection in place.
namespace reference {
void band_sums(const double* X, double* sums, int64_t m, int n);
void band_cross_products(const double* X, double* C, double alpha, int64_t m, int n);
void project(double* X, const double* VT, int64_t m, int n);
}  // namespace reference
namespace fast {
void band_sums(const double* X, double* sums, int64_t m, int n);
void band_cross_products(const double* X, double* C, double alpha, int64_t m, int n);
void project(double* X, const double* VT, int64_t m, int n);
}  // namespace fast

// The kernels of the sums above, for a reduction that takes its pixels a
// piece at a time (streamed_reduction.h): a chunk's partial sums are the same
// whether its pixels come at once or in consecutive pieces, since each
// element adds its pixels in order. X holds `pixels` pixels of n bands.
namespace pieces {
// partial[b] += X[p][b] for each pixel in order.
void add_band_sums(const double* X, int64_t pixels, int n, double* partial);
// The upper triangle of partial (n x n) += X[p] X[p]^T for each pixel in order.
void add_cross_products(const double* X, int64_t pixels, int n, double* partial);
// sums[j] = the j-th values of `count` partials of `length` added in order.
void add_partials_in_order(const double* partials, int64_t count, int64_t length, double* sums);
// C's upper triangle times alpha, mirrored to the lower one.
void scale_and_mirror(double* C, double alpha, int n);
// W = VT transposed (n x n), newly allocated.
double* transposed(const double* VT, int n);
// out[p][k] for k < `leading`: the sum over b, in band order from zero, of
// X[p][b] * W[b][k]; the projection's bits for those components.
void project_leading(const double* X, const double* W, int64_t pixels, int n, int leading, double* out);
}  // namespace pieces

}  // namespace velkaro
