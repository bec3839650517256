// Sub-pixel refinement of a registration's similarity.
//
// The refinement maximises the zero-mean normalised cross-correlation (ZNCC)
// of the reference and the target resampled by the similarity, over the
// valid reference pixels whose bicubic neighbourhood lies on valid target
// data: the enhanced-correlation (ECC) Gauss-Newton iteration, which is blind
// to a gain and an offset between the images, on four parameters, coarse to
// fine over a pyramid of 2 x 2 averages. Both images are first smoothed
// (RefineOptions::smoothing) by a Gaussian as wide in each as half a pixel
// of the more coarsely sampled one, so that detail that only one of them
// resolves does not pull. Inside, the similarity is
//
//   target (row, col) = (u0, v0) + exp(l) * R(t) * (y - cy, x - cx)
//
// about the reference's centre (cy, cx) = ((rows - 1)/2, (cols - 1)/2), with
// R(t) the turn of warp_geometry.h (t in radians), so that every parameter
// moves the pixels by comparable amounts; it goes from and to the Result
// block's values through similarity_warp.h.
//
// Several images may be given a side (band means of parts of the spectrum,
// pair by pair): the score is then the mean of their ZNCCs, and each enters
// the step with its own gain and offset.
#pragma once

#include <cstdint>
#include <vector>

#include "similarity_warp.h"

namespace velkaro {

// A row-major image of doubles; `valid` (empty: every sample) marks the
// samples that hold data, 1 a sample, 0 where a warp or a frame left none.
struct RefineImage {
  int32_t rows = 0;
  int32_t cols = 0;
  std::vector<double> samples;
  std::vector<uint8_t> valid;
};

// reference[k] pairs with target[k]; every reference has the reference's
// size, every target the target's. The first pair's marks of valid data
// stand for all.
struct RefineImages {
  std::vector<RefineImage> reference;
  std::vector<RefineImage> target;
};

struct RefineOptions {
  int levels = 3;                   // at most; fewer when the coarsest would be below 24 pixels a side
  int max_iterations = 40;          // per level
  double tolerance = 1e-3;          // pixels moved by the last update at the finest level
  double coarse_tolerance = 0.02;   // the same at the coarser levels (full-size pixels)
  // A step that no halving makes raise the score ends the level as converged
  // when it was this short: with noise the score cannot tell finer moves.
  double stall_tolerance = 0.05;
  // Gaussian smoothing (sigma, pixels of the more coarsely sampled image)
  // of both images before the iteration, so that detail only one of them
  // resolves (pixel texture, aliasing, noise) does not pull; 0 for none.
  // Half a pixel: a whole one biases a small common footprint (the bundled
  // scene magnified 5x: its scale 0.5-1.2 % too large, against 0.02 %), and
  // none lets noise pull (0.42 px at the 95th percentile with 2 % noise).
  double smoothing = 0.5;
  double min_score = 0.5;           // a refined ZNCC below this is not trusted
  // A coarser level that ends below this score stops the refinement there
  // (kScreenedOut), before the costly finer levels: a start that even the
  // averaged images do not correlate from is not refined further. -1: never.
  double least_coarse_score = -1.0;
  double max_log_scale_change = 0.2;  // bounds on the move away from the start,
  double max_angle_change = 15.0;     // in degrees,
  double max_centre_shift = 6.0;      // and at the reference's centre, in pixels of the more coarsely sampled image
};

// Why a refinement ended as it did; only kRefined is to be used.
enum class RefineOutcome {
  kRefined,
  kNotConverged,  // the iteration cap at the finest level, or no step improved
  kNoOverlap,     // too few pixels in common, or a flat image
  kLowerScore,    // it ended below the start
  kLowScore,      // below min_score
  kDrifted,       // beyond the bounds on the move away from the start
  kScreenedOut,   // below least_coarse_score at a coarser level
};

struct RefineResult {
  Similarity similarity;  // the refined one, in the Result block's values
  double score = -1.0;    // ZNCC at the end (of the last level run), in [-1, 1]
  double start_score = -1.0;
  int iterations = 0;     // Gauss-Newton steps over all levels
  bool converged = false;
  RefineOutcome outcome = RefineOutcome::kNotConverged;
  // Whether the caller may take the refined similarity instead of the start.
  bool accepted() const { return outcome == RefineOutcome::kRefined; }
};

// Refines `start` (the search's answer, in the Result block's values, for
// the frame of the images' sizes). Sums run in a fixed order: the result is
// the same for every thread count.
RefineResult refine_similarity(const RefineImages& images, const Similarity& start,
                               const RefineOptions& options = RefineOptions());

// The ZNCC (mean over the components) of the reference and the target warped
// by `similarity`, on the images and over the pixels the refinement uses
// (smoothed as `options` say); -1 without overlap.
double similarity_score(const RefineImages& images, const Similarity& similarity,
                        const RefineOptions& options = RefineOptions());

// The mean of bands [first_band, end_band) of a BV cube (band after band,
// each row by row, as the MAT import gives it) as an image, its pixels marked
// valid where any of those bands differs from 0 (outside a warped target
// every band is 0). The search's reduced cubes do not serve: their
// components are weighted by a window fixed to each image's frame, which
// the two images share whatever the transformation.
RefineImage band_mean_image(const int32_t* bv_cube, int32_t rows, int32_t cols, int32_t first_band,
                            int32_t end_band);
// The same of a cube held in a narrower integer type: the same image.
RefineImage band_mean_image(const int8_t* bv_cube, int32_t rows, int32_t cols, int32_t first_band, int32_t end_band);
RefineImage band_mean_image(const uint8_t* bv_cube, int32_t rows, int32_t cols, int32_t first_band, int32_t end_band);
RefineImage band_mean_image(const int16_t* bv_cube, int32_t rows, int32_t cols, int32_t first_band, int32_t end_band);
RefineImage band_mean_image(const uint16_t* bv_cube, int32_t rows, int32_t cols, int32_t first_band,
                            int32_t end_band);

const char* outcome_name(RefineOutcome outcome);

}  // namespace velkaro
