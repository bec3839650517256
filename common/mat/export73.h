// Registered cubes beyond what a version-5 file can hold, written as MAT 7.3
// (HDF5) files by matio.
#pragma once

#include <cstdint>

namespace mat_internal {

// A version-5 element gives its size in 32 bits, so a variable whose doubles
// come within 1 MiB of 4 GiB (the margin holds the element's own tags and
// what zlib may add to incompressible data) is written as version 7.3.
bool needs_mat73(int64_t rows, int64_t cols, int64_t bands);

// The BV cube as the one double variable "Quendarix", rows x cols x bands,
// zlib-compressed, in a version-7.3 file that appears under its name only
// once complete and read back; the MAT export's messages and status 1 on
// failure.
void export_mat73(const char* path, const int32_t* cube, int64_t rows, int64_t cols, int64_t bands);

}  // namespace mat_internal
