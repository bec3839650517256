/*
 * Reads the tags and data of a version-5 file's first element as one run of bytes, whether they
 * are stored plainly or compressed. open_at_first_element sets the byte order that read_tag relies
 * on; after start_inflating succeeds, the same stream_read, stream_skip and read_tag calls yield
 * inflated bytes instead. A failed inflation leaves its cause in the damaged flag, which
 * stream_failure turns into a verdict.
 */
#include "v5_stream.h"

#include <algorithm>

namespace mat_internal {

uint32_t read_word(const unsigned char* bytes, bool big_endian) {
  if (big_endian) {
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
  }
  return static_cast<uint32_t>(bytes[3]) << 24 | static_cast<uint32_t>(bytes[2]) << 16 |
         static_cast<uint32_t>(bytes[1]) << 8 | bytes[0];
}

ElementStream::~ElementStream() {
  if (inflating) inflateEnd(&zlib);
  if (file != nullptr) std::fclose(file);
}

FirstTag open_at_first_element(ElementStream& s, const char* path, Mat5Tag& tag) {
  s.file = std::fopen(path, "rb");
  if (s.file == nullptr) return FirstTag::kUnopened;
  unsigned char marks[2];
  if (std::fseek(s.file, kMat5HeaderBytes - 2, SEEK_SET) != 0 || std::fread(marks, 1, 2, s.file) != 2) {
    return FirstTag::kCutShort;
  }
  // The writer stored 'M' 'I' as a 16-bit value: "IM" little-endian, "MI" big-endian.
  s.big_endian = marks[0] == 'M' && marks[1] == 'I';
  return read_tag(s, tag) ? FirstTag::kRead : FirstTag::kCutShort;
}

bool start_inflating(ElementStream& s, const Mat5Tag& tag) {
  s.inflating = inflateInit(&s.zlib) == Z_OK;
  s.compressed_left = tag.bytes;
  // The tag has just been consumed, so the file position is that of the first compressed byte;
  // nothing else may be read in between.
  s.compressed_start = ftello(s.file);
  s.compressed_bytes = tag.bytes;
  return s.inflating;
}

bool stream_read(ElementStream& s, unsigned char* out, size_t count) {
  if (!s.inflating) return std::fread(out, 1, count, s.file) == count;
  s.zlib.next_out = out;
  s.zlib.avail_out = static_cast<uInt>(count);
  while (s.zlib.avail_out > 0) {
    if (s.stream_ended) return false;
    if (s.zlib.avail_in == 0) {
      const size_t chunk = static_cast<size_t>(std::min<int64_t>(s.compressed_left, sizeof s.input));
      // Running out of compressed input leaves damaged unset, so stream_failure reports
      // truncation.
      if (chunk == 0 || std::fread(s.input, 1, chunk, s.file) != chunk) return false;
      s.compressed_left -= static_cast<int64_t>(chunk);
      s.zlib.next_in = s.input;
      s.zlib.avail_in = static_cast<uInt>(chunk);
    }
    // Z_BUF_ERROR with no input left only means that zlib wants more, so the loop goes round to
    // refill it; other failures mark the stream damaged.
    const int status = inflate(&s.zlib, Z_NO_FLUSH);
    if (status == Z_STREAM_END) {
      s.stream_ended = true;
    } else if (status != Z_OK && !(status == Z_BUF_ERROR && s.zlib.avail_in == 0)) {
      s.damaged = true;
      return false;
    }
  }
  return true;
}

bool stream_skip(ElementStream& s, int64_t count) {
  if (!s.inflating) return fseeko(s.file, static_cast<off_t>(count), SEEK_CUR) == 0;
  unsigned char scratch[kSkipChunkBytes];
  while (count > 0) {
    const size_t chunk = static_cast<size_t>(std::min<int64_t>(count, sizeof scratch));
    if (!stream_read(s, scratch, chunk)) return false;
    count -= static_cast<int64_t>(chunk);
  }
  return true;
}

bool read_tag(ElementStream& s, Mat5Tag& tag) {
  if (!stream_read(s, tag.raw, sizeof tag.raw)) return false;
  const uint32_t type_word = read_word(tag.raw, s.big_endian);
  // A non-zero upper half marks the small form: 0x00040005 is type 5 with 4 bytes held in the tag
  // itself.
  tag.small = (type_word >> 16) != 0;
  tag.type = tag.small ? type_word & 0xffff : type_word;
  tag.bytes = tag.small ? type_word >> 16 : read_word(tag.raw + 4, s.big_endian);
  // Padding rounds the data up to a multiple of 8: 9 bytes take 16, giving a footprint of 24.
  tag.footprint = tag.small ? kMat5TagBytes : kMat5TagBytes + ((tag.bytes + 7) & ~int64_t{7});
  return true;
}

ElementCheck stream_failure(const ElementStream& s) {
  return s.damaged ? ElementCheck::kDamaged : ElementCheck::kTruncated;
}

}  // namespace mat_internal
