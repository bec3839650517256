// Registered cubes beyond what a version-5 file can hold, written as MAT 7.3
// (HDF5) files.
//
// Both forms write the one double variable "Quendarix", rows x cols x bands,
// deflated, in a file that appears under its name only once complete and
// read back, and fail with the MAT export's messages and status 1. Their
// arrays read the same; the compressed bytes and the chunks differ. The fast
// form deflates the chunks (quendarix_chunks.h) on all cores with libdeflate
// and hands them to HDF5 as they are, taking the samples from the cube
// itself; the straightforward form has matio write a full copy of the doubles
// on one core, and stays in every build as the yardstick (the
// straightforward build runs it).
#pragma once

#include <matio.h>

#include <cstdint>

#include "band_source.h"
#include "cube.h"

namespace mat_internal {

// A version-5 element gives its size in 32 bits, so a variable whose doubles
// come within 1 MiB of 4 GiB (the margin holds the element's own tags and
// what zlib may add to incompressible data) is written as version 7.3.
// `value_bytes`: 4 for a variable of class single.
bool needs_mat73(int64_t rows, int64_t cols, int64_t bands, int64_t value_bytes = sizeof(double));

namespace reference {
// The whole BV cube, by matio.
void export_mat73(const char* path, const int32_t* cube, int64_t rows, int64_t cols, int64_t bands);
// Column-major values of the class given (from std::malloc, freed here), by matio.
void write_mat73_values(const char* path, void* values, matio_classes array_class, matio_types data_type,
                        int64_t rows, int64_t cols, int64_t bands);
}  // namespace reference

namespace fast {
// The window of the BV cube of rows x cols x bands samples, which must lie
// inside it and hold at least one sample.
void export_mat73(const char* path, const int32_t* cube, int64_t rows, int64_t cols, int64_t bands,
                  const Window& window);
// The whole cube of rows x cols x bands samples (at least one), its bands
// taken from `source` as the chunks need them: the same file, without the
// cube held.
void export_mat73(const char* path, const BandSource& source, int64_t rows, int64_t cols, int64_t bands);
}  // namespace fast

}  // namespace mat_internal
