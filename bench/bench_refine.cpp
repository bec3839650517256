// The sub-pixel refinement of one similarity on a textured scene, started
// about one step of the search's grid away from the truth, and the one-step
// resampling of a band with the refined similarity.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bench_support.h"
#include "refine.h"
#include "similarity_warp.h"

namespace {

// White noise smoothed by three passes of a 5-tap box along both axes.
std::vector<double> smooth_field(int32_t side, unsigned seed) {
  std::mt19937 engine(seed);
  std::uniform_real_distribution<double> value(0.0, 1000.0);
  std::vector<double> field(static_cast<size_t>(side) * side);
  for (double& v : field) v = value(engine);
  std::vector<double> pass(field.size());
  for (int round = 0; round < 3; ++round) {
    for (int axis = 0; axis < 2; ++axis) {
      const int64_t step = axis == 0 ? 1 : side;
      for (int64_t r = 0; r < side; ++r)
        for (int64_t c = 0; c < side; ++c) {
          const int64_t along = axis == 0 ? c : r;
          double sum = 0.0;
          for (int64_t k = -2; k <= 2; ++k) {
            const int64_t at = along + k < 0 ? 0 : (along + k >= side ? side - 1 : along + k);
            sum += field[r * side + c + (at - along) * step];
          }
          pass[r * side + c] = sum / 5.0;
        }
      field.swap(pass);
    }
  }
  return field;
}

const velkaro::Similarity kTruth{1.137, 63.21, 0.43, -0.71};

// The target is the field; the reference is the field read by the truth, so
// that the truth registers the target onto it.
velkaro::RefineImages scene(int32_t side) {
  velkaro::RefineImages images;
  images.target.push_back({side, side, smooth_field(side, 17), {}});
  velkaro::RefineImage reference{side, side, std::vector<double>(static_cast<size_t>(side) * side), {}};
  velkaro::warp_image(images.target[0].samples.data(), reference.samples.data(),
                      velkaro::warp_frame(side, side, side, side), kTruth);
  images.reference.push_back(reference);
  return images;
}

void refine_similarity(benchmark::State& state) {
  const bench::ThreadCap cap(static_cast<int>(state.range(1)));
  const int32_t side = static_cast<int32_t>(state.range(0));
  const velkaro::RefineImages images = scene(side);
  // About one grid step away at a = side: the scale by one radius ratio, the angle by 720/a degrees.
  const double ratio = side >= 512 ? 1.022 : 1.068;
  const velkaro::Similarity start{kTruth.scale * ratio, kTruth.angle + 720.0 / side, kTruth.dy + 1.0,
                                  kTruth.dx - 1.0};
  velkaro::RefineResult result;
  for (auto _ : state) {
    result = velkaro::refine_similarity(images, start);
    benchmark::DoNotOptimize(result.score);
  }
  state.counters["steps"] = result.iterations;
  state.counters["accepted"] = result.accepted() ? 1 : 0;
}
BENCHMARK(refine_similarity)
    ->Apply([](auto* b) { bench::thread_counts(b, 128, 512); })
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void warp_band(benchmark::State& state) {
  const bench::ThreadCap cap(static_cast<int>(state.range(1)));
  const int32_t side = static_cast<int32_t>(state.range(0));
  const std::vector<double> field = smooth_field(side, 19);
  const std::vector<int32_t> band(field.begin(), field.end());
  std::vector<int32_t> out(band.size());
  const velkaro::WarpFrame frame = velkaro::warp_frame(side, side, side, side);
  for (auto _ : state) {
    velkaro::warp_band(band.data(), out.data(), frame, kTruth);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(warp_band)
    ->Apply([](auto* b) { bench::thread_counts(b, 128, 512); })
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
