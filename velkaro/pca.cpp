#include "pca.h"

#include <cblas.h>
#include <lapacke.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "cube.h"
#include "failure.h"
#include "pgm.h"
#include "raw_cube.h"
#include "readmat_libmatio.h"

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
int truncate_to_int(double v) {
  if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(v);
}

// Previews of the leading components, each scaled between its least and
// greatest value truncated toward zero (-3.7 gives -3). A cube with fewer
// bands than previews gets one per component.
void save_component_previews(const double* P, int64_t m, int n) {
  const int previews = std::min(kPreviews, n);
  for (int k = 0; k < previews; ++k) {
    double least = P[k];
    double greatest = P[k];
    for (int64_t p = 0; p < m; ++p) {
      const double v = P[p * n + k];
      if (v < least) least = v;
      if (v > greatest) greatest = v;
    }
    save_banda_pgm(P, k, truncate_to_int(least), truncate_to_int(greatest));
  }
}

}  // namespace

void blackman(double* X) {
  double* row_window = zalloc_array<double>(V);
  double* column_window = zalloc_array<double>(H);
  if (row_window == nullptr || column_window == nullptr) fail_stdout(kStatusFatal, "error 3\n");
  blackman_window(row_window, V);
  blackman_window(column_window, H);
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

void covariance_center(double* X, double* C, int64_t m, int n) {
  refuse_unreducible_size(m, n);
  double* ones = doubles_or_die(m);
  double* sums = doubles_or_die(n);
  for (int64_t p = 0; p < m; ++p) ones[p] = 1.0;
  const int rows = static_cast<int>(m);
  cblas_dgemv(CblasRowMajor, CblasTrans, rows, n, 1.0, X, n, ones, 1, 0.0, sums, 1);
  for (int64_t p = 0; p < m; ++p) {
    for (int64_t b = 0; b < n; ++b) X[p * n + b] -= sums[b] / static_cast<double>(m);
  }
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

void pca(const char* mat_path, const char* raw_path) {
  dataset = importMATFile(mat_path);
  const int64_t m = cube_pixels();
  refuse_unreducible_size(m, B);
  reorder_dataset_PV(dataset);

  const int n = B;
  const int64_t samples = m * n;
  const int64_t matrix = int64_t{n} * n;
  double* X = doubles_or_die(samples);
  double* C = doubles_or_die(matrix);
  double* S = doubles_or_die(n);
  double* U = doubles_or_die(matrix);
  double* VT = doubles_or_die(matrix);
  double* P = doubles_or_die(samples);

  for (int64_t i = 0; i < samples; ++i) X[i] = dataset[i];
  blackman(X);
  covariance_center(X, C, m, n);
  const lapack_int info = LAPACKE_dgesdd(LAPACK_ROW_MAJOR, 'A', n, n, C, n, S, U, n, VT, n);
  if (info != 0) {
    // Reported, not fatal: the projection goes on with VT as the routine left it.
    std::fflush(stdout);
    std::perror(" ERROR lapack dgesvd");
  }
  // P = X * VT^T: component k of pixel p is its spectrum on the k-th principal direction.
  cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(m), n, n, 1.0, X, n, VT, n, 0.0, P, n);

  save_pcas_raw(P, raw_path, cube_samples());
  save_component_previews(P, m, n);

  std::free(X);
  std::free(C);
  std::free(S);
  std::free(U);
  std::free(VT);
  std::free(dataset);
  dataset = nullptr;
  std::free(P);
}

}  // namespace velkaro
