// Version-5 MAT files at the level of their data elements.
//
// A version-5 file is a 128-byte header followed by data elements, the first
// variable first, each led by an 8-byte tag: type and byte count. A matrix
// (MAT_T_MATRIX) is stored as it is or inside a zlib-compressed element
// (MAT_T_COMPRESSED). One tag reader serves every check on the file.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>

namespace mat_internal {

constexpr int64_t kMat5HeaderBytes = 128;
constexpr int64_t kMat5TagBytes = 8;

// A 32-bit word of the file in the byte order the file was written in.
uint32_t read_word(const unsigned char* bytes, bool big_endian);

struct Mat5Tag {
  uint32_t type = 0;
  int64_t bytes = 0;      // of its data
  int64_t footprint = 0;  // of the whole sub-element: tag, data and padding
  bool small = false;     // the data lies inside the tag
  unsigned char raw[kMat5TagBytes] = {};

  // The tag and the data it announces, without padding.
  int64_t extent() const { return kMat5TagBytes + (small ? 0 : bytes); }
};

// The verdict of a check on the first element.
enum class ElementCheck { kSound, kTruncated, kDamaged, kNotNumeric, kLeftToMatio };

// The first element's content in order, straight from the file or inflated
// from its compressed element. Closes the file and ends the inflation when it
// goes.
struct ElementStream {
  FILE* file = nullptr;
  bool big_endian = false;
  bool inflating = false;
  z_stream zlib{};
  int64_t compressed_left = 0;  // bytes of the compressed element not yet given to zlib
  int64_t compressed_start = -1;  // where the compressed element's data begin in the file
  int64_t compressed_bytes = 0;
  int64_t inflated_bytes = 0;  // of the whole inflated stream, as its matrix tag announces
  bool stream_ended = false;
  bool damaged = false;  // zlib found the stream invalid
  unsigned char input[1 << 14];

  ElementStream() = default;
  ElementStream(const ElementStream&) = delete;
  ElementStream& operator=(const ElementStream&) = delete;
  ~ElementStream();
};

enum class FirstTag { kRead, kUnopened, kCutShort };

// Opens `path` at its first element and reads that element's tag; the last
// two bytes of the header give the byte order.
FirstTag open_at_first_element(ElementStream& s, const char* path, Mat5Tag& tag);

// Continues the stream inside the compressed element that `tag` leads.
bool start_inflating(ElementStream& s, const Mat5Tag& tag);

bool stream_read(ElementStream& s, unsigned char* out, size_t count);

// Passes over `count` bytes. Only an inflated stream needs them to be
// present: the file itself was checked to hold its first element.
constexpr int64_t kSkipChunkBytes = 1 << 14;
bool stream_skip(ElementStream& s, int64_t count);

bool read_tag(ElementStream& s, Mat5Tag& tag);

// Why the stream gave out.
ElementCheck stream_failure(const ElementStream& s);

}  // namespace mat_internal
