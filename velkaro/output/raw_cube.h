// velkaro's raw cube files: a 12-byte header (bands, width, height as host
// 32-bit words) followed by 32-bit samples, PV order for reduced cubes.
#pragma once

#include <cstdint>

#include "raw_format.h"

namespace velkaro {

// Header from the current B, H, V; then `count` samples truncated toward zero
// (NaN gives 0, values beyond the 32-bit range saturate).
void save_pcas_raw(const double* values, const char* path, int64_t count);
// The cube in `path`, whose header must equal the current B, H and V.
int32_t* read_raw(const char* path);
// A PV cube of the current size with the file's image pasted centred; every
// pixel outside it holds the file's first pixel. An image larger than the
// current size in either direction is refused.
int32_t* read_raw_reduc(const char* path);
// Adopts the file's header as B, H, V and returns its cube.
int32_t* read_raw_pca(const char* path);
// The file of a cube held in memory, with its own header: nothing of the
// current size is read, so a thread beside the main flow can write it.
void save_raw_cube(const char* path, const RawHeader& header, const int32_t* samples);
// A cube held in memory, taken as read_raw and read_raw_reduc take the file
// of that header: the same checks and messages. The cube is PV with the
// leading `per_pixel` samples of each pixel of the file. held_raw gives
// `samples` itself; held_raw_reduc a new pasted cube of the current size and
// `per_pixel` samples a pixel.
const int32_t* held_raw(const RawHeader& header, const int32_t* samples);
int32_t* held_raw_reduc(const RawHeader& header, const int32_t* samples, int32_t per_pixel);
// As save_pcas_raw, for samples that are already integers.
void save_raw(const int32_t* values, const char* path, int64_t count);

}  // namespace velkaro
