#include "trials.h"

#include <cmath>
#include <cstdlib>

#include "failure.h"
#include "fft_fast.h"
#include "parallel.h"
#include "progress.h"
#include "warp_fast.h"

namespace velkaro::fast {

namespace {

int64_t peak_index_by_scan(const cplx* surface, int64_t count) {
  int64_t best = 0;
  for (int64_t i = 1; i < count; ++i) {
    if (surface[i].re > surface[best].re) best = i;
  }
  return best;
}

// The warp reads the unchanged target plane and writes `image` directly,
// which is the restored plane warped in place.
TrialPeak run_trial(const cplx* reference_spectrum, const cplx* target_plane, cplx* image, int a, double scale,
                    double angle) {
  warp_complex_into(target_plane, image, a, a, scale, angle);
  correlacion_with_spectrum(reference_spectrum, image, a, a);
  const int64_t index = peak_index(image, static_cast<int64_t>(a) * a);
  return {image[index].re, index};
}

}  // namespace

// Over slices on the threads. The scan keeps the first index of the greatest
// value, NaN never winning; so does each slice, and the slices are combined
// in order with the same strict comparison. A NaN at index 0 wins the whole
// scan, since nothing compares greater than it.
int64_t peak_index(const cplx* surface, int64_t count) {
  constexpr int64_t kSlice = int64_t{1} << 14;
  const int64_t slices = (count + kSlice - 1) / kSlice;
  if (slices < 2 || std::isnan(surface[0].re)) return peak_index_by_scan(surface, count);
  int64_t* winners = zalloc_array<int64_t>(slices);
  if (winners == nullptr) fail_stdout(kStatusFatal, "no memoria\n");
  const int threads = threads_for(slices, count);
#pragma omp parallel for num_threads(threads) schedule(static) if (threads > 1)
  for (int64_t s = 0; s < slices; ++s) {
    const int64_t first = s * kSlice;
    const int64_t end = count - first < kSlice ? count : first + kSlice;
    int64_t best = -1;
    for (int64_t i = first; i < end; ++i) {
      if (std::isnan(surface[i].re)) continue;
      if (best < 0 || surface[i].re > surface[best].re) best = i;
    }
    winners[s] = best;
  }
  int64_t best = 0;
  for (int64_t s = 0; s < slices; ++s) {
    if (winners[s] >= 0 && surface[winners[s]].re > surface[best].re) best = winners[s];
  }
  std::free(winners);
  return best;
}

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
    peaks[t] = run_trial(reference_spectrum, target_plane, mine, a, scales[t], angles[t]);
    // Finished trials are counted as they come; the count is all that is shown.
    int done;
#pragma omp atomic capture
    done = ++finished;
    show_progress("trials finished:", done, count);
  }
  std::free(images);
}

}  // namespace velkaro::fast
