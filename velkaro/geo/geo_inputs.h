// --geo: two georeferenced rasters brought onto the reference's grid before
// the registration.
//
// The registration then runs on the window of the reference's grid that
// holds the target's footprint: the reference's samples over the window
// (a VRT file in the work directory) against the target warped by GDAL onto
// that same window (a GeoTIFF beside it). Its Result and Refined blocks are
// those of the warped target on the reference's grid, near the identity
// when the geocoding is good. The registered cube is then made from the
// original target in one resampling (geo_output.h), on the reference's
// whole grid, no data (0 in MAT files of integers) outside its footprint.
#pragma once

#include <string>

#include "geo_warp.h"
#include "options.h"

namespace velkaro {

struct GeoInputs {
  std::string reference_window;  // what the registration reads as the reference
  std::string warped_target;     // and as the target
  formats::GeoOverlap overlap;
};

// The smallest overlap registered, in pixels along each side.
constexpr int kLeastGeoOverlap = 32;

// Checks both inputs (refusing, with one line and status 1, a side without
// a geotransform and a projection, footprints that do not overlap, or an
// overlap below kLeastGeoOverlap pixels along a side), then writes the
// window's two files and plans the registered output (geo_output.h).
GeoInputs prepare_geo_inputs(const RunOptions& options);

// Removes the window's two files after a run that completed.
void remove_geo_inputs(const GeoInputs& inputs);

}  // namespace velkaro
