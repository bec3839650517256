// dristel's raw cube files, in the format of common/raw_format.h: a 12-byte header
// (bands, width, height) followed by 32-bit samples. No stage calls them.
#pragma once

#include <cstdint>

#include "cube.h"

namespace dristel {

// Adopts the file's header as B, H, V and returns its cube.
int32_t* read_raw(const char* path);
// The whole cube of the current size.
void save_raw(const char* path, const int32_t* cube);
// A window of a PV cube of the current size, as a raw cube of the window in
// PV order. The window must lie inside the cube.
void save_raw_limit(const char* path, const int32_t* cube, const Window& window);

}  // namespace dristel
