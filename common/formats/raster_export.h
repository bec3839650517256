// A cube written as a GeoTIFF or ENVI file through GDAL.
//
// The samples are 32-bit floats (exact for every sample of magnitude up to
// 2^24). Pixels marked in `no_data` hold NaN in every band, and NaN is
// declared as each band's nodata value (in ENVI: "data ignore value = nan").
// The metadata gives the grid (geotransform, projection) and, when it
// describes as many bands as the cube has, each band's name, wavelength, fwhm
// and wavelength units. The file appears under its name only when complete
// (common/output_file.h); an ENVI header takes its name after its data file.
// A failure prints "Error writing raster file PATH: PROBLEM" on standard
// output, leaves nothing under the names, and ends the process with status 1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "band_source.h"
#include "output_format.h"
#include "raster_metadata.h"

namespace formats {

// GeoTIFF: 256 x 256 tiles deflated on the run's threads, with the
// floating-point predictor, one plane per band, BigTIFF when the file could
// pass 4 GiB. ENVI: band-sequential. Both are written a strip at a time and
// opened again before they take their names.
void export_raster_cube(const char* path, CubeFormat format, const int32_t* cube, int32_t rows, int32_t cols,
                        int32_t bands, const RasterMetadata& metadata, const std::vector<uint8_t>* no_data);
// The same file, the cube's bands taken from `source` as they are written,
// without the cube held.
void export_raster_cube(const char* path, CubeFormat format, const BandSource& source, int32_t rows, int32_t cols,
                        int32_t bands, const RasterMetadata& metadata, const std::vector<uint8_t>* no_data);

// The names an ENVI output takes: the data file and its header. A name
// ending in .hdr is the header's, its data file the same name with .img; any
// other is the data file's, its header the name with .hdr in place of its
// extension.
struct EnviNames {
  std::string data;
  std::string header;
};
EnviNames envi_names(const std::string& path);

}  // namespace formats
