/*
 * Turns each candidate into two trials half a turn apart, and each trial's correlation surface
 * into a Trial, from which the best one or a ranked list is drawn. In the straightforward form,
 * run_trial warps, correlates and finds the peak, and record_if_better stores it in that trial's
 * own slot; best_trial then reduces the slots to one answer. The fast form also records through
 * record_if_better, so both derive shifts and break ties alike. The functions at the end choose
 * between the forms at compile time.
 */
#include "verification.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "failure.h"
#include "progress.h"
#include "reference/correlation.h"
#include "reference/warp.h"

namespace velkaro {

namespace {

// The first of equal maxima wins.
int64_t peak_index(const cplx* surface, int64_t count) {
  // Needs at least one element, since the caller reads the surface at the returned index.
  int64_t best = 0;
  for (int64_t i = 1; i < count; ++i) {
    if (surface[i].re > surface[best].re) best = i;
  }
  return best;
}

// Warps a copy of the target plane by one candidate and phase-correlates it
// with a copy of the reference plane; both copies are made afresh.
void run_trial(cplx* reference_copy, cplx* target_copy, const cplx* reference_plane, const cplx* target_plane, int a,
               double scale, double angle, int candidate, Trial& best) {
  const size_t plane_bytes = static_cast<size_t>(a) * static_cast<size_t>(a) * sizeof(cplx);
  std::memcpy(reference_copy, reference_plane, plane_bytes);
  std::memcpy(target_copy, target_plane, plane_bytes);
  // The warp works in place and the correlation leaves its surface in target_copy, so the planes
  // must be copied again before each trial.
  reference::dristel_complex(target_copy, a, a, scale, angle);
  reference::correlacion(reference_copy, target_copy, a, a);
  const int64_t index = peak_index(target_copy, static_cast<int64_t>(a) * a);
  record_if_better(target_copy[index].re, index, a, scale, angle, candidate, best);
}

// Angles are compared wrapped, so a candidate at 190 with its half turn added (370) equals one at
// 10. Scales and angles must match exactly; peak and candidate number are ignored.
bool same_transformation(const Trial& x, const Trial& y) {
  return x.scale == y.scale && wrapped_angle(x.angle) == wrapped_angle(y.angle) && x.DY == y.DY && x.DX == y.DX;
}

}  // namespace

void record_if_better(double peak, int64_t index, int a, double scale, double angle, int candidate, Trial& best) {
  // A fresh Trial has peak 0, so a peak that is not above 0 leaves it untouched, with candidate
  // -1.
  if (peak > best.peak) {
    best.peak = peak;
    best.scale = scale;
    best.angle = angle;
    // The surface is stored row by row: with a = 512, index 1030 is row 2, column 6.
    best.DY = shift_from_peak(static_cast<int>(index / a), a);
    best.DX = shift_from_peak(static_cast<int>(index % a), a);
    best.candidate = candidate;
  }
}

Trial best_trial(const std::vector<Trial>& trials) {
  Trial best;
  for (const Trial& trial : trials) {
    if (trial.peak > best.peak) best = trial;
  }
  return best;
}

std::vector<Trial> strongest_trials(const std::vector<Trial>& trials, int count) {
  std::vector<Trial> ranked;
  for (const Trial& trial : trials) {
    if (trial.candidate >= 0) ranked.push_back(trial);
  }
  // Stable: among equal peaks the earlier trial stays first.
  std::stable_sort(ranked.begin(), ranked.end(), [](const Trial& x, const Trial& y) { return x.peak > y.peak; });
  std::vector<Trial> strongest;
  for (const Trial& trial : ranked) {
    if (static_cast<int>(strongest.size()) >= count) break;
    // Stronger trials come first, so of several with the same transformation the one kept has the
    // highest peak.
    if (std::none_of(strongest.begin(), strongest.end(),
                     [&](const Trial& kept) { return same_transformation(kept, trial); })) {
      strongest.push_back(trial);
    }
  }
  return strongest;
}

namespace reference {

std::vector<Trial> verification_trials(const std::vector<Candidate>& candidates, const cplx* reference_plane,
                                       const cplx* target_plane, int a) {
  const int64_t plane_size = static_cast<int64_t>(a) * a;
  const OwnedBlock<cplx> owned_reference(zalloc_array<cplx>(plane_size));
  const OwnedBlock<cplx> owned_target(zalloc_array<cplx>(plane_size));
  cplx* reference_copy = owned_reference.get();
  cplx* target_copy = owned_target.get();
  if (reference_copy == nullptr || target_copy == nullptr) fail_stdout(kStatusFatal, "error al reservar memoria2\n");
  // Candidate c owns slots 2c and 2c + 1, so candidate 3 fills 6 and 7; the slots start
  // uncorrelated.
  std::vector<Trial> trials(2 * candidates.size());
  for (size_t c = 0; c < candidates.size(); ++c) {
    const int candidate = static_cast<int>(c);
    const double theta0 = candidates[c].angle;
    run_trial(reference_copy, target_copy, reference_plane, target_plane, a, candidates[c].scale, theta0, candidate,
              trials[2 * c]);
    run_trial(reference_copy, target_copy, reference_plane, target_plane, a, candidates[c].scale, theta0 + 180.0,
              candidate, trials[2 * c + 1]);
    show_progress("candidates tried:", candidate + 1, static_cast<int>(candidates.size()));
  }
  return trials;
}

// Each trial recorded alone and then compared in trial order: the first of
// equal peaks wins, as when every trial is recorded against the best so far.
Trial verify_candidates(const std::vector<Candidate>& candidates, const cplx* reference_plane,
                        const cplx* target_plane, int a) {
  // The qualifier matters: argument-dependent lookup could otherwise also find the function of the
  // same signature in velkaro.
  return best_trial(reference::verification_trials(candidates, reference_plane, target_plane, a));
}

}  // namespace reference

Trial verify_candidates(const std::vector<Candidate>& candidates, const cplx* reference_plane,
                        const cplx* target_plane, int a) {
#if defined(VELKARO_STRAIGHTFORWARD)
  return reference::verify_candidates(candidates, reference_plane, target_plane, a);
#else
  return fast::verify_candidates(candidates, reference_plane, target_plane, a);
#endif
}

// Follows the same macro as verify_candidates, so within one build best_trial of this list agrees
// with its answer.
std::vector<Trial> verification_trials(const std::vector<Candidate>& candidates, const cplx* reference_plane,
                                       const cplx* target_plane, int a) {
#if defined(VELKARO_STRAIGHTFORWARD)
  return reference::verification_trials(candidates, reference_plane, target_plane, a);
#else
  return fast::verification_trials(candidates, reference_plane, target_plane, a);
#endif
}

}  // namespace velkaro
