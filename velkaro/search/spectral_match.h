// The refinement's images for cubes of other band sets (--cross-sensor,
// --ref-bands, --tgt-bands).
//
// The mean of all bands of one cube need not look like the mean of another
// sensor's bands: vegetation is dark in three visible bands and bright in a
// cube that reaches the near infrared. So besides the means of the chosen
// bands, the refinement tries the reference's image matched to the target:
// the combination of the means of up to eight contiguous groups of its chosen
// bands that best predicts the target's mean (least squares, with a
// constant) over the reference pixels that an answer lays on the target.
// The pair that ends with the highest correlation wins.
#pragma once

#include "imported_cube.h"
#include <cstddef>
#include <cstdint>
#include <vector>

#include "band_list.h"
#include "refine.h"
#include "refinement.h"
#include "verification.h"

namespace velkaro {

// The band groups of the reference's spectrum that its matched image combines.
constexpr int kBandGroups = 8;

// The reference's band-group means (reference[0] the mean of all its chosen bands,
// which holds the marks of valid data; then one image a group) and
// the mean of the target's chosen bands; both cubes whole and kept, the
// chosen bands those of the lists (every band for an empty list).
RefineImages band_group_images(const ImportedCube& reference, const ImportedCube& target,
                                  const std::vector<BandRun>& reference_bands = {},
                                  const std::vector<BandRun>& target_bands = {});

// One pair: the combination of the groups that best predicts the target
// under `answer`, and the target's band mean. With too few pixels in common,
// or groups that cannot be told apart, the mean of all the reference's bands
// stands.
RefineImages matched_refinement_images(const RefineImages& groups, const Similarity& answer);

// refine_trials on three pairs of images: the means of the chosen bands
// (the images of one sensor), the images matched under the grid answer (the
// first trial), and those matched under that refined answer, which lays the
// target closer than the grid did. The accepted answer of the highest score
// stands, the earlier among equal ones; none accepted, the grid answer.
//
// The trial whose grid answer lets the groups predict
// the target best (best_fitting_trial) is refined as well, when it is not the
// grid answer, from images matched under it: across band sets the
// verification's first components describe different spectra, and far from
// 1x a wrong trial often correlates them more strongly than the true one,
// while a wrong answer leaves the reference's spectrum unable to predict the
// target.
RefinedAnswer refine_across_band_sets(const RefineImages& groups, const std::vector<Trial>& trials,
                                      int search_factor = 1);

// A trial's answer as the Result block tells it, the angle below 360.
Similarity grid_answer(const Trial& trial);

// The correlation between the target's band mean and the least-squares
// prediction of it by the reference's band groups, both read where `answer` lays
// the reference pixels (nearest sample), on every `stride`-th row and column of
// the reference; -1 when it cannot be told.
double spectral_fit(const RefineImages& groups, const Similarity& answer, int64_t stride = 1);

// The index, among the first kFurtherTrials of `trials`, of the trial of the
// highest spectral_fit, the earlier among equal ones.
size_t best_fitting_trial(const RefineImages& groups, const std::vector<Trial>& trials);

// The Result trial across band sets: among all verified trials, not the
// strongest alone. At 0.6-0.8x the correlation of first components that
// describe different spectra ranks a wrong trial first, while the true one
// stays near the top and lets the reference's spectrum predict the target.
// A trial scores its spectral_fit plus kPeakWeight times its peak over the
// strongest one's, which decides between trials that fit about as well.
constexpr double kPeakWeight = 0.1;
// Far from 1x the true entry of the sum surface often ranks below the 50th
// across band sets, so unless the command line names a count the search
// verifies this many candidates there.
constexpr int kAcrossBandSetsCandidates = 200;
// The fit that ranks the trials reads about this many rows and columns of
// the reference, every one of a small cube: there are hundreds of trials.
constexpr int64_t kFitSampledSide = 128;

// The stride of the rows and columns that best_matching_trial reads.
int64_t fit_sampling_stride(const RefineImages& groups);

// The index of the trial of the highest score (above) among `trials`, the
// strongest first (strongest_trials), the earlier among equal scores.
size_t best_matching_trial(const RefineImages& groups, const std::vector<Trial>& trials);

// `trials` with trial `t` moved to `position`, the others in their order.
std::vector<Trial> with_trial_at(const std::vector<Trial>& trials, size_t t, size_t position);

// Solves the n x n system a x = b in place (Gaussian elimination, partial
// pivoting), b becoming x; false when a pivot vanishes.
bool solve_linear_system(double* a, double* b, int n);

}  // namespace velkaro
