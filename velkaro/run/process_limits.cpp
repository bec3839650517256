#include "process_limits.h"

#include <cblas.h>
#include <malloc.h>
#include <omp.h>
#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "memory_budget.h"
#include "parallel.h"

namespace velkaro {
namespace {

// OpenBLAS maps its work area (BUFFER_SIZE) at the first call that needs it,
// and retries forever when the mapping fails.
constexpr int64_t kBlasWorkArea = (int64_t{128} << 20) + (int64_t{1} << 20);
// Large enough that OpenBLAS takes its work area rather than the stack.
constexpr int kWarmUpLength = 1024;

void reserve_blas_work_area() {
  require_memory(kBlasWorkArea, "the linear algebra library's work area");
  const std::vector<double> row(kWarmUpLength, 0.0);
  double y = 0.0;
  cblas_dgemv(CblasRowMajor, CblasNoTrans, 1, kWarmUpLength, 1.0, row.data(), kWarmUpLength, row.data(), 1, 0.0, &y,
              1);
}

int64_t thread_stack_bytes() {
  pthread_attr_t attributes;
  size_t stack = size_t{8} << 20;
  if (pthread_getattr_default_np(&attributes) == 0) {
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
  }
  return static_cast<int64_t>(stack);
}

// The threads are started here, while the address space is still free; later
// regions reuse them.
void cap_and_start_threads() {
  const int64_t affordable = memory_headroom() / (4 * thread_stack_bytes());
  const int threads = static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(fast::thread_count(), affordable)));
  fast::set_thread_count(threads);
#pragma omp parallel num_threads(threads)
  {
  }
}

}  // namespace

void adapt_to_process_limits() {
  if (address_space_limit() == std::numeric_limits<int64_t>::max()) return;
  mallopt(M_ARENA_MAX, 1);
  reserve_blas_work_area();
  cap_and_start_threads();
}

}  // namespace velkaro
