// What a file is, asked before matio opens it: which MAT version its header
// announces, and whether matio can be trusted with it. Nothing here reads a
// variable's samples; a reader of other formats can be picked beside these
// checks without going through the MAT import.
#pragma once

#include <cstdint>

namespace mat_internal {

// Only a regular file with some content can be a MAT file; matio would take
// an empty file or a directory for a version-4 file without variables.
bool regular_file_size(const char* path, int64_t& size);

constexpr unsigned kVersion5 = 0x0100;
constexpr unsigned kVersion73 = 0x0200;

// The version that bytes 124 to 127 of a header announce (kVersion5 or
// kVersion73, followed by "IM" or "MI"), or 0 without these marks, when matio
// takes the file for a version-4 file, whatever it holds.
unsigned header_version(const char* path);

// A version-4 variable starts with five 32-bit words (type MOPT, rows,
// columns, imaginary flag, name length), then the name and the data. matio
// allocates the name length it reads before it knows whether the file
// holds that many bytes; a name running past the end of the file is refused
// here first, as matio itself would once it failed to read it.
bool v4_name_fits(const char* path, int64_t file_size);

// The offset where the first element of a version-5 file ends, as its tag
// announces it; false when the file is too short to hold the tag.
bool first_element_end(const char* path, int64_t& end);

// matio reads an element cut short without complaint (the missing part reads
// as zeros or garbage), so the first element must end within the file.
bool first_element_fits(const char* path, int64_t file_size);

// The HDF5 library that reads version 7.3 files trusts their inner
// structure: a damaged file can make it read through a null pointer and end
// the program with a signal. What the read, tried in a child process, found:
// with `chunks_may_do`, where the first variable's chunks can be read by
// read_mat73_chunks (import73.h), the child reads their layout alone, as
// that reader does, and leaves their samples to it; otherwise it reads the
// whole variable through matio.
enum class Mat73Trial { kCrashes, kWholeReadSurvives, kChunksReadable };
Mat73Trial try_mat73_read(const char* path, int64_t file_size, bool chunks_may_do);

}  // namespace mat_internal
