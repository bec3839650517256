// What a file's name and first bytes tell of it before GDAL is asked: the
// MAT files and the ENVI files are known without it, so that a run on MAT
// files never starts GDAL (nor loads it, see raster_module/).
#pragma once

#include <string>

namespace formats {

enum class RasterGuess {
  kNotRaster,  // missing, not a regular file, a MAT header, or named .mat
  kRaster,     // an ENVI header, or a data file with one beside it
  kAskGdal,    // anything else (an empty file too), and a name with a colon that is no file
               // (NETCDF:"file.nc":variable): a raster when GDAL takes it for one
};

RasterGuess guess_raster(const char* path);

// Whether `path` is a raster: what guess_raster knows, else what
// `gdal_takes_for_raster(path)` tells (GDAL in this library, or through the
// programs' raster module).
template <typename AskGdal>
bool is_raster_by_guess(const char* path, AskGdal gdal_takes_for_raster) {
  const RasterGuess guess = guess_raster(path);
  if (guess != RasterGuess::kAskGdal) return guess == RasterGuess::kRaster;
  return gdal_takes_for_raster(path);
}

// The data file that GDAL opens for `path`: the path itself, or for an ENVI
// header (.hdr) the data file beside it ("" when there is none).
std::string raster_data_path(const char* path);

}  // namespace formats
