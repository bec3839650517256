#include "trials.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "failure.h"
#include "fft.h"
#include "parallel.h"
#include "progress.h"
#include "verification.h"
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

// The trials are independent: they run side by side and are then compared
// in candidate order, the first trial winning ties, exactly as one after the
// other.
Trial verify_candidates(const std::vector<Candidate>& candidates, const cplx* reference_plane,
                        const cplx* target_plane, int a) {
  std::vector<double> scales;
  std::vector<double> angles;
  for (const Candidate& candidate : candidates) {
    scales.push_back(candidate.scale);
    angles.push_back(candidate.angle);
    scales.push_back(candidate.scale);
    angles.push_back(candidate.angle + 180.0);
  }
  const int trials = static_cast<int>(scales.size());

  // Every trial's correlation begins with the FFT2D of the same reference
  // plane: it is formed once, where each correlation would have left it.
  const int64_t plane_size = static_cast<int64_t>(a) * a;
  cplx* reference_spectrum = zalloc_array<cplx>(plane_size);
  cplx* image = zalloc_array<cplx>(plane_size);
  if (reference_spectrum == nullptr || image == nullptr) fail_stdout(kStatusFatal, "error al reservar memoria2\n");
  std::memcpy(reference_spectrum, reference_plane, static_cast<size_t>(plane_size) * sizeof(cplx));
  const int k = static_cast<int>(std::log2(static_cast<double>(a)));
  fast::FFT2D(reference_spectrum, k, k);

  std::vector<TrialPeak> peaks(static_cast<size_t>(trials));
  run_trials(reference_spectrum, target_plane, a, scales.data(), angles.data(), trials, image, peaks.data());
  std::free(reference_spectrum);
  std::free(image);
  Trial best;
  for (int t = 0; t < trials; ++t) {
    record_if_better(peaks[t].peak, peaks[t].index, a, scales[t], angles[t], t / 2, best);
  }
  return best;
}

}  // namespace velkaro::fast
