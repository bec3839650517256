#include "direct_read.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "failure.h"
#include "layout.h"

namespace mat_internal {

namespace {

// The stored data type of each numeric class.
uint32_t stored_type_of_class(matio_classes array_class) {
  switch (array_class) {
    case MAT_C_DOUBLE:
      return MAT_T_DOUBLE;
    case MAT_C_SINGLE:
      return MAT_T_SINGLE;
    case MAT_C_INT8:
      return MAT_T_INT8;
    case MAT_C_UINT8:
      return MAT_T_UINT8;
    case MAT_C_INT16:
      return MAT_T_INT16;
    case MAT_C_UINT16:
      return MAT_T_UINT16;
    case MAT_C_INT32:
      return MAT_T_INT32;
    case MAT_C_UINT32:
      return MAT_T_UINT32;
    case MAT_C_INT64:
      return MAT_T_INT64;
    case MAT_C_UINT64:
      return MAT_T_UINT64;
    default:
      return MAT_T_UNKNOWN;
  }
}

bool read_gives_matio_cube(matio_classes array_class, const Mat5Tag& real_part) {
  return array_class == MAT_C_DOUBLE || real_part.type == stored_type_of_class(array_class);
}

bool host_is_big_endian() {
  const uint16_t probe = 1;
  unsigned char first = 0;
  std::memcpy(&first, &probe, 1);
  return first == 0;
}

// The samples are inflated into a buffer of about this size (one column at
// least) and converted whenever it is nearly full, as many whole columns as
// it holds.
constexpr int64_t kScratchBytes = int64_t{1} << 20;

// Where the inflated samples go: columns counted through all bands, band
// after band.
template <typename T>
struct ColumnSink {
  DirectRead& read;
  bool swap;
  int64_t next_column = 0;  // of the first sample not yet converted
  Truncation truncation;

  int64_t columns_left() const { return read.cols * read.bands - next_column; }

  // `count` whole columns that lie one after the other from `columns`.
  void convert(const unsigned char* columns, int64_t count) {
    const int64_t column_bytes = read.rows * static_cast<int64_t>(sizeof(T));
    while (count > 0) {
      const int64_t band = next_column / read.cols;
      const int64_t first = next_column % read.cols;
      const int64_t width = std::min(count, read.cols - first);
      fast::columns_into_rows<T>(columns, swap, read.rows, width, read.cube + band * read.rows * read.cols + first,
                                 read.cols, truncation);
      columns += width * column_bytes;
      next_column += width;
      count -= width;
    }
  }
};

// Inflates `bytes` bytes of a real part into `buffer` (of `capacity` bytes,
// a column and one piece at least), converting the samples into the cube
// whenever it is nearly full and passing over the bytes after them. The
// stream is asked for them in the very pieces in which the check passes over
// them, so that a stream cut short fails at the same place (zlib may hold
// back the last bytes of a stream whose end is missing until it is asked for
// more).
template <typename T>
bool inflate_samples(ElementStream& s, int64_t bytes, unsigned char* buffer, int64_t capacity, ColumnSink<T>& sink) {
  const int64_t column_bytes = sink.read.rows * static_cast<int64_t>(sizeof(T));
  int64_t filled = 0;
  for (int64_t done = 0; done < bytes;) {
    const int64_t chunk = std::min(kSkipChunkBytes, bytes - done);
    if (!stream_read(s, buffer + filled, static_cast<size_t>(chunk))) return false;
    filled += chunk;
    done += chunk;
    if (sink.columns_left() == 0) {
      filled = 0;
    } else if (filled > capacity - kSkipChunkBytes || done == bytes) {
      const int64_t columns = std::min(filled / column_bytes, sink.columns_left());
      sink.convert(buffer, columns);
      const int64_t used = sink.columns_left() == 0 ? filled : columns * column_bytes;
      std::memmove(buffer, buffer + used, static_cast<size_t>(filled - used));
      filled -= used;
    }
  }
  return true;
}

// Whether the rest of the stream inflates without fault to its end, its
// check value included. matio goes on inflating after the samples (over
// their padding, and through the end of the stream when it gets there,
// fed with whatever follows in the file); whether it then meets damage
// there depends on how it happens to feed zlib. An intact end gives it
// none to meet.
bool stream_ends_intact(ElementStream& s) {
  unsigned char scratch[kSkipChunkBytes];
  while (!s.stream_ended) {
    if (!stream_read(s, scratch, sizeof scratch) && !s.stream_ended) return false;
  }
  return true;
}

// Reads the samples of type T in the real part that `real_part` leads into
// a new cube.
template <typename T>
ElementCheck read_samples_as(ElementStream& s, const Mat5Tag& real_part, DirectRead& read) {
  const int64_t column_bytes = read.rows * static_cast<int64_t>(sizeof(T));
  const int64_t capacity = std::max(kScratchBytes, column_bytes) + kSkipChunkBytes;
  unsigned char* buffer = real_part.small ? nullptr : zalloc_array<unsigned char>(capacity);
  read.cube = zalloc_array<int32_t>(read.rows * read.cols * read.bands);
  if (read.cube == nullptr || (buffer == nullptr && !real_part.small)) {
    std::free(buffer);
    std::free(read.cube);
    read.cube = nullptr;
    return ElementCheck::kLeftToMatio;
  }
  ColumnSink<T> sink{read, s.big_endian != host_is_big_endian(), 0, Truncation{}};
  bool complete = true;
  if (real_part.small) {  // all of them, four bytes at most, lie in the tag
    sink.convert(real_part.raw + 4, read.cols * read.bands);
  } else {
    complete = inflate_samples(s, real_part.bytes, buffer, capacity, sink);
  }
  std::free(buffer);
  if (!complete || !stream_ends_intact(s)) {
    std::free(read.cube);
    read.cube = nullptr;
    return complete ? ElementCheck::kLeftToMatio : stream_failure(s);
  }
  read.truncation = sink.truncation;
  return ElementCheck::kSound;
}

}  // namespace

ElementCheck read_samples_where_exact(ElementStream& s, const Mat5Tag& real_part, DirectRead& read) {
  if (!s.inflating || !read_gives_matio_cube(read.array_class, real_part)) return ElementCheck::kLeftToMatio;
  ElementCheck result = ElementCheck::kLeftToMatio;
  with_numeric_type(real_part.type, [&](auto element) {
    result = read_samples_as<decltype(element)>(s, real_part, read);
  });
  return result;
}

}  // namespace mat_internal
