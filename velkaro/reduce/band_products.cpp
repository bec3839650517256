#include "band_products.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "failure.h"
#include "parallel.h"

// The kernels' loops run along contiguous bands or components, each element
// with its own sum, so that vectorising them changes no rounding; on x86-64
// they are compiled for AVX2 and for the baseline, the processor picking.
#if defined(__x86_64__) && !defined(VELKARO_PORTABLE_SIMD)
#define VELKARO_KERNEL \
  __attribute__((target_clones("avx2", "default"), optimize("tree-vectorize", "vect-cost-model=dynamic")))
#else
#define VELKARO_KERNEL __attribute__((optimize("tree-vectorize", "vect-cost-model=dynamic")))
#endif

namespace velkaro {

namespace {

constexpr int64_t kChunkPixels = 4096;
// At most this many doubles of partial cross products (64 MiB).
constexpr int64_t kPartialDoubles = int64_t{1} << 23;
// Pixels per task of the projection, which needs no partial sums.
constexpr int64_t kProjectionBlock = 1024;

int64_t ceiling_division(int64_t a, int64_t b) { return (a + b - 1) / b; }

// Partial sums of the chunk's pixels, in pixel order, into its row of
// `partial` (n doubles, zero on entry).
VELKARO_KERNEL void chunk_band_sums(const double* X, double* partial, int64_t first, int64_t last, int n) {
  for (int64_t p = first; p < last; ++p) {
    const double* x = X + p * n;
    for (int b = 0; b < n; ++b) partial[b] += x[b];
  }
}

// The upper triangle of the chunk's cross products, in pixel order, into
// its n x n `partial` (zero on entry).
VELKARO_KERNEL void chunk_cross_products(const double* X, double* partial, int64_t first, int64_t last, int n) {
  for (int64_t p = first; p < last; ++p) {
    const double* x = X + p * n;
    for (int i = 0; i < n; ++i) {
      const double xi = x[i];
      double* row = partial + int64_t{i} * n;
      for (int k = i; k < n; ++k) row[k] += xi * x[k];
    }
  }
}

// Each output of a pixel takes its bands in order, starting from zero: the
// sum of a dot product, with the bands in the outer loop so that the
// components run along contiguous memory. W is VT transposed (n x n). A
// pixel's outputs depend on its own bands only, so they take their place:
// the bands are copied to `spectrum` (n doubles) first.
VELKARO_KERNEL void project_pixels(double* X, const double* W, double* spectrum, int64_t first, int64_t last, int n) {
  for (int64_t p = first; p < last; ++p) {
    double* out = X + p * n;
    for (int b = 0; b < n; ++b) spectrum[b] = out[b];
    for (int k = 0; k < n; ++k) out[k] = 0.0;
    for (int b = 0; b < n; ++b) {
      const double xb = spectrum[b];
      const double* w = W + int64_t{b} * n;
      for (int k = 0; k < n; ++k) out[k] += xb * w[k];
    }
  }
}

// The kernels of the pieces, for the reduction that takes its pixels a piece
// at a time: every element takes the same terms in the same order as in the
// kernels above, so the bits are theirs; only what is held in registers
// differs. Four pixels at a time, each element of the triangle loaded and
// stored once for the four terms it takes in turn.
VELKARO_KERNEL void piece_cross_products(const double* X, double* partial, int64_t pixels, int n) {
  int64_t p = 0;
  for (; p + 4 <= pixels; p += 4) {
    const double* x0 = X + p * n;
    const double* x1 = x0 + n;
    const double* x2 = x1 + n;
    const double* x3 = x2 + n;
    for (int i = 0; i < n; ++i) {
      const double a0 = x0[i];
      const double a1 = x1[i];
      const double a2 = x2[i];
      const double a3 = x3[i];
      double* row = partial + int64_t{i} * n;
      for (int k = i; k < n; ++k) {
        double sum = row[k];
        sum += a0 * x0[k];
        sum += a1 * x1[k];
        sum += a2 * x2[k];
        sum += a3 * x3[k];
        row[k] = sum;
      }
    }
  }
  chunk_cross_products(X, partial, p, pixels, n);
}

// Four doubles in a register: element-wise IEEE products and sums, as the
// scalar code's (no fused multiply-add under -ffp-contract=off).
typedef double Lanes __attribute__((vector_size(4 * sizeof(double))));

inline Lanes load_lanes(const double* at) {
  Lanes lanes;
  std::memcpy(&lanes, at, sizeof lanes);
  return lanes;
}

inline void store_lanes(double* at, Lanes lanes) { std::memcpy(at, &lanes, sizeof lanes); }

// A pixel's outputs [first, first + 16) of the projection, their sums held
// in registers across the bands: each starts from zero and takes the bands
// in order, as in project_pixels.
inline void project_16_outputs(const double* x, const double* W, int n, int first, double* o) {
  Lanes s0{0.0, 0.0, 0.0, 0.0};
  Lanes s1 = s0;
  Lanes s2 = s0;
  Lanes s3 = s0;
  for (int b = 0; b < n; ++b) {
    const Lanes xb{x[b], x[b], x[b], x[b]};
    const double* w = W + int64_t{b} * n + first;
    s0 += xb * load_lanes(w);
    s1 += xb * load_lanes(w + 4);
    s2 += xb * load_lanes(w + 8);
    s3 += xb * load_lanes(w + 12);
  }
  store_lanes(o + first, s0);
  store_lanes(o + first + 4, s1);
  store_lanes(o + first + 8, s2);
  store_lanes(o + first + 12, s3);
}

// The same for outputs [first, first + 4).
inline void project_4_outputs(const double* x, const double* W, int n, int first, double* o) {
  Lanes sum{0.0, 0.0, 0.0, 0.0};
  for (int b = 0; b < n; ++b) {
    const Lanes xb{x[b], x[b], x[b], x[b]};
    sum += xb * load_lanes(W + int64_t{b} * n + first);
  }
  store_lanes(o + first, sum);
}

// The same for one output.
inline void project_output(const double* x, const double* W, int n, int k, double* o) {
  double sum = 0.0;
  for (int b = 0; b < n; ++b) sum += x[b] * W[int64_t{b} * n + k];
  o[k] = sum;
}

VELKARO_KERNEL void piece_projection(const double* X, const double* W, int64_t pixels, int n, int leading,
                                     double* out) {
  for (int64_t p = 0; p < pixels; ++p) {
    const double* x = X + p * n;
    double* o = out + p * leading;
    int k = 0;
    for (; k + 16 <= leading; k += 16) project_16_outputs(x, W, n, k, o);
    for (; k + 4 <= leading; k += 4) project_4_outputs(x, W, n, k, o);
    for (; k < leading; ++k) project_output(x, W, n, k, o);
  }
}

// sums[j] = the partials' j-th values added in chunk order.
VELKARO_KERNEL void add_partials_in_order(const double* partials, int64_t count, int64_t length, double* sums) {
  for (int64_t j = 0; j < length; ++j) sums[j] = partials[j];
  for (int64_t c = 1; c < count; ++c) {
    const double* partial = partials + c * length;
    for (int64_t j = 0; j < length; ++j) sums[j] += partial[j];
  }
}

// The scaled upper triangle, mirrored to the lower one.
void scale_and_mirror(double* C, double alpha, int n) {
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t k = i; k < n; ++k) C[i * n + k] *= alpha;
    for (int64_t k = 0; k < i; ++k) C[i * n + k] = C[k * n + i];
  }
}

double* transposed(const double* VT, int n) {
  double* W = doubles_or_die(int64_t{n} * n);
  for (int64_t k = 0; k < n; ++k) {
    for (int64_t b = 0; b < n; ++b) W[b * n + k] = VT[k * n + b];
  }
  return W;
}

// `each_chunk(chunk, first, last)` for every chunk: in order on one thread,
// or spread over the threads.
template <bool kThreads, typename EachChunk>
void for_chunks(int64_t count, int64_t pixels, int64_t m, int n, EachChunk each_chunk) {
  const int threads = kThreads ? fast::threads_for(count, m * n) : 1;
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1) if (threads > 1)
  for (int64_t c = 0; c < count; ++c) each_chunk(c, c * pixels, std::min(m, (c + 1) * pixels));
}

template <bool kThreads>
void band_sums_in_chunks(const double* X, double* sums, int64_t m, int n) {
  const PixelChunks chunks = pixel_chunks(m, n);
  double* partials = doubles_or_die(chunks.count * n);
  for_chunks<kThreads>(chunks.count, chunks.pixels, m, n, [&](int64_t c, int64_t first, int64_t last) {
    chunk_band_sums(X, partials + c * n, first, last, n);
  });
  add_partials_in_order(partials, chunks.count, n, sums);
  std::free(partials);
}

template <bool kThreads>
void cross_products_in_chunks(const double* X, double* C, double alpha, int64_t m, int n) {
  const PixelChunks chunks = pixel_chunks(m, n);
  const int64_t matrix = int64_t{n} * n;
  double* partials = doubles_or_die(chunks.count * matrix);
  for_chunks<kThreads>(chunks.count, chunks.pixels, m, n, [&](int64_t c, int64_t first, int64_t last) {
    chunk_cross_products(X, partials + c * matrix, first, last, n);
  });
  add_partials_in_order(partials, chunks.count, matrix, C);
  std::free(partials);
  scale_and_mirror(C, alpha, n);
}

template <bool kThreads>
void project_in_blocks(double* X, const double* VT, int64_t m, int n) {
  double* W = transposed(VT, n);
  const int64_t blocks = ceiling_division(m, kProjectionBlock);
  const int threads = kThreads ? fast::threads_for(blocks, m * n) : 1;
  double* spectra = doubles_or_die(int64_t{threads} * n);
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1) if (threads > 1)
  for (int64_t block = 0; block < blocks; ++block) {
    double* spectrum = spectra + int64_t{fast::thread_index()} * n;
    project_pixels(X, W, spectrum, block * kProjectionBlock, std::min(m, (block + 1) * kProjectionBlock), n);
  }
  std::free(spectra);
  std::free(W);
}

}  // namespace

PixelChunks pixel_chunks(int64_t m, int n) {
  const int64_t matrix = std::max<int64_t>(1, int64_t{n} * n);
  const int64_t most_chunks = std::max<int64_t>(1, kPartialDoubles / matrix);
  const int64_t pixels = std::max(kChunkPixels, ceiling_division(m, most_chunks));
  return PixelChunks{pixels, std::max<int64_t>(1, ceiling_division(m, pixels))};
}

int64_t band_products_scratch_bytes(int64_t m, int n) {
  const PixelChunks chunks = pixel_chunks(m, n);
  return (chunks.count * int64_t{n} * n + int64_t{n} * n) * static_cast<int64_t>(sizeof(double));
}

// A refusal by the size check of zalloc leaves errno untouched; the error
// printer must still describe a lack of memory.
void fail_no_memory() {
  errno = ENOMEM;
  fail_perror(kStatusFatal, "no memoria");
}

namespace pieces {
void add_band_sums(const double* X, int64_t pixels, int n, double* partial) {
  chunk_band_sums(X, partial, 0, pixels, n);
}
void add_cross_products(const double* X, int64_t pixels, int n, double* partial) {
  piece_cross_products(X, partial, pixels, n);
}
void add_partials_in_order(const double* partials, int64_t count, int64_t length, double* sums) {
  velkaro::add_partials_in_order(partials, count, length, sums);
}
void scale_and_mirror(double* C, double alpha, int n) { velkaro::scale_and_mirror(C, alpha, n); }
double* transposed(const double* VT, int n) { return velkaro::transposed(VT, n); }
void project_leading(const double* X, const double* W, int64_t pixels, int n, int leading, double* out) {
  piece_projection(X, W, pixels, n, leading, out);
}
}  // namespace pieces

namespace reference {
void band_sums(const double* X, double* sums, int64_t m, int n) { band_sums_in_chunks<false>(X, sums, m, n); }
void band_cross_products(const double* X, double* C, double alpha, int64_t m, int n) {
  cross_products_in_chunks<false>(X, C, alpha, m, n);
}
void project(double* X, const double* VT, int64_t m, int n) { project_in_blocks<false>(X, VT, m, n); }
}  // namespace reference

namespace fast {
void band_sums(const double* X, double* sums, int64_t m, int n) { band_sums_in_chunks<true>(X, sums, m, n); }
void band_cross_products(const double* X, double* C, double alpha, int64_t m, int n) {
  cross_products_in_chunks<true>(X, C, alpha, m, n);
}
void project(double* X, const double* VT, int64_t m, int n) { project_in_blocks<true>(X, VT, m, n); }
}  // namespace fast

}  // namespace velkaro
