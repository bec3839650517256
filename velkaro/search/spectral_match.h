// The refinement's images for cubes of other band sets (--cross-sensor,
// --ref-bands, --tgt-bands).
//
// The mean of all bands of one cube need not look like the mean of another
// sensor's bands: vegetation is dark in three visible bands and bright in a
// cube that reaches the near infrared. So the reference's image is the
// combination of the means of up to eight contiguous parts of its spectrum
// that best predicts the target's band mean (least squares, with a constant)
// over the reference pixels that the search's grid answer lays on the target.
// The refinement then correlates that image with the target's band mean.
#pragma once

#include "imported_cube.h"
#include <vector>

#include "refine.h"
#include "refinement.h"
#include "verification.h"

namespace velkaro {

// The parts of the reference's spectrum that its matched image combines.
constexpr int kSpectralParts = 8;

// The reference's part means (reference[0] the mean of all its bands, which
// holds the marks of valid data; then one image a part) and the target's
// band mean; both cubes whole and kept.
RefineImages spectral_part_images(const ImportedCube& reference, const ImportedCube& target);

// One pair: the combination of the parts that best predicts the target
// under `answer`, and the target's band mean. With too few pixels in common,
// or parts that cannot be told apart, the mean of all the reference's bands
// stands.
RefineImages matched_refinement_images(const RefineImages& parts, const Similarity& answer);

// refine_trials on the images matched under the grid answer (the first
// trial), then once more on images matched under the refined answer, which
// lays the target closer than the grid did; the second stands when it is
// accepted.
RefinedAnswer refine_across_band_sets(const RefineImages& parts, const std::vector<Trial>& trials);

// Solves the n x n system a x = b in place (Gaussian elimination, partial
// pivoting), b becoming x; false when a pivot vanishes.
bool solve_linear_system(double* a, double* b, int n);

}  // namespace velkaro
