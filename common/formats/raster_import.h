// Rasters that GDAL opens (ENVI, GeoTIFF and the rest of its drivers), read
// into the cube model as the MAT import reads a variable.
//
// Band b of the raster is band b of the cube (BV, rows x cols x bands, H, V
// and B set). Samples convert by the MAT rule: truncation toward zero, NaN to
// 0, saturation at the 32-bit limits, whatever the raster's data type.
// Samples that the raster flags as no data (its nodata value, ENVI's "data
// ignore value", a mask) read as 0, and their pixels are marked in the cube's
// no-data mask. Every failure prints one line naming the file and the problem
// on standard output and ends the process with status 1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "raster_guess.h"

namespace formats {

// Whether `path` is a raster to be read by GDAL rather than a MAT file: a
// regular file that does not carry a version-5 or 7.3 MAT header, is not
// named .mat, and that GDAL opens with one band or more, or that it
// recognises and cannot open (an ENVI header beside it, a damaged GeoTIFF),
// whose failure the raster reader then reports.
bool is_raster_file(const char* path);

// What GDAL alone can tell of a file that guess_raster leaves to it: it
// opens it with one band or more, or recognises it.
bool gdal_takes_for_raster(const char* path);

struct RasterCube {
  int32_t* samples = nullptr;  // BV, from std::malloc
  int32_t rows = 0;
  int32_t cols = 0;
  int32_t bands = 0;
  // rows x cols, 1 where some band flags the pixel as no data; empty when
  // the raster flags nothing.
  std::vector<uint8_t> no_data;
  // GDAL's name of the first band's sample type ("UInt16", "Float32", ...).
  std::string data_type;
};

RasterCube import_raster_file(const char* path);

}  // namespace formats
