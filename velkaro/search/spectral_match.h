// The refinement's images for cubes of other band sets (--cross-sensor,
// --ref-bands, --tgt-bands).
//
// The mean of all bands of one cube need not look like the mean of another
// sensor's bands: vegetation is dark in three visible bands and bright in a
// cube that reaches the near infrared. So besides the means of the chosen
// bands, the refinement tries the reference's image matched to the target:
// the combination of the means of up to eight contiguous parts of its chosen
// bands that best predicts the target's mean (least squares, with a
// constant) over the reference pixels that an answer lays on the target.
// The pair that ends with the highest correlation wins.
#pragma once

#include "imported_cube.h"
#include <vector>

#include "band_list.h"
#include "refine.h"
#include "refinement.h"
#include "verification.h"

namespace velkaro {

// The parts of the reference's spectrum that its matched image combines.
constexpr int kSpectralParts = 8;

// The reference's part means (reference[0] the mean of all its chosen bands,
// which holds the marks of valid data; then one image a part of them) and
// the mean of the target's chosen bands; both cubes whole and kept, the
// chosen bands those of the lists (every band for an empty list).
RefineImages spectral_part_images(const ImportedCube& reference, const ImportedCube& target,
                                  const std::vector<BandRun>& reference_bands = {},
                                  const std::vector<BandRun>& target_bands = {});

// One pair: the combination of the parts that best predicts the target
// under `answer`, and the target's band mean. With too few pixels in common,
// or parts that cannot be told apart, the mean of all the reference's bands
// stands.
RefineImages matched_refinement_images(const RefineImages& parts, const Similarity& answer);

// refine_trials on three pairs of images: the means of the chosen bands
// (the images of one sensor), the images matched under the grid answer (the
// first trial), and those matched under that refined answer, which lays the
// target closer than the grid did. The accepted answer of the highest score
// stands, the earlier among equal ones; none accepted, the grid answer.
RefinedAnswer refine_across_band_sets(const RefineImages& parts, const std::vector<Trial>& trials);

// Solves the n x n system a x = b in place (Gaussian elimination, partial
// pivoting), b becoming x; false when a pivot vanishes.
bool solve_linear_system(double* a, double* b, int n);

}  // namespace velkaro
