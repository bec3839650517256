// Inputs and argument ranges shared by the benchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "cplx.h"
#include "parallel.h"

namespace bench {

inline std::vector<velkaro::cplx> random_image(int64_t count, unsigned seed = 7) {
  std::mt19937 engine(seed);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::vector<velkaro::cplx> x(count);
  for (velkaro::cplx& z : x) z = {value(engine), value(engine)};
  return x;
}

inline int exponent(int64_t side) {
  int e = 0;
  while ((int64_t{1} << e) < side) ++e;
  return e;
}

// The threads a run of the fast path gets: 1, then every core.
inline void thread_counts(benchmark::internal::Benchmark* b, int64_t low, int64_t high) {
  const int all = velkaro::fast::thread_count();
  for (int64_t side = low; side <= high; side *= 2) {
    b->Args({side, 1});
    if (all > 1) b->Args({side, all});
  }
}

// Sets the thread cap for one benchmark run and restores it afterwards.
class ThreadCap {
 public:
  explicit ThreadCap(int threads) : saved_(velkaro::fast::thread_count()) { velkaro::fast::set_thread_count(threads); }
  ~ThreadCap() { velkaro::fast::set_thread_count(saved_); }
  ThreadCap(const ThreadCap&) = delete;
  ThreadCap& operator=(const ThreadCap&) = delete;

 private:
  int saved_;
};

}  // namespace bench
