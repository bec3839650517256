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
  const OwnedBlock<cplx> owned_images(images);
  int finished = 0;
  // A trial's transforms take their scratch areas and tables as they go.
  RegionFailures failures;
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1) if (threads > 1)
  for (int t = 0; t < count; ++t) {
    failures.run([&] {
      const int thread = thread_index();
      cplx* mine = thread == 0 ? image : images + (thread - 1) * plane_size;
      peaks[t] = trial_peak(reference_spectrum, target_plane, mine, a, scales[t], angles[t]);
      // Finished trials are counted as they come; the count is all that is shown.
      int done;
#pragma omp atomic capture
      done = ++finished;
      show_progress("trials finished:", done, count);
    });
  }
  failures.rethrow();
}

namespace {

// Every trial's scale, angle and outcome, in trial order.
struct TrialOutcomes {
  std::vector<double> scales;
  std::vector<double> angles;
  std::vector<TrialPeak> peaks;
};

TrialOutcomes run_verification(const std::vector<Candidate>& candidates, const cplx* reference_plane,
                               const cplx* target_plane, int a) {
  TrialOutcomes outcomes;
  std::vector<double>& scales = outcomes.scales;
  std::vector<double>& angles = outcomes.angles;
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
  const OwnedBlock<cplx> owned_spectrum(zalloc_array<cplx>(plane_size));
  const OwnedBlock<cplx> owned_image(zalloc_array<cplx>(plane_size));
  cplx* reference_spectrum = owned_spectrum.get();
  cplx* image = owned_image.get();
  if (reference_spectrum == nullptr || image == nullptr) fail_stdout(kStatusFatal, "error al reservar memoria2\n");
  std::memcpy(reference_spectrum, reference_plane, static_cast<size_t>(plane_size) * sizeof(cplx));
  const int k = static_cast<int>(std::log2(static_cast<double>(a)));
  fast::FFT2D(reference_spectrum, k, k);

  outcomes.peaks.resize(static_cast<size_t>(trials));
  run_trials(reference_spectrum, target_plane, a, scales.data(), angles.data(), trials, image, outcomes.peaks.data());
  return outcomes;
}

}  // namespace

// The trials are independent: they run side by side and are then compared
// in candidate order, the first trial winning ties, exactly as one after the
// other.
Trial verify_candidates(const std::vector<Candidate>& candidates, const cplx* reference_plane,
                        const cplx* target_plane, int a) {
  const TrialOutcomes outcomes = run_verification(candidates, reference_plane, target_plane, a);
  Trial best;
  for (size_t t = 0; t < outcomes.peaks.size(); ++t) {
    record_if_better(outcomes.peaks[t].peak, outcomes.peaks[t].index, a, outcomes.scales[t], outcomes.angles[t],
                     static_cast<int>(t / 2), best);
  }
  return best;
}

std::vector<Trial> verification_trials(const std::vector<Candidate>& candidates, const cplx* reference_plane,
                                       const cplx* target_plane, int a) {
  const TrialOutcomes outcomes = run_verification(candidates, reference_plane, target_plane, a);
  std::vector<Trial> trials(outcomes.peaks.size());
  for (size_t t = 0; t < outcomes.peaks.size(); ++t) {
    record_if_better(outcomes.peaks[t].peak, outcomes.peaks[t].index, a, outcomes.scales[t], outcomes.angles[t],
                     static_cast<int>(t / 2), trials[t]);
  }
  return trials;
}

}  // namespace velkaro::fast
