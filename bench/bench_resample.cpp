// Geometric resampling: the log-polar map of a working image (the 16 maps of
// a run are 16 of these), the rotation-scale warp of a trial, and the bicubic
// kernel itself, fast path against the straightforward code.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "bench_support.h"
#include "interpolation.h"
#include "logpolar.h"
#include "reference/interpolation.h"
#include "reference/logpolar.h"
#include "reference/warp.h"
#include "warp.h"

namespace {

using velkaro::cplx;
using Image = std::vector<cplx>;

// A working image: real samples.
Image working_image(int64_t side) {
  Image x = bench::random_image(side * side, 21);
  // Clearing the imaginary parts after the draw leaves the real parts as the generator made them.
  for (cplx& z : x) z.im = 0.0;
  return x;
}

template <typename Map>
void run_log_polar(benchmark::State& state, Map map) {
  const int side = static_cast<int>(state.range(0));
  const Image source = working_image(side);
  // The map has half the side along both axes, so side 128 gives 64 x 64 = 4096 cells and 64
  // radii. These sizes must agree with the side / 2 arguments in the lambdas below.
  Image cells(static_cast<size_t>(side / 2) * (side / 2));
  std::vector<double> radii(side / 2);
  for (auto _ : state) {
    // The source is passed as const and needs no fresh copy per iteration, unlike the in-place
    // warp further down.
    map(source.data(), cells.data(), radii.data(), side);
    benchmark::DoNotOptimize(cells.data());
  }
}

void logPolar_frft(benchmark::State& state) {
  const bench::ThreadCap cap(static_cast<int>(state.range(1)));
  run_log_polar(state, [](const cplx* s, cplx* m, double* r, int side) {
    velkaro::logPolar_frft(s, m, r, side, side, side / 2, side / 2);
  });
}
BENCHMARK(logPolar_frft)
    ->Apply([](auto* b) { bench::thread_counts(b, 128, 1024); })
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void logPolar_frft_straightforward(benchmark::State& state) {
  run_log_polar(state, [](const cplx* s, cplx* m, double* r, int side) {
    velkaro::reference::logPolar_frft(s, m, r, side, side, side / 2, side / 2);
  });
}
BENCHMARK(logPolar_frft_straightforward)
    ->RangeMultiplier(2)
    ->Range(128, 1024)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A warp as the trials use it: scale 0.9, 37 degrees.
template <typename Warp>
void run_warp(benchmark::State& state, Warp warp) {
  const int side = static_cast<int>(state.range(0));
  const Image input = working_image(side);
  Image x(input.size());
  for (auto _ : state) {
    // The warp works in place; without this restore each iteration would warp the previous result.
    // The copy is timed for both forms alike.
    std::memcpy(x.data(), input.data(), sizeof(cplx) * x.size());
    warp(x.data(), side);
    benchmark::DoNotOptimize(x.data());
  }
}

void dristel_complex(benchmark::State& state) {
  const bench::ThreadCap cap(static_cast<int>(state.range(1)));
  // Scale and angle must match those of the straightforward form, or the two would resample
  // different points.
  run_warp(state, [](cplx* x, int side) { velkaro::dristel_complex(x, side, side, 0.9, 37.0); });
}
BENCHMARK(dristel_complex)
    ->Apply([](auto* b) { bench::thread_counts(b, 128, 1024); })
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void dristel_complex_straightforward(benchmark::State& state) {
  run_warp(state, [](cplx* x, int side) { velkaro::reference::dristel_complex(x, side, side, 0.9, 37.0); });
}
BENCHMARK(dristel_complex_straightforward)
    ->RangeMultiplier(2)
    ->Range(128, 1024)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// 2^16 calls at random fractional points of a 512 x 512 image.
template <typename Kernel>
void run_kernel(benchmark::State& state, Kernel kernel) {
  // The side is fixed here and range(0) is not read; Arg(512) in the registrations only supplies
  // the side under which the reporter files the run.
  const int side = 512;
  const Image image = working_image(side);
  std::mt19937 engine(5);
  // The range is half-open, so coordinates stay below 511, the index of the last row and column.
  // The fixed seed gives both kernels the same points, and drawing them before the loop keeps the
  // generator out of the timing.
  std::uniform_real_distribution<double> at(0.0, side - 1.0);
  std::vector<double> xs(1 << 16);
  std::vector<double> ys(1 << 16);
  for (size_t i = 0; i < xs.size(); ++i) {
    xs[i] = at(engine);
    ys[i] = at(engine);
  }
  for (auto _ : state) {
    // Adding up the results and handing the sum to DoNotOptimize keeps the compiler from dropping
    // the kernel calls.
    double sum = 0.0;
    for (size_t i = 0; i < xs.size(); ++i) sum += kernel(image.data(), side, side, xs[i], ys[i]).re;
    benchmark::DoNotOptimize(sum);
  }
  // Each iteration counts 65536 items, so the reported rate is kernel calls per second.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(xs.size()));
}

// There is no thread argument, so the table shows one fast time for this family and dashes for
// speed-up and efficiency.
void bicubica(benchmark::State& state) { run_kernel(state, velkaro::bicubica); }
BENCHMARK(bicubica)->Arg(512)->UseRealTime()->Unit(benchmark::kMillisecond);

void bicubica_straightforward(benchmark::State& state) { run_kernel(state, velkaro::reference::bicubica); }
BENCHMARK(bicubica_straightforward)->Arg(512)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
