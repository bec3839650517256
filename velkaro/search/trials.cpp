#include "trials.h"

#include <cstdlib>

#include "failure.h"
#include "parallel.h"
#include "progress.h"
#include "warp_fast.h"

namespace velkaro::fast {

void run_trials(const cplx* reference_spectrum, const cplx* target_plane, int a, const double* scales,
                const double* angles, int count, cplx* image, TrialPeak* peaks) {
  const int64_t plane_size = static_cast<int64_t>(a) * a;
  const int threads = threads_for(count, plane_size * count);
  cplx* images = threads > 1 ? zalloc_array<cplx>(plane_size * (threads - 1)) : nullptr;
  if (threads > 1 && images == nullptr) fail_stdout(kStatusFatal, "error al reservar memoria2\n");
  int finished = 0;
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1) if (threads > 1)
  for (int t = 0; t < count; ++t) {
    const int thread = thread_index();
    cplx* mine = thread == 0 ? image : images + (thread - 1) * plane_size;
    peaks[t] = trial_peak(reference_spectrum, target_plane, mine, a, scales[t], angles[t]);
    // Finished trials are counted as they come; the count is all that is shown.
    int done;
#pragma omp atomic capture
    done = ++finished;
    show_progress("trials finished:", done, count);
  }
  std::free(images);
}

}  // namespace velkaro::fast
