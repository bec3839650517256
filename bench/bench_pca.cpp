// The numerical core of the PCA reduction on a synthetic cube (window,
// covariance, decomposition, projection) with OpenBLAS on one thread and on
// all cores. The counter same_bits tells whether the projection on all
// cores equals, bit for bit, the one on one thread.
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <lapacke.h>

#include <cstring>
#include <random>
#include <vector>

#include "cube.h"
#include "pca.h"

namespace {

constexpr int kBands = 32;

// Pixel-vector samples with a few correlated spectra, as a reduction sees them.
std::vector<double> synthetic_cube(int side) {
  std::mt19937 engine(9);
  std::normal_distribution<double> noise(0.0, 5.0);
  std::vector<double> X(static_cast<size_t>(side) * side * kBands);
  for (size_t p = 0; p < X.size() / kBands; ++p) {
    const double a = noise(engine);
    const double b = noise(engine);
    for (int k = 0; k < kBands; ++k) X[p * kBands + k] = 1000.0 + a * k + b * (kBands - k) + noise(engine);
  }
  return X;
}

// Window, covariance, decomposition and projection; returns the projection.
std::vector<double> reduce(const std::vector<double>& input, int side) {
  H = side;
  V = side;
  B = kBands;
  const int64_t m = int64_t{side} * side;
  std::vector<double> X = input;
  std::vector<double> C(kBands * kBands), S(kBands), U(kBands * kBands), VT(kBands * kBands);
  std::vector<double> P(X.size());
  velkaro::blackman(X.data());
  velkaro::covariance_center(X.data(), C.data(), m, kBands);
  LAPACKE_dgesdd(LAPACK_ROW_MAJOR, 'A', kBands, kBands, C.data(), kBands, S.data(), U.data(), kBands, VT.data(),
                 kBands);
  cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(m), kBands, kBands, 1.0, X.data(), kBands,
              VT.data(), kBands, 0.0, P.data(), kBands);
  return P;
}

void pca(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  const std::vector<double> cube = synthetic_cube(side);
  const int saved = openblas_get_num_threads();
  openblas_set_num_threads(1);
  const std::vector<double> one_thread = reduce(cube, side);
  openblas_set_num_threads(threads);
  std::vector<double> P;
  for (auto _ : state) {
    P = reduce(cube, side);
    benchmark::DoNotOptimize(P.data());
  }
  state.counters["same_bits"] = std::memcmp(P.data(), one_thread.data(), sizeof(double) * P.size()) == 0 ? 1 : 0;
  openblas_set_num_threads(saved);
}
BENCHMARK(pca)->Apply([](auto* b) {
  const int all = openblas_get_num_procs();
  for (int side = 128; side <= 1024; side *= 2) {
    b->Args({side, 1});
    if (all > 1) b->Args({side, all});
  }
})->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
