/*
 * Tells an output's format from the end of its path, ignoring letter case, and supplies the text
 * that refuses other names.
 */
#include "output_format.h"

#include <strings.h>

#include <cstring>

namespace formats {

namespace {

bool ends_with(const char* path, const char* extension) {
  const size_t length = std::strlen(path);
  const size_t tail = std::strlen(extension);
  // Some name must precede the extension: "a.TIF" passes for ".tif", while ".tif" fails the length
  // test and "out/.tif" the slash test.
  return length > tail && strcasecmp(path + length - tail, extension) == 0 && path[length - tail - 1] != '/';
}

}  // namespace

CubeFormat output_format_of(const char* path) {
  if (ends_with(path, ".mat")) return CubeFormat::kMat;
  if (ends_with(path, ".tif") || ends_with(path, ".tiff")) return CubeFormat::kGeoTiff;
  if (ends_with(path, ".img") || ends_with(path, ".hdr")) return CubeFormat::kEnvi;
  return CubeFormat::kUnknown;
}

const char* unknown_output_format_message() {
  return "the output's name must end in .mat (MAT), .tif or .tiff (GeoTIFF), or .img or .hdr (ENVI)";
}

}  // namespace formats
