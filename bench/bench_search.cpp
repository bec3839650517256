// The two stages of the candidate search on synthetic planes: the sum surface
// (log-polar maps of eight components of both images, correlated and added)
// and the hundred verification trials (warp and full-size correlation).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "bench_support.h"
#include "correlation.h"
#include "fft.h"
#include "logpolar.h"
#include "reference/correlation.h"
#include "reference/logpolar.h"
#include "reference/warp.h"
#include "trials.h"

namespace {

using velkaro::cplx;
using Image = std::vector<cplx>;

constexpr int kComponents = 8;
constexpr int kTrials = 100;

Image planes(int side, unsigned seed) {
  // The planes lie back to back, plane p starting at element p * side * side; the 64-bit first
  // factor keeps the product from being computed in int.
  Image x = bench::random_image(int64_t{kComponents} * side * side, seed);
  for (cplx& z : x) z.im = 0.0;
  return x;
}

// Candidate scales and angles spread like those of a run.
void trial_list(std::vector<double>& scales, std::vector<double>& angles) {
  // Trials come in pairs that share a scale and differ by 180 degrees. Trial 7 belongs to pair 3:
  // scale 0.7 + 0.018 = 0.718, angle 21.6 + 180 = 201.6. Scales run from 0.7 to 0.994, and angles
  // are not reduced below 360: the last is 532.8. Entries are appended, so both vectors must start
  // empty.
  for (int t = 0; t < kTrials; ++t) {
    scales.push_back(0.7 + 0.006 * (t / 2));
    angles.push_back(7.2 * (t / 2) + (t % 2 == 0 ? 0.0 : 180.0));
  }
}

template <typename LogPolar, typename Correlate>
void run_sum_surface(benchmark::State& state, LogPolar log_polar, Correlate correlate) {
  const int a = static_cast<int>(state.range(0));
  const int n = a / 2;
  const int64_t plane = int64_t{a} * a;
  const Image reference = planes(a, 1);
  const Image target = planes(a, 2);
  Image reference_map(static_cast<size_t>(n) * n);
  Image target_map(reference_map.size());
  Image sum(reference_map.size());
  // Both map calls write to this one table of n radii; nothing in the loop reads it back.
  std::vector<double> tab(n);
  for (auto _ : state) {
    // The surface accumulates over the components, so it must start from zero in each iteration.
    std::fill(sum.begin(), sum.end(), cplx{0.0, 0.0});
    for (int p = 0; p < kComponents; ++p) {
      log_polar(reference.data() + p * plane, reference_map.data(), tab.data(), a);
      log_polar(target.data() + p * plane, target_map.data(), tab.data(), a);
      // The correlation leaves its surface in the second argument, which is why target_map is what
      // gets added. Both maps are refilled for the next component, so overwriting them here does
      // no harm.
      correlate(reference_map.data(), target_map.data(), n);
      for (size_t e = 0; e < sum.size(); ++e) {
        sum[e].re += target_map[e].re;
        sum[e].im += target_map[e].im;
      }
    }
    benchmark::DoNotOptimize(sum.data());
  }
}

void sum_surface(benchmark::State& state) {
  const bench::ThreadCap cap(static_cast<int>(state.range(1)));
  run_sum_surface(
      state,
      [](const cplx* s, cplx* m, double* r, int a) { velkaro::logPolar_frft(s, m, r, a, a, a / 2, a / 2); },
      [](cplx* x, cplx* y, int n) { velkaro::correlacion(x, y, n, n); });
}
BENCHMARK(sum_surface)
    ->Apply([](auto* b) { bench::thread_counts(b, 128, 1024); })
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Registered only up to side 512, while the fast form goes to 1024; the ratio table follows the
// straightforward sizes, so side 1024 gets no row.
void sum_surface_straightforward(benchmark::State& state) {
  run_sum_surface(
      state,
      [](const cplx* s, cplx* m, double* r, int a) {
        velkaro::reference::logPolar_frft(s, m, r, a, a, a / 2, a / 2);
      },
      [](cplx* x, cplx* y, int n) { velkaro::reference::correlacion(x, y, n, n); });
}
BENCHMARK(sum_surface_straightforward)
    ->RangeMultiplier(2)
    ->Range(128, 512)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void trials(benchmark::State& state) {
  const bench::ThreadCap cap(static_cast<int>(state.range(1)));
  const int a = static_cast<int>(state.range(0));
  const int k = bench::exponent(a);
  Image spectrum = bench::random_image(int64_t{a} * a, 3);
  for (cplx& z : spectrum) z.im = 0.0;
  // The reference is transformed once, before the timed loop, because run_trials takes its
  // spectrum. The straightforward form below hands the untransformed plane to a full correlation
  // in every trial instead.
  velkaro::FFT2D(spectrum.data(), k, k);
  Image target = bench::random_image(int64_t{a} * a, 4);
  for (cplx& z : target) z.im = 0.0;
  Image image(target.size());
  std::vector<double> scales;
  std::vector<double> angles;
  trial_list(scales, angles);
  // One entry per trial: scales, angles and peaks must each hold the kTrials elements announced to
  // run_trials.
  std::vector<velkaro::fast::TrialPeak> peaks(kTrials);
  for (auto _ : state) {
    velkaro::fast::run_trials(spectrum.data(), target.data(), a, scales.data(), angles.data(), kTrials, image.data(),
                              peaks.data());
    benchmark::DoNotOptimize(peaks.data());
  }
}
BENCHMARK(trials)
    ->Apply([](auto* b) { bench::thread_counts(b, 256, 1024); })
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// As the straightforward search runs them: both planes restored, the target
// warped in place, the full correlation, the peak scanned.
void trials_straightforward(benchmark::State& state) {
  const int a = static_cast<int>(state.range(0));
  // Seeds 3 and 4 and the same trial list as in trials, so both forms search the same data.
  Image reference = bench::random_image(int64_t{a} * a, 3);
  for (cplx& z : reference) z.im = 0.0;
  Image target = bench::random_image(int64_t{a} * a, 4);
  for (cplx& z : target) z.im = 0.0;
  Image reference_copy(reference.size());
  Image target_copy(target.size());
  std::vector<double> scales;
  std::vector<double> angles;
  trial_list(scales, angles);
  for (auto _ : state) {
    double best = 0.0;
    for (int t = 0; t < kTrials; ++t) {
      // The warp and the correlation overwrite their buffers, so both planes are restored for each
      // trial, not just for each iteration.
      std::memcpy(reference_copy.data(), reference.data(), sizeof(cplx) * reference.size());
      std::memcpy(target_copy.data(), target.data(), sizeof(cplx) * target.size());
      velkaro::reference::dristel_complex(target_copy.data(), a, a, scales[t], angles[t]);
      velkaro::reference::correlacion(reference_copy.data(), target_copy.data(), a, a);
      int64_t peak = 0;
      // The scan starts at element 1 because element 0 is the initial peak; the strict comparison
      // keeps the first of equal maxima.
      for (size_t i = 1; i < target_copy.size(); ++i) {
        if (target_copy[i].re > target_copy[peak].re) peak = static_cast<int64_t>(i);
      }
      // Starting from 0, best only takes positive peaks; it exists to give the scan a result that
      // DoNotOptimize can hold on to.
      if (target_copy[peak].re > best) best = target_copy[peak].re;
    }
    benchmark::DoNotOptimize(best);
  }
}
BENCHMARK(trials_straightforward)->RangeMultiplier(2)->Range(256, 1024)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
