/*
 * Sizes a thread's parallel loops from a grant that each thread keeps for itself.
 */
#include "thread_share.h"

#if defined(_OPENMP)
#include <omp.h>
#endif
#include <unistd.h>

namespace {

thread_local int granted_threads = 0;

}  // namespace

int threads_of_this_thread() {
#if defined(_OPENMP)
  if (omp_in_parallel()) return 1;
  if (granted_threads > 0) return granted_threads;
  // Only the main thread's id equals the process id.
  return gettid() == getpid() ? omp_get_max_threads() : 1;
#else
  return 1;
#endif
}

void grant_threads_to_this_thread(int threads) { granted_threads = threads > 1 ? threads : 1; }
