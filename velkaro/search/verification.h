// The verification of the candidates: each one's two trials warp the
// target's first component by the candidate and phase-correlate it with the
// reference's; the highest correlation peak tells the transformation.
#pragma once

#include <cstdint>
#include <vector>

#include "candidates.h"
#include "cplx.h"

namespace velkaro {

// The best trial: its peak, rotation-scale, shift and candidate number;
// candidate -1 while no trial has correlated.
struct Trial {
  double peak = 0.0;
  double scale = 0.0;
  double angle = 0.0;
  int DY = 0;
  int DX = 0;
  int candidate = -1;
};

// Makes the trial with this peak, at `index` of its a x a surface, the best
// one when its peak is higher: the first of equal peaks wins.
void record_if_better(double peak, int64_t index, int a, double scale, double angle, int candidate, Trial& best);

// Both trials of every candidate, in candidate order, on the first planes of
// two blocks of a x a planes (left unchanged); runs the build's form.
Trial verify_candidates(const std::vector<Candidate>& candidates, const cplx* reference_plane,
                        const cplx* target_plane, int a);

// Every trial, in trial order: candidate c's trials are 2c (its angle) and
// 2c + 1 (its angle + 180 degrees), each a Trial as record_if_better makes it
// from that trial alone (candidate -1 when it did not correlate); runs the
// build's form. The first trial of the highest peak is verify_candidates'.
std::vector<Trial> verification_trials(const std::vector<Candidate>& candidates, const cplx* reference_plane,
                                       const cplx* target_plane, int a);

// The first of the highest peaks, as verify_candidates picks it.
Trial best_trial(const std::vector<Trial>& trials);

// Up to `count` trials that correlated, the highest peak first and the
// earlier trial first among equal peaks (so the first is best_trial's), each
// a different transformation (scale, angle below 360, DY, DX) from those before it.
std::vector<Trial> strongest_trials(const std::vector<Trial>& trials, int count);

// The two forms, both compiled in every build: the straightforward one runs
// the trials one after the other with the straightforward warp and
// correlation; the fast one (in trials.cpp) runs them side by side.
namespace reference {
Trial verify_candidates(const std::vector<Candidate>& candidates, const cplx* reference_plane,
                        const cplx* target_plane, int a);
std::vector<Trial> verification_trials(const std::vector<Candidate>& candidates, const cplx* reference_plane,
                                       const cplx* target_plane, int a);
}  // namespace reference
namespace fast {
Trial verify_candidates(const std::vector<Candidate>& candidates, const cplx* reference_plane,
                        const cplx* target_plane, int a);
std::vector<Trial> verification_trials(const std::vector<Candidate>& candidates, const cplx* reference_plane,
                                       const cplx* target_plane, int a);
}  // namespace fast

}  // namespace velkaro
