// The integer types a cube's samples may be held in: the cube model's 32-bit
// samples, or the 8- and 16-bit types of a file that stores its samples so,
// which hold the same values in a half or a quarter of the memory.
#pragma once

enum class CubeSampleType { kInt8, kUInt8, kInt16, kUInt16, kInt32 };
