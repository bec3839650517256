// Two georeferenced rasters on one grid, for --geo: the overlap of the
// target's footprint with the reference's grid, the reference's window over
// it, and the target warped onto that window by GDAL's warper.
//
// Positions are in the reference's pixels, GDAL's convention (corners at
// whole numbers). The footprint is the target's outline (its four edges,
// sampled densely, so that a reprojection's curved edges count) carried into
// the reference's pixels through both geotransforms and projections; the
// window is the smallest whole-pixel rectangle of the reference's grid that
// holds the part of that outline's bounding box lying on the grid.
#pragma once

#include <cstdint>
#include <string>

namespace formats {

struct GeoOverlap {
  bool reference_georeferenced = false;  // a geotransform and a projection
  bool target_georeferenced = false;
  bool same_projection = false;  // the two projections describe one CRS
  bool overlaps = false;         // the window holds at least one pixel
  // The reference's grid and the window on it.
  int32_t grid_rows = 0;
  int32_t grid_cols = 0;
  int32_t row0 = 0;
  int32_t col0 = 0;
  int32_t rows = 0;
  int32_t cols = 0;
  int32_t target_bands = 0;
  int32_t warped_sample_bytes = 4;  // 4 (Float32) or 8 (Float64), by the target's sample type
};

// Reads both rasters' grids and finds the window; nothing is refused here,
// the caller tells what the fields say. A file that is no raster is not
// georeferenced.
GeoOverlap find_geo_overlap(const char* reference, const char* target);

// Writes the reference's window as a VRT file at `reference_window` (its
// samples, no-data and bands as they are) and the target warped onto the
// same window as an uncompressed GeoTIFF at `warped_target`: reprojected to
// the reference's CRS, cubic convolution at the reference's pixel size,
// floating-point samples (Float32 for targets whose samples a float holds
// exactly, else Float64), NaN and no data outside the target's footprint.
// The warper runs on `threads` threads; each output sample is computed on
// its own, so the file is the same for any count. A failure prints one line
// naming the file and ends the process with status 1.
void write_geo_window(const char* reference, const char* target, const GeoOverlap& overlap,
                      const char* reference_window, const char* warped_target, int threads);

// The registered output of --geo, made in one resampling: every band of the
// original target sampled on the reference's whole grid, each pixel read
// where `read_at` sends it (a geotransform from the reference's pixels to
// map coordinates in the reference's CRS: the registration's map composed
// with the window's geotransform), carried into the target's CRS and pixels
// by GDAL's transformer. The same cubic convolution, threads and no-data
// rules as the window's warp. `samples` receives grid rows x columns x the
// target's bands doubles, band after band, NaN outside the target's
// footprint. A failure prints one line naming the target, status 1.
void warp_registered_target(const char* reference, const char* target, const double read_at[6], int threads,
                            double* samples);

// The least-squares affine fit of the map from the reference's pixels to the
// original target's (read_at, then the target's CRS and geotransform), over
// a lattice of 33 x 33 points of the window (row0, col0, rows, cols) that
// land on the target; its largest deviation from the exact map, in target
// pixels, beside it. Not fitted when fewer than three points land.
struct PixelFit {
  bool fitted = false;
  double matrix[2][3] = {{1, 0, 0}, {0, 1, 0}};
  double largest_deviation = 0.0;
};
PixelFit fit_target_pixels(const char* reference, const char* target, const double read_at[6], int32_t row0,
                           int32_t col0, int32_t rows, int32_t cols);

}  // namespace formats
