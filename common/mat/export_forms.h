// The two forms of the export of a cube window as "Quendarix".
//
// Both write the same matrix element, which inflates to the same bytes; the
// compressed bytes differ. The fast form compresses it in fixed chunks on
// all cores (compress/chunked_zlib.h); the straightforward form has matio
// write it as one zlib stream on one core, and stays in every build as the
// yardstick (the straightforward build runs it).
#pragma once

#include <cstdint>

#include "cube.h"

namespace mat_internal {

namespace reference {
void export_cube(const char* path, const int32_t* cube, int32_t rows, int32_t cols, int32_t bands);
void export_window(const char* path, const int32_t* cube, int32_t rows, int32_t cols, int32_t bands,
                   const Window& window);
}  // namespace reference

namespace fast {
void export_window(const char* path, const int32_t* cube, int32_t rows, int32_t cols, int32_t bands,
                   const Window& window);
}  // namespace fast

}  // namespace mat_internal
