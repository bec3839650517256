#include "direct_read.h"

#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "failure.h"
#include "layout.h"
#include "memory_budget.h"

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

thread_local bool whole_inflation_allowed = true;

// The compressed element's data, all of them, from the file (the stream's
// own position is left as it is).
bool read_compressed_element(const ElementStream& s, unsigned char* out) {
  const int descriptor = fileno(s.file);
  for (int64_t done = 0; done < s.compressed_bytes;) {
    const ssize_t got = pread(descriptor, out + done, static_cast<size_t>(s.compressed_bytes - done),
                              static_cast<off_t>(s.compressed_start + done));
    if (got <= 0) return false;
    done += got;
  }
  return true;
}

// Whether libdeflate inflates the whole of `compressed` into exactly
// `inflated_bytes`, to the stream's checked end.
bool inflate_whole_stream(const unsigned char* compressed, int64_t compressed_bytes, unsigned char* inflated,
                          int64_t inflated_bytes) {
  libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  if (inflater == nullptr) return false;
  size_t read = 0;
  size_t written = 0;
  const libdeflate_result result =
      libdeflate_zlib_decompress_ex(inflater, compressed, static_cast<size_t>(compressed_bytes), inflated,
                                    static_cast<size_t>(inflated_bytes), &read, &written);
  libdeflate_free_decompressor(inflater);
  return result == LIBDEFLATE_SUCCESS && static_cast<int64_t>(written) == inflated_bytes;
}

// The samples of a compressed element inflated at once by libdeflate, from
// the element's first byte, where the memory for the whole inflated element
// is there. Only a stream that inflates whole, to its checked end and to
// exactly the size its matrix tag announces, with samples that fill the cube
// exactly, gives samples here: the same samples as the inflation piece by
// piece, which any other stream is left to, untouched, to tell its fault as
// it always has.
// Past the samples a matrix holds their padding and at most a few small
// parts; an element that announces more is left to the piecewise reading.
constexpr int64_t kBytesAfterSamples = int64_t{1} << 16;

// Whether the compressed element lies whole in the file, as its tag announces.
bool file_holds_compressed_element(const ElementStream& s) {
  struct stat status;
  return fstat(fileno(s.file), &status) == 0 && s.compressed_start >= 0 &&
         s.compressed_bytes <= static_cast<int64_t>(status.st_size) - s.compressed_start;
}

template <typename T>
bool read_samples_at_once(const ElementStream& s, const Mat5Tag& real_part, ColumnSink<T>& sink) {
  const int64_t column_bytes = sink.read.rows * static_cast<int64_t>(sizeof(T));
  const int64_t offset = static_cast<int64_t>(s.zlib.total_out);  // the samples' place in the stream
  const int64_t samples_end = offset + real_part.bytes;
  if (!whole_inflation_allowed || real_part.bytes != sink.columns_left() * column_bytes ||
      s.inflated_bytes < samples_end || s.inflated_bytes > samples_end + kBytesAfterSamples ||
      !file_holds_compressed_element(s) || s.compressed_bytes > memory_headroom() - s.inflated_bytes) {
    return false;
  }
  unsigned char* compressed = zalloc_array<unsigned char>(s.compressed_bytes);
  unsigned char* inflated = compressed != nullptr ? zalloc_array<unsigned char>(s.inflated_bytes) : nullptr;
  const bool whole = inflated != nullptr && read_compressed_element(s, compressed) &&
                     inflate_whole_stream(compressed, s.compressed_bytes, inflated, s.inflated_bytes);
  std::free(compressed);
  if (whole) sink.convert(inflated + offset, sink.columns_left());
  std::free(inflated);
  return whole;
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
  bool checked_to_the_end = false;
  if (real_part.small) {  // all of them, four bytes at most, lie in the tag
    sink.convert(real_part.raw + 4, read.cols * read.bands);
  } else if (read_samples_at_once(s, real_part, sink)) {
    checked_to_the_end = true;
  } else {
    complete = inflate_samples(s, real_part.bytes, buffer, capacity, sink);
  }
  std::free(buffer);
  if (!complete || (!checked_to_the_end && !stream_ends_intact(s))) {
    std::free(read.cube);
    read.cube = nullptr;
    return complete ? ElementCheck::kLeftToMatio : stream_failure(s);
  }
  read.truncation = sink.truncation;
  return ElementCheck::kSound;
}

}  // namespace

void allow_whole_element_inflation(bool allowed) { whole_inflation_allowed = allowed; }

ElementCheck read_samples_where_exact(ElementStream& s, const Mat5Tag& real_part, DirectRead& read) {
  if (!s.inflating || !read_gives_matio_cube(read.array_class, real_part)) return ElementCheck::kLeftToMatio;
  ElementCheck result = ElementCheck::kLeftToMatio;
  with_numeric_type(real_part.type, [&](auto element) {
    result = read_samples_as<decltype(element)>(s, real_part, read);
  });
  return result;
}

}  // namespace mat_internal
