// The format of an output file, told by its name's extension.
#pragma once

namespace formats {

enum class CubeFormat {
  kMat,      // .mat: the MAT export, as the default outputs
  kGeoTiff,  // .tif, .tiff: GeoTIFF, 32-bit float, tiled, DEFLATE, BigTIFF when needed
  kEnvi,     // .img, .hdr: ENVI, 32-bit float, band-sequential, with its header
  kUnknown,  // anything else: refused before any work
};

// Letter case does not matter (.TIF is GeoTIFF).
CubeFormat output_format_of(const char* path);

// The line that refuses an output name of an unknown format, without its newline.
const char* unknown_output_format_message();

}  // namespace formats
