// The Fourier transforms: the fast path on one thread and on all of them,
// the straightforward code, and FFTW's transform of the same size as the
// yardstick. In-place unscaled transforms grow with every call, so every
// iteration starts from a copy of an untouched input (the copy is timed too,
// for FFTW alike).
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cstring>
#include <vector>

#include "bench_support.h"
#include "correlation.h"
#include "fft.h"
#include "frft.h"
#include "reference/correlation.h"
#include "reference/fft.h"
#include "reference/frft.h"

namespace {

using velkaro::cplx;
using Image = std::vector<cplx>;

// Both FRFT2D forms take this same order, so their ratio compares equal work.
constexpr double kOrder = 0.25;

// The byte count comes from the source alone, so the destination must already hold at least as
// many elements; the callers size both vectors alike before their loops.
void copy(const Image& from, Image& to) { std::memcpy(to.data(), from.data(), sizeof(cplx) * from.size()); }

// The function names double as keys: the reporter in bench_main.cpp pairs FFT with
// FFT_straightforward and FFTW_1D by family name, so renaming one of them breaks the pairing.
void FFT(benchmark::State& state) {
  // The transform takes the exponent of two instead of the length, which is why the registration
  // doubles the size from 256 to 4096 and stays on powers of two.
  const int m = bench::exponent(state.range(0));
  const Image input = bench::random_image(state.range(0));
  Image x(input.size());
  for (auto _ : state) {
    copy(input, x);
    velkaro::FFT(x.data(), m);
    benchmark::DoNotOptimize(x.data());
  }
}
BENCHMARK(FFT)->RangeMultiplier(2)->Range(256, 4096);

void FFT_straightforward(benchmark::State& state) {
  const int m = bench::exponent(state.range(0));
  const Image input = bench::random_image(state.range(0));
  Image x(input.size());
  for (auto _ : state) {
    copy(input, x);
    velkaro::reference::FFT(x.data(), m);
    benchmark::DoNotOptimize(x.data());
  }
}
BENCHMARK(FFT_straightforward)->RangeMultiplier(2)->Range(256, 4096);

void FFTW_1D(benchmark::State& state) {
  const int64_t n = state.range(0);
  const Image input = bench::random_image(n);
  fftw_complex* x = fftw_alloc_complex(n);
  // FFTW_MEASURE overwrites the buffer while planning, so the plan is made before the input is
  // copied in, and outside the loop so that planning is not timed.
  fftw_plan plan = fftw_plan_dft_1d(static_cast<int>(n), x, x, FFTW_FORWARD, FFTW_MEASURE);
  for (auto _ : state) {
    // The byte copy needs cplx to have the layout of fftw_complex: two doubles, the real part
    // first.
    std::memcpy(x, input.data(), sizeof(cplx) * n);
    fftw_execute(plan);
    benchmark::DoNotOptimize(x);
  }
  // The plan refers to the buffer, so it goes first; memory from fftw_alloc_complex has to be
  // released by fftw_free.
  fftw_destroy_plan(plan);
  fftw_free(x);
}
BENCHMARK(FFTW_1D)->RangeMultiplier(2)->Range(256, 4096);

// A two-dimensional operation on a side x side image: fast path with a
// thread count, or the straightforward code.
template <typename Transform>
void run_2d(benchmark::State& state, Transform transform) {
  const int64_t side = state.range(0);
  // One exponent serves both axes because the image is square; side 256 gives 65536 elements.
  const int e = bench::exponent(side);
  const Image input = bench::random_image(side * side);
  Image x(input.size());
  for (auto _ : state) {
    copy(input, x);
    transform(x.data(), e);
    benchmark::DoNotOptimize(x.data());
  }
}

void FFT2D(benchmark::State& state) {
  // As a local declared before run_2d, the cap stays alive through the whole timed loop; range(1)
  // is the thread count of the registered pair.
  const bench::ThreadCap cap(static_cast<int>(state.range(1)));
  run_2d(state, [](cplx* x, int e) { velkaro::FFT2D(x, e, e); });
}
BENCHMARK(FFT2D)
    ->Apply([](auto* b) { bench::thread_counts(b, 256, 2048); })
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// No thread count is registered here, so the reporter files this time under {side}, while the fast
// form is filed under {side, threads}.
void FFT2D_straightforward(benchmark::State& state) {
  run_2d(state, [](cplx* x, int e) { velkaro::reference::FFT2D(x, e, e); });
}
BENCHMARK(FFT2D_straightforward)->RangeMultiplier(2)->Range(256, 2048)->UseRealTime()->Unit(benchmark::kMillisecond);

void FFTW_2D(benchmark::State& state) {
  const int64_t side = state.range(0);
  const Image input = bench::random_image(side * side);
  fftw_complex* x = fftw_alloc_complex(side * side);
  const int n = static_cast<int>(side);
  fftw_plan plan = fftw_plan_dft_2d(n, n, x, x, FFTW_FORWARD, FFTW_MEASURE);
  for (auto _ : state) {
    std::memcpy(x, input.data(), sizeof(cplx) * side * side);
    fftw_execute(plan);
    benchmark::DoNotOptimize(x);
  }
  fftw_destroy_plan(plan);
  fftw_free(x);
}
BENCHMARK(FFTW_2D)->RangeMultiplier(2)->Range(256, 2048)->UseRealTime()->Unit(benchmark::kMillisecond);

// The reporter knows no FFTW yardstick for this family, so its last column shows a dash.
void IFFT2D(benchmark::State& state) {
  const bench::ThreadCap cap(static_cast<int>(state.range(1)));
  run_2d(state, [](cplx* x, int e) { velkaro::IFFT2D(x, e, e); });
}
BENCHMARK(IFFT2D)
    ->Apply([](auto* b) { bench::thread_counts(b, 256, 2048); })
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void IFFT2D_straightforward(benchmark::State& state) {
  run_2d(state, [](cplx* x, int e) { velkaro::reference::IFFT2D(x, e, e); });
}
BENCHMARK(IFFT2D_straightforward)->RangeMultiplier(2)->Range(256, 2048)->UseRealTime()->Unit(benchmark::kMillisecond);

void FRFT2D(benchmark::State& state) {
  const bench::ThreadCap cap(static_cast<int>(state.range(1)));
  run_2d(state, [](cplx* x, int e) { velkaro::FRFT2D(x, e, e, kOrder); });
}
BENCHMARK(FRFT2D)
    ->Apply([](auto* b) { bench::thread_counts(b, 256, 2048); })
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void FRFT2D_straightforward(benchmark::State& state) {
  run_2d(state, [](cplx* x, int e) { velkaro::reference::FRFT2D(x, e, e, kOrder); });
}
BENCHMARK(FRFT2D_straightforward)->RangeMultiplier(2)->Range(256, 2048)->UseRealTime()->Unit(benchmark::kMillisecond);

// Phase correlation of an image with a moved copy of itself.
template <typename Correlate>
void run_correlation(benchmark::State& state, Correlate correlate) {
  const int side = static_cast<int>(state.range(0));
  const Image first = bench::random_image(int64_t{side} * side, 11);
  Image second(first.size());
  for (int r = 0; r < side; ++r) {
    // The move is circular, which keeps the indices inside the image: for side 128, second[0] is
    // first[3 * 128 + 5] = first[389], and row 126 reads row 129 % 128 = 1.
    for (int c = 0; c < side; ++c) second[r * side + c] = first[((r + 3) % side) * side + (c + 5) % side];
  }
  Image a(first.size());
  Image b(first.size());
  for (auto _ : state) {
    // Both buffers are handed over as writable pointers, so both are refilled before each call;
    // the result is taken from the second.
    copy(first, a);
    copy(second, b);
    correlate(a.data(), b.data(), side);
    benchmark::DoNotOptimize(b.data());
  }
}

void correlacion(benchmark::State& state) {
  const bench::ThreadCap cap(static_cast<int>(state.range(1)));
  run_correlation(state, [](cplx* a, cplx* b, int side) { velkaro::correlacion(a, b, side, side); });
}
BENCHMARK(correlacion)
    ->Apply([](auto* b) { bench::thread_counts(b, 128, 1024); })
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void correlacion_straightforward(benchmark::State& state) {
  run_correlation(state, [](cplx* a, cplx* b, int side) { velkaro::reference::correlacion(a, b, side, side); });
}
BENCHMARK(correlacion_straightforward)
    ->RangeMultiplier(2)
    ->Range(128, 1024)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
