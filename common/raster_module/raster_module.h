// The programs' raster support as a module of its own, loaded on first use.
//
// GDAL and the hundred libraries it brings take about 50 ms to load, more
// than a whole run of a small pair spends on its work, and a run on MAT files
// never needs them. So the programs do not link GDAL: the raster code of
// common/formats/ is built a second time into libvelkaro_raster.so, which
// loader.cpp opens (from ../lib/velkaro/ beside the program's own folder)
// the first time a raster is read or written, and whose functions it then
// calls through this table. The module takes the failure, output and MAT
// helpers of common/ from the program, which exports those alone
// (program_exports.list), so that a raster output is one of the program's
// pending files like any other.
// Tests and fuzz targets link common/formats/ directly and load nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "band_source.h"
#include "geo_warp.h"
#include "output_format.h"
#include "raster_import.h"
#include "raster_metadata.h"

namespace formats {

struct RasterModule {
  bool (*gdal_takes_for_raster)(const char* path);
  RasterCube (*import_raster_file)(const char* path);
  RasterMetadata (*read_raster_metadata)(const char* path);
  void (*export_raster_cube)(const char* path, CubeFormat format, const int32_t* cube, int32_t rows, int32_t cols,
                             int32_t bands, const RasterMetadata& metadata, const std::vector<uint8_t>* no_data);
  void (*write_quicklook_png)(const char* path, const uint8_t* picture, int32_t rows, int32_t cols);
  GeoOverlap (*find_geo_overlap)(const char* reference, const char* target);
  void (*write_geo_window)(const char* reference, const char* target, const GeoOverlap& overlap,
                           const char* reference_window, const char* warped_target, int threads);
  void (*warp_registered_target)(const char* reference, const char* target, const double read_at[6], int threads,
                                 double* samples);
  PixelFit (*fit_target_pixels)(const char* reference, const char* target, const double read_at[6], int32_t row0,
                                int32_t col0, int32_t rows, int32_t cols);
  void (*export_raster_bands)(const char* path, CubeFormat format, const BandSource& source, int32_t rows,
                              int32_t cols, int32_t bands, const RasterMetadata& metadata,
                              const std::vector<uint8_t>* no_data);
  RasterCube (*import_raster_file_in_own_type)(const char* path);
};

}  // namespace formats

// The module's one entry point: its table.
#define VELKARO_RASTER_MODULE_ENTRY "velkaro_raster_module"
extern "C" const formats::RasterModule* velkaro_raster_module();
