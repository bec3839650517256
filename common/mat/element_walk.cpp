#include "element_walk.h"

#include <matio.h>

#include "direct_read.h"
#include "samples.h"

namespace mat_internal {

namespace {

// The three sub-elements that lead every matrix, as the format has them and
// matio reads them: the array flags, two words of MAT_T_UINT32 (matio reads
// them at a fixed place, whatever their tag says); the dimensions, at least
// two words of MAT_T_INT32; the name, bytes of MAT_T_INT8.
bool header_part_well_formed(int part, const Mat5Tag& tag) {
  switch (part) {
    case 0:
      return !tag.small && tag.type == MAT_T_UINT32 && tag.bytes == 8;
    case 1:
      return !tag.small && tag.type == MAT_T_INT32 && tag.bytes >= 8 && tag.bytes % 4 == 0;
    default:
      return tag.type == MAT_T_INT8;
  }
}

// Walks the content of a matrix element of `matrix_bytes` bytes, as
// check_first_element describes.
ElementCheck check_matrix_content(ElementStream& s, int64_t matrix_bytes, int64_t count, DirectRead* direct) {
  int64_t used = 0;
  Mat5Tag tag;
  for (int part = 0; part < 3; ++part) {
    if (!read_tag(s, tag)) return stream_failure(s);
    used += tag.footprint;
    if (!header_part_well_formed(part, tag) || used > matrix_bytes) return ElementCheck::kDamaged;
    int64_t rest = tag.footprint - kMat5TagBytes;
    if (part == 0) {  // the class lies in the low byte of the first word
      unsigned char flags[4];
      if (!stream_read(s, flags, sizeof flags)) return stream_failure(s);
      if (!numeric_class(read_word(flags, s.big_endian) & 0xff)) return ElementCheck::kNotNumeric;
      rest -= 4;
    }
    if (rest > 0 && !stream_skip(s, rest)) return stream_failure(s);
  }
  if (count < 0) return ElementCheck::kSound;
  if (!read_tag(s, tag)) return stream_failure(s);
  const int64_t element_size = mat5_element_size(tag.type);
  // A tag holds four bytes of data at most; matio would read the rest of a
  // small element that announces more from past its tag, beyond the end of
  // the stream if need be, into samples never written.
  if (element_size == 0 || (tag.small && tag.bytes > 4)) return ElementCheck::kDamaged;
  int64_t needed = 0;
  if (__builtin_mul_overflow(count, element_size, &needed) || tag.bytes < needed) return ElementCheck::kTruncated;
  if (used + tag.extent() > matrix_bytes) return ElementCheck::kDamaged;
  if (direct != nullptr) return read_samples_where_exact(s, tag, *direct);
  if (s.inflating && !tag.small && !stream_skip(s, tag.bytes)) return stream_failure(s);
  return ElementCheck::kSound;
}

bool leads_matrix(const Mat5Tag& tag) { return tag.type == MAT_T_MATRIX && !tag.small; }

}  // namespace

ElementCheck check_first_element(const char* path, int64_t count, DirectRead* direct) {
  ElementStream s;
  Mat5Tag element;
  switch (open_at_first_element(s, path, element)) {
    case FirstTag::kUnopened:
      return ElementCheck::kDamaged;
    case FirstTag::kCutShort:
      return ElementCheck::kTruncated;
    case FirstTag::kRead:
      break;
  }
  if (leads_matrix(element)) return check_matrix_content(s, element.bytes, count, direct);
  if (element.type != MAT_T_COMPRESSED || element.small) return ElementCheck::kDamaged;
  if (!start_inflating(s, element)) return ElementCheck::kDamaged;
  Mat5Tag matrix;
  if (!read_tag(s, matrix)) return stream_failure(s);
  s.inflated_bytes = kMat5TagBytes + matrix.bytes;
  return leads_matrix(matrix) ? check_matrix_content(s, matrix.bytes, count, direct) : ElementCheck::kDamaged;
}

}  // namespace mat_internal
