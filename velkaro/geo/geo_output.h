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

// The reference's whole grid and the target read on it.
struct ResampledGrid {
  int32_t rows = 0;
  int32_t cols = 0;
  int32_t target_bands = 0;
  // The factor that turned the target's samples into the cube's integers
  // at its import (0 for none): the output's values are those samples again.
  double sample_scale = 0.0;
};

// Every band of `target` read through `read_at` on the reference's whole
// grid (warp_registered_target), written as the registered output of the
// run's plan, no data (0 in a MAT file of integers) outside the target's
// footprint.
void write_resampled_target(const char* reference, const char* target, const Affine& read_at,
                            const ResampledGrid& grid);

}  // namespace velkaro
