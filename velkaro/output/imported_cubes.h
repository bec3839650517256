// The MAT cubes of a run, read once.
//
// The reduction reads both input cubes and the assembly needs them again at
// the end of the run. The fast reduction hands what it read to this store,
// so that the assembly does not read and inflate the files a second time.
// Either way the caller sees the cube as importMATFile returns it, with H, V
// and B set as importMATFile sets them.
#pragma once

#include <cstdint>

namespace velkaro {

// The held BV cube of `path` (read-only for the caller), with H, V and B set
// to its dimensions; nullptr, with H, V and B untouched, when none is held.
const int32_t* held_cube(const char* path);
// Takes over `cube`, read from `path` with the current H, V and B. A store
// that cannot hold it (it keeps two cubes, one per input) frees it.
void hold_cube(const char* path, int32_t* cube);
// Keeps only band 0 of the cube held for `path`, for a caller that needs
// no more of it: held_cube and take_imported_cube then give a cube in which
// only band 0 is present, while H, V and B are still set to the file's
// dimensions.
void keep_first_band_only(const char* path);
// The cube of `path` handed over to the caller, who frees it with
// std::free: the held one, or else one read from the file now.
int32_t* take_imported_cube(const char* path);

}  // namespace velkaro
