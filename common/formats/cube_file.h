// The cube files both programs read: a MAT file, or any raster that GDAL
// opens with one band or more (ENVI given as its data file or its .hdr,
// GeoTIFF, the rest of GDAL's drivers).
//
// The reader is picked by the file: version-5 and 7.3 MAT headers, and files
// named .mat, go to the MAT import; a file GDAL takes for a raster goes to
// the raster reader (formats/raster_import.h); everything else goes to the
// MAT import too, so that a file that is neither gets the MAT import's
// messages and statuses, as before rasters were read.
//
// The cube is the same whichever the reader: 32-bit samples converted by the
// MAT rule, BV, H, V and B set. The raster's data type is not kept (a MAT
// file's class is not either): the written files hold doubles (MAT) or 32-bit
// floats (GeoTIFF, ENVI) whatever was read. A floating-point cube may be
// scaled first (float_samples.h); the written files then hold its values, the
// scaled samples divided by the factor again, and a scaled MAT variable's
// class (single or double) is kept for its MAT output.
#pragma once

#include <cstdint>
#include <vector>

#include "sample_type.h"

int32_t* importCubeFile(const char* path);
// The same cube, held in the raster's own type where its bands are all of one
// 8- or 16-bit integer type (`type` tells the samples' type; from
// std::malloc): the same values in a half or a quarter of the memory, read
// without a 32-bit copy. A MAT file's cube comes as importCubeFile's.
void* importCubeFile_in_own_type(const char* path, CubeSampleType& type);

// The no-data mask of the cube last read from `path` (rows x cols, 1 where
// some band flagged the pixel as no data), or nullptr when the file flagged
// none (MAT files flag none unless their samples were scaled: then NaN, the
// infinities and the outliers do).
const std::vector<uint8_t>* cube_no_data_mask(const char* path);

// The factor by which the samples of the cube last read from `path` were
// scaled (float_samples.h), or 0 when they were not.
double cube_sample_scale(const char* path);
// How many of its samples lay far above the bulk and entered as no data.
int64_t cube_outliers_as_no_data(const char* path);

// The class of MAT variable that holds the samples last read from `path` when
// they were scaled (a MAT variable's own class; double for a Float64 raster,
// single for other floating-point rasters); kNone when they were not.
enum class ScaledMatClass { kNone, kSingle, kDouble };
ScaledMatClass cube_scaled_mat_class(const char* path);
