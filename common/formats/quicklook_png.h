// A grey picture written as PNG through GDAL's PNG driver, as the quick look
// of a registration is.
#pragma once

#include <cstdint>

namespace formats {

// Writes `picture` (rows x cols bytes, row after row) to `path` through a
// temporary name; a failure prints "Error writing quick look PATH: PROBLEM"
// on standard output and ends the process with status 1.
void write_quicklook_png(const char* path, const uint8_t* picture, int32_t rows, int32_t cols);

}  // namespace formats
