// --geo's registered output, made in one resampling of the original target.
//
// The registration maps the window's pixels to the warped target's
// (affine_pixel of its answer, quadrant offsets included); the warper maps
// the warped target's pixels, through the window's geotransform, to the
// original target's. Composed, the registration's map and the window's
// geotransform are one geotransform from the reference's whole grid to
// reference map coordinates ("read_at"), which GDAL's transformer carries
// on into the original target, so the warper samples it once: cubic
// convolution, widened where the target's pixels are smaller, NaN outside
// its footprint. The same read_at, written into the record as affine_map
// after the reference's geotransform, is what --apply of the record uses.
#pragma once

#include <cstdint>

#include "affine.h"
#include "cube_file.h"
#include "geo_warp.h"
#include "options.h"

namespace velkaro {

// Called by prepare_geo_inputs: the assembly's cube of the window then
// gives way to write_geo_output's.
void plan_geo_output(const RunOptions& options, const formats::GeoOverlap& overlap);

// The record's affine_map (read_at after the inverse of the reference's
// geotransform) and affine_pixel with its deviation: exact where both
// share a CRS, else the least-squares fit over `overlap`'s window.
void record_composed_maps(const char* reference_path, const char* target_path, const formats::GeoOverlap& overlap,
                          const Affine& read_at);

// The map from the reference's whole grid to reference map coordinates at
// which the target is read, given affine_map (reference map coordinates to
// target map coordinates, both in the reference's CRS).
Affine read_at_of_map(const Affine& map, const double reference_geotransform[6]);

// How the warped samples become the cube's integers, whose values the
// output holds again.
enum class SampleFactor {
  kTruncated,  // truncated as they stand (the window's samples were)
  kGiven,      // scaled by sample_scale, the window's factor in this run
  // scaled by sample_scale, a record's: unless the bulk of these samples
  // would leave the 32-bit range with it (a target far brighter than the
  // run's), then by the factor their own survey gives
  kRecorded,
  kSurveyed,  // scaled by the factor their own survey gives (no factor known)
};

// The reference's whole grid and the target read on it.
struct ResampledGrid {
  int32_t rows = 0;
  int32_t cols = 0;
  int32_t target_bands = 0;
  SampleFactor factor = SampleFactor::kTruncated;
  // The factor that turned the window's samples into the cube's integers
  // at their import: the output's values are those samples again.
  double sample_scale = 0.0;
  // The MAT class of scaled values (kNone: a MAT output of integers).
  ScaledMatClass scaled_class = ScaledMatClass::kNone;
};

// Every band of `target` read through `read_at` on the reference's whole
// grid (warp_registered_target), written as the registered output of the
// run's plan with `grid`'s factor and class, no data (0 in a MAT file of
// integers) outside the target's footprint. Returns the factor the values
// were scaled by, 0 when they were truncated.
double write_resampled_target(const char* reference, const char* target, const Affine& read_at,
                              const ResampledGrid& grid);

}  // namespace velkaro
