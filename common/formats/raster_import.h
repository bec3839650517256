// Rasters that GDAL opens (ENVI, GeoTIFF and the rest of its drivers), read
// into the cube model as the MAT import reads a variable.
//
// Band b of the raster is band b of the cube (BV, rows x cols x bands, H, V
// and B set). Samples convert by the MAT rule: truncation toward zero, NaN to
// 0, saturation at the 32-bit limits, whatever the raster's data type; under
// the scale rule a floating-point raster is scaled first (float_samples.h),
// and its NaN, infinities and outliers read as no data.
// Samples that the raster flags as no data (its nodata value, ENVI's "data
// ignore value", a mask) read as 0, and their pixels are marked in the cube's
// no-data mask. Every failure prints one line naming the file and the problem
// on standard output and ends the process with status 1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "raster_guess.h"
#include "sample_type.h"

namespace formats {

// Whether `path` is a raster to be read by GDAL rather than a MAT file: a
// regular file that does not carry a version-5 or 7.3 MAT header, is not
// named .mat, and that gdal_takes_for_raster takes for one (an ENVI header
// beside it, a damaged GeoTIFF), whose failure the raster reader then
// reports; or a name that is no file but that GDAL opens, such as a
// subdataset's NETCDF:"file.nc":variable.
bool is_raster_file(const char* path);

// What GDAL alone can tell of a file that guess_raster leaves to it: it
// opens it (a container of subdatasets, or a file without bands, is then
// refused by the reader), a raster that it opens beside it lists it as one
// of its files (a detached header's data file, an EHdr header), or it
// recognises it.
bool gdal_takes_for_raster(const char* path);

// The name GDAL opens for the raster `path`: for an ENVI header its data
// file ("" when there is none), for a file that a raster beside it lists
// that raster's name, else the path itself.
const std::string& raster_name_to_open(const char* path);

struct RasterCube {
  int32_t* samples = nullptr;  // BV, from std::malloc; nullptr where own_samples holds them
  // From import_raster_file_in_own_type, for a raster of 8- or 16-bit integer
  // bands all of one type: the same samples in that type (BV, from std::malloc).
  void* own_samples = nullptr;
  CubeSampleType own_type = CubeSampleType::kInt32;
  int32_t rows = 0;
  int32_t cols = 0;
  int32_t bands = 0;
  // rows x cols, 1 where some band flags the pixel as no data; empty when
  // the raster flags nothing.
  std::vector<uint8_t> no_data;
  // GDAL's name of the first band's sample type ("UInt16", "Float32", ...).
  std::string data_type;
  // Under the scale rule for a floating-point raster (float_samples.h): the
  // factor its samples were multiplied by, and how many samples lay far
  // above the bulk and entered as no data. 0 when the samples were not scaled.
  double sample_scale = 0.0;
  int64_t outliers = 0;
};

RasterCube import_raster_file(const char* path);
// The same cube, held in the raster's own type where its bands are all of one
// 8- or 16-bit integer type (the values those of import_raster_file's cube).
RasterCube import_raster_file_in_own_type(const char* path);

}  // namespace formats
