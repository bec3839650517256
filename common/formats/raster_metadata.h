// What a registered file carries over from its inputs: the grid of the
// reference (geotransform and projection) and the bands' descriptions of the
// target (wavelength, fwhm, their units, names).
#pragma once

#include <string>
#include <vector>

namespace formats {

struct BandMetadata {
  std::string name;  // the band's description (ENVI "band names")
  std::string wavelength;
  std::string fwhm;
  std::string wavelength_units;
};

struct RasterMetadata {
  bool has_geotransform = false;
  double geotransform[6] = {0, 1, 0, 0, 0, 1};
  std::string projection;  // WKT, or ""
  std::vector<BandMetadata> bands;
  // The factor by which the written cube's samples were scaled from the
  // values of its input (float_samples.h); the written floats are the samples
  // divided by it. 1 for samples that are values as they stand.
  double sample_scale = 1.0;
};

// The metadata of a raster file; nothing for a MAT file (or any file that is
// not a raster). Read after the cube, so the file is known to open.
RasterMetadata read_raster_metadata(const char* path);

}  // namespace formats
