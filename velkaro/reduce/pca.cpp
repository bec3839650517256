#include "pca.h"

#include <cblas.h>
#include <lapacke.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "cube.h"
#include "failure.h"
#include "memory_budget.h"
#include "parallel.h"
#include "pgm.h"
#include "raw_cube.h"
#include "cube_file.h"
#include "readmat_libmatio.h"
#include "sample_conversion.h"

namespace velkaro {

int32_t* dataset = nullptr;

namespace {

constexpr int kPreviews = 10;

// BLAS and LAPACK take 32-bit sizes, and the covariance divides by m - 1.
void refuse_unreducible_size(int64_t m, int64_t n) {
  if (m < 2) {
    fail_stderr(kStatusFailure, "velkaro: a cube of %lld pixel(s) cannot be reduced: at least two are needed\n",
                static_cast<long long>(m));
  }
  if (n < 1) fail_stderr(kStatusFailure, "velkaro: a cube without bands cannot be reduced\n");
  if (m > INT_MAX) {
    fail_stderr(kStatusFailure, "velkaro: a cube of %lld pixels is too large to reduce: at most %d\n",
                static_cast<long long>(m), INT_MAX);
  }
}

// A refusal by the size check of zalloc leaves errno untouched; the error
// printer must still describe a lack of memory.
double* doubles_or_die(int64_t count) {
  double* buffer = zalloc_array<double>(count);
  if (buffer == nullptr) {
    errno = ENOMEM;
    fail_perror(kStatusFatal, "no memoria");
  }
  return buffer;
}

// Blackman window of length n; a window of one sample is the single weight 1.
void blackman_window(double* w, int64_t n) {
  if (n == 1) {
    w[0] = 1.0;
    return;
  }
  const double divisor = static_cast<double>(n - 1);
  for (int64_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i);
    w[i] = (0.42 - 0.5 * std::cos((6.283185307179586 * x) / divisor)) +
           0.08 * std::cos((12.566370614359172 * x) / divisor);
  }
}

// Conversion toward zero, held to the int range so that an extreme component
// cannot make the conversion undefined.
int truncate_to_int(double v) { return saturating_truncation<int32_t>(v); }

// Previews of the leading components, each scaled between its least and
// greatest value truncated toward zero (-3.7 gives -3). A cube with fewer
// bands than previews gets one per component. One pass over the pixels, in
// order, finds the range of every component.
void save_component_previews(const double* P, int64_t m, int n) {
  const int previews = std::min(kPreviews, n);
  double least[kPreviews];
  double greatest[kPreviews];
  for (int k = 0; k < previews; ++k) least[k] = greatest[k] = P[k];
  for (int64_t p = 0; p < m; ++p) {
    const double* pixel = P + p * n;
    for (int k = 0; k < previews; ++k) {
      if (pixel[k] < least[k]) least[k] = pixel[k];
      if (pixel[k] > greatest[k]) greatest[k] = pixel[k];
    }
  }
  for (int k = 0; k < previews; ++k) save_banda_pgm(P, k, truncate_to_int(least[k]), truncate_to_int(greatest[k]));
}

// The six buffers of the reduction, allocated in this order.
struct Buffers {
  double* X;
  double* C;
  double* S;
  double* U;
  double* VT;
  double* P;
};

Buffers allocate_buffers(int64_t m, int n) {
  const int64_t samples = m * n;
  const int64_t matrix = int64_t{n} * n;
  require_memory((2 * samples + 3 * matrix + n) * static_cast<int64_t>(sizeof(double)), "the reduction");
  Buffers buffers;
  buffers.X = doubles_or_die(samples);
  buffers.C = doubles_or_die(matrix);
  buffers.S = doubles_or_die(n);
  buffers.U = doubles_or_die(matrix);
  buffers.VT = doubles_or_die(matrix);
  buffers.P = doubles_or_die(samples);
  return buffers;
}

void free_buffers(Buffers& buffers) {
  std::free(buffers.X);
  std::free(buffers.C);
  std::free(buffers.S);
  std::free(buffers.U);
  std::free(buffers.VT);
  std::free(buffers.P);
}

// Decomposes C, projects X on the principal directions into P and writes
// the reduced cube and its previews.
void decompose_and_project(Buffers& buffers, int64_t m, int n, const char* raw_path) {
  const lapack_int info =
      LAPACKE_dgesdd(LAPACK_ROW_MAJOR, 'A', n, n, buffers.C, n, buffers.S, buffers.U, n, buffers.VT, n);
  if (info != 0) {
    // Reported, not fatal: the projection goes on with VT as the routine left it.
    std::fflush(stdout);
    std::perror(" ERROR lapack dgesvd");
  }
  // P = X * VT^T: component k of pixel p is its spectrum on the k-th principal direction.
  cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(m), n, n, 1.0, buffers.X, n, buffers.VT, n,
              0.0, buffers.P, n);
  save_pcas_raw(buffers.P, raw_path, cube_samples());
  save_component_previews(buffers.P, m, n);
}

double* window_or_die(int64_t n) {
  double* w = zalloc_array<double>(n);
  if (w == nullptr) fail_stdout(kStatusFatal, "error 3\n");
  blackman_window(w, n);
  return w;
}

}  // namespace

void blackman(double* X) {
  double* row_window = window_or_die(V);
  double* column_window = window_or_die(H);
  // One separable factor per pixel, the same for all its bands.
  for (int64_t r = 0; r < V; ++r) {
    for (int64_t c = 0; c < H; ++c) {
      const double factor = row_window[r] * column_window[c];
      double* pixel = X + (r * H + c) * B;
      for (int64_t b = 0; b < B; ++b) pixel[b] *= factor;
    }
  }
  std::free(row_window);
  std::free(column_window);
}

namespace reference {

void subtract_means(double* X, const double* sums, int64_t m, int n) {
  for (int64_t p = 0; p < m; ++p) {
    for (int64_t b = 0; b < n; ++b) X[p * n + b] -= sums[b] / static_cast<double>(m);
  }
}

void windowed_samples_from_PV(const int32_t* cube, double* X) {
  const int64_t samples = cube_samples();
  for (int64_t i = 0; i < samples; ++i) X[i] = cube[i];
  blackman(X);
}

}  // namespace reference

namespace fast {

// The pixels are independent: they go to the threads.
void subtract_means(double* X, const double* sums, int64_t m, int n) {
  const int threads = threads_for(m, m * n);
#pragma omp parallel for num_threads(threads) schedule(static) if (threads > 1)
  for (int64_t p = 0; p < m; ++p) {
    for (int64_t b = 0; b < n; ++b) X[p * n + b] -= sums[b] / static_cast<double>(m);
  }
}

// X from a BV cube, windowed: sample b of pixel p is cube[b * m + p] times
// the pixel's window factor, the one product that converting the cube to
// PV, then to doubles, then applying blackman gives. Blocks of pixels keep
// the transposition in cache; they go to the threads.
void windowed_samples_from_BV(const int32_t* cube, double* X, int64_t m, int n) {
  double* row_window = window_or_die(V);
  double* column_window = window_or_die(H);
  constexpr int64_t kBlock = 256;
  const int64_t blocks = (m + kBlock - 1) / kBlock;
  const int64_t cols = H;
  const int threads = threads_for(blocks, m * n);
#pragma omp parallel for num_threads(threads) schedule(static) if (threads > 1)
  for (int64_t block = 0; block < blocks; ++block) {
    const int64_t first = block * kBlock;
    const int64_t last = std::min(m, first + kBlock);
    double factor[kBlock];
    for (int64_t p = first; p < last; ++p) factor[p - first] = row_window[p / cols] * column_window[p % cols];
    for (int64_t b = 0; b < n; ++b) {
      const int32_t* band = cube + b * m;
      for (int64_t p = first; p < last; ++p) X[p * n + b] = static_cast<double>(band[p]) * factor[p - first];
    }
  }
  std::free(row_window);
  std::free(column_window);
}

}  // namespace fast

namespace {

void subtract_means(double* X, const double* sums, int64_t m, int n) {
#if defined(VELKARO_STRAIGHTFORWARD)
  reference::subtract_means(X, sums, m, n);
#else
  fast::subtract_means(X, sums, m, n);
#endif
}

}  // namespace

void covariance_center(double* X, double* C, int64_t m, int n) {
  refuse_unreducible_size(m, n);
  double* ones = doubles_or_die(m);
  double* sums = doubles_or_die(n);
  for (int64_t p = 0; p < m; ++p) ones[p] = 1.0;
  const int rows = static_cast<int>(m);
  cblas_dgemv(CblasRowMajor, CblasTrans, rows, n, 1.0, X, n, ones, 1, 0.0, sums, 1);
  subtract_means(X, sums, m, n);
  // The negated covariance: its singular values are the covariance's
  // eigenvalues, largest first. Only the upper triangle is computed.
  const double alpha = -1.0 / static_cast<double>(m - 1);
  cblas_dsyrk(CblasRowMajor, CblasUpper, CblasTrans, n, rows, alpha, X, n, 0.0, C, n);
  for (int64_t i = 1; i < n; ++i) {
    for (int64_t j = 0; j < i; ++j) C[i * n + j] = C[j * n + i];
  }
  std::free(ones);
  std::free(sums);
}

namespace {

// The reduction of a cube of the dimensions in force, once `fill_samples(X)`
// has written its windowed samples to X.
template <typename FillSamples>
void reduce_current_cube(const char* raw_path, FillSamples fill_samples) {
  const int64_t m = cube_pixels();
  const int n = B;
  Buffers buffers = allocate_buffers(m, n);
  fill_samples(buffers.X);
  covariance_center(buffers.X, buffers.C, m, n);
  decompose_and_project(buffers, m, n, raw_path);
  free_buffers(buffers);
}

#if defined(VELKARO_STRAIGHTFORWARD)

// A cube in hand, copied so that it can be reordered and freed as a cube
// read for the reduction is; its dimensions become current.
int32_t* copy_of_samples(const ImportedCube& cube) {
  cube.make_dimensions_current();
  const int64_t samples = cube_samples();
  int32_t* copy = zalloc_array<int32_t>(samples);
  if (copy == nullptr) fail_stdout(kStatusFatal, "no memoria\n");
  std::memcpy(copy, cube.samples(), static_cast<size_t>(samples) * sizeof(int32_t));
  return copy;
}

// The cube is reordered to PV in place before anything else is allocated,
// and freed with the reduction: nothing of it is kept but its dimensions.
ImportedCube reduce_file(const char* mat_path, const char* raw_path, ImportedCube read_before) {
  dataset = read_before.kept() ? copy_of_samples(read_before) : importCubeFile(mat_path);
  read_before = ImportedCube();
  refuse_unreducible_size(cube_pixels(), B);
  reorder_dataset_PV(dataset);
  reduce_current_cube(raw_path, [](double* X) { reference::windowed_samples_from_PV(dataset, X); });
  std::free(dataset);
  dataset = nullptr;
  return ImportedCube(nullptr, V, H, B);
}

#else

// X is filled from the BV cube as it is, without reordering it. A cube in
// hand is not read again.
ImportedCube reduce_file(const char* mat_path, const char* raw_path, ImportedCube read_before) {
  ImportedCube cube = read_before.kept() ? std::move(read_before) : ImportedCube::import(mat_path);
  cube.make_dimensions_current();
  const int64_t m = cube_pixels();
  refuse_unreducible_size(m, B);
  const int n = B;
  reduce_current_cube(raw_path, [&](double* X) { fast::windowed_samples_from_BV(cube.samples(), X, m, n); });
  return cube;
}

#endif

}  // namespace

void pca(const char* mat_path, const char* raw_path) { reduce_file(mat_path, raw_path, ImportedCube()); }

ImportedCube pca_keeping(const char* mat_path, const char* raw_path, ImportedCube read_before) {
  return reduce_file(mat_path, raw_path, std::move(read_before));
}

}  // namespace velkaro
