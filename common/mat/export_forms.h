// The two forms of the export of a cube window as "Quendarix".
//
// Both write the same matrix element, which inflates to the same bytes; the
// compressed bytes differ. The fast form compresses it in fixed chunks on
// all cores (compress/chunked_zlib.h); the straightforward form has matio
// write it as one zlib stream on one core, and stays in every build as the
// yardstick (the straightforward build runs it).
#pragma once

#include <cstdint>

#include "band_source.h"
#include "cube.h"
#include "mat_scaled_export.h"

namespace mat_internal {

namespace reference {
void export_cube(const char* path, const int32_t* cube, int32_t rows, int32_t cols, int32_t bands);
void export_window(const char* path, const int32_t* cube, int32_t rows, int32_t cols, int32_t bands,
                   const Window& window);
// The scaled variable of the whole cube, by matio (version 7.3 beyond what version 5 holds).
void export_scaled(const char* path, const int32_t* cube, int32_t rows, int32_t cols, int32_t bands,
                   const ScaledMatOutput& output);
}  // namespace reference

namespace fast {
void export_window(const char* path, const int32_t* cube, int32_t rows, int32_t cols, int32_t bands,
                   const Window& window);
// The same file of the whole cube (of at least one sample, within what
// version 5 holds), its bands taken from `source` a slab at a time as the
// element's chunks reach them: the cube is never held whole.
void export_bands(const char* path, const BandSource& source, int32_t rows, int32_t cols, int32_t bands);
// The scaled variable of the whole cube (of at least one sample, within what
// version 5 holds), compressed in chunks as above, of the cube or of the
// bands `source` gives a slab at a time: the content of matio's file.
void export_scaled(const char* path, const int32_t* cube, int32_t rows, int32_t cols, int32_t bands,
                   const ScaledMatOutput& output);
void export_scaled_bands(const char* path, const BandSource& source, int32_t rows, int32_t cols, int32_t bands,
                         const ScaledMatOutput& output);
}  // namespace fast

}  // namespace mat_internal
