// MAT file exchange through matio, shared by both programs.
//
// Import reads the first variable of a file (rank 2 or 3) into a new BV cube
// and sets V, H and B from its dimensions 0, 1 and 2. In a version 7.3 (HDF5)
// file "first" means first by name, the order in which matio lists them.
// Any real numeric class is accepted; every sample is truncated toward zero
// to 32 bits, NaN becomes 0 and values beyond the 32-bit range saturate.
// The warning about samples that all truncate to 0 is given once per path.
// Export writes a BV cube as a version-5 file holding the one rank-3 double
// variable "Quendarix", zlib-compressed; the file appears under its name only
// once complete. Every failure prints its message on standard output and ends
// the process with status 1.
#pragma once

#include <cstdint>
#include <string>

#include "band_source.h"
#include "cube.h"
#include "sample_type.h"

int32_t* importMATFile(const char* path);
// importMATFile whose samples may stay in their stored type where that is an
// 8- or 16-bit integer class and the reading allows it (a compressed
// version-5 variable, a 7.3 variable read chunk by chunk); `type` tells
// which. The values are importMATFile's.
void* importMATFile_in_own_type(const char* path, CubeSampleType& type);
// importMATFile for a thread beside the main flow: the cube's dimensions go to
// `size` instead of H, V and B, and the warning about fractional data, if
// due, to `warning` for the caller to print (on standard error, after
// flushing standard output) where the import would have printed it; the
// variable's class to `class_name`, the last import's class left as it was.
struct CubeDimensions {
  int32_t rows = 0;
  int32_t cols = 0;
  int32_t bands = 0;
};
int32_t* importMATFile_detached(const char* path, CubeDimensions& size, std::string& warning,
                                std::string& class_name);
// The class of the variable that the last importMATFile read, as MATLAB names
// it ("double", "uint16", "logical", ...), or the sample type of the last
// raster read, as GDAL names it; empty before the first.
const char* imported_class_name();
void note_imported_class_name(const char* name);
void exportMATFile(const char* path, const int32_t* cube, int32_t rows, int32_t cols, int32_t bands);
// Whether exportMATFile's file of a rows x cols x bands cube can be written
// from the cube's bands as they are made (a cube of at least one sample, in
// the fast form); exportMATFile_bands then writes that same file, version 5
// or 7.3, holding a few bands at a time.
bool exportMATFile_takes_bands(int32_t rows, int32_t cols, int32_t bands);
void exportMATFile_bands(const char* path, const BandSource& source, int32_t rows, int32_t cols, int32_t bands);
// The window must lie inside the cube; a window that does not is refused.
void exportMATFile_limit(const char* path, const int32_t* cube, int32_t rows, int32_t cols, int32_t bands,
                         const Window& window);

namespace mat_import_detail {
// importMATFile with the samples always read by matio's Mat_VarRead: the
// import of the straightforward build, and the yardstick for the faster
// reading of compressed files.
int32_t* import_through_matio(const char* path);
}  // namespace mat_import_detail
