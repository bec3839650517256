/*
 * Sizes parallel loops by the calling thread's identity and grant, or by piece count and memory
 * headroom.
 */
#include "thread_share.h"

#if defined(_OPENMP)
#include <omp.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "memory_budget.h"

namespace {

// 0 until this thread is granted a count.
thread_local int granted_threads = 0;

}  // namespace

int threads_of_this_thread() {
#if defined(_OPENMP)
  if (omp_in_parallel()) return 1;
  if (granted_threads > 0) return granted_threads;
  // On Linux only the main thread's id equals the process id.
  return gettid() == getpid() ? omp_get_max_threads() : 1;
#else
  return 1;
#endif
}

void grant_threads_to_this_thread(int threads) { granted_threads = threads > 1 ? threads : 1; }

int team_thread() {
#if defined(_OPENMP)
  return omp_get_thread_num();
#else
  return 0;
#endif
}

int threads_for_pieces(int64_t pieces, int64_t footprint_bytes) {
#if defined(_OPENMP)
  int64_t threads = std::min<int64_t>(omp_get_max_threads(), pieces);
#else
  int64_t threads = 1;
#endif
  const int64_t headroom = memory_headroom();
  // Headroom 800 and footprint 50 allow 800 / 200 = 4 threads; a quotient of 0 becomes 1 below.
  if (headroom != INT64_MAX) threads = std::min<int64_t>(threads, headroom / (4 * footprint_bytes));
  return static_cast<int>(std::max<int64_t>(1, threads));
}
