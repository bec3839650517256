#include "direct_read.h"

#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#include "chunked_inflate.h"
#include "failure.h"
#include "file_reads.h"
#include "layout.h"
#include "memory_budget.h"
#include "thread_share.h"

namespace mat_internal {

namespace {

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
// after band, into a cube of Out samples (32-bit, or the stored type).
template <typename T, typename Out = int32_t>
struct ColumnSink {
  DirectRead& read;
  bool swap;
  int64_t next_column = 0;  // of the first sample not yet converted
  Truncation truncation;

  int64_t columns_left() const { return read.cols * read.bands - next_column; }
  Out* cube() const { return static_cast<Out*>(read.cube); }

  // `count` whole columns that lie one after the other from `columns`.
  void convert(const unsigned char* columns, int64_t count) {
    const int64_t column_bytes = read.rows * static_cast<int64_t>(sizeof(T));
    while (count > 0) {
      const int64_t band = next_column / read.cols;
      const int64_t first = next_column % read.cols;
      const int64_t width = std::min(count, read.cols - first);
      fast::columns_into_rows<T>(columns, swap, read.rows, width, cube() + band * read.rows * read.cols + first,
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
template <typename T, typename Out>
bool inflate_samples(ElementStream& s, int64_t bytes, unsigned char* buffer, int64_t capacity,
                     ColumnSink<T, Out>& sink) {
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
  return read_whole_at(fileno(s.file), s.compressed_start, s.compressed_bytes, out);
}

// Whether `compressed` inflates whole into exactly `inflated_bytes`, to the
// stream's checked end. A stream written in independent pieces (as this
// system writes its files) is inflated a piece a thread; any other stream as
// one, by libdeflate.
bool inflate_whole_stream(const unsigned char* compressed, int64_t compressed_bytes, unsigned char* inflated,
                          int64_t inflated_bytes) {
  if (chunked_zlib::inflate_pieces_at_once(compressed, compressed_bytes, inflated, inflated_bytes,
                                           threads_of_this_thread())) {
    return true;
  }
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

// Whether the compressed element fits the memory budget with `bytes` beside it.
bool fits_beside_the_element(const ElementStream& s, int64_t bytes) {
  int64_t total = 0;
  return !__builtin_add_overflow(s.compressed_bytes, bytes, &total) && fits_memory_budget(total);
}

// Whether the element that `s` inflates may be inflated whole now: it lies
// whole in the file, announces little past samples that fill the cube
// exactly, and the memory for it is there (`extra_bytes` beside the
// compressed and inflated element).
template <typename T, typename Out>
bool whole_inflation_fits(const ElementStream& s, const Mat5Tag& real_part, const ColumnSink<T, Out>& sink,
                          int64_t extra_bytes) {
  const int64_t column_bytes = sink.read.rows * static_cast<int64_t>(sizeof(T));
  const int64_t samples_end = static_cast<int64_t>(s.zlib.total_out) + real_part.bytes;
  return whole_inflation_allowed && real_part.bytes == sink.columns_left() * column_bytes &&
         s.inflated_bytes >= samples_end && s.inflated_bytes <= samples_end + kBytesAfterSamples &&
         file_holds_compressed_element(s) &&
         fits_beside_the_element(s, s.inflated_bytes + extra_bytes);
}

// The whole element inflated into a new block, or nullptr (a read or
// inflation fault, or no memory).
unsigned char* inflated_element(const ElementStream& s) {
  unsigned char* compressed = zalloc_array<unsigned char>(s.compressed_bytes);
  unsigned char* inflated = compressed != nullptr ? zalloc_array<unsigned char>(s.inflated_bytes) : nullptr;
  const bool whole = inflated != nullptr && read_compressed_element(s, compressed) &&
                     inflate_whole_stream(compressed, s.compressed_bytes, inflated, s.inflated_bytes);
  std::free(compressed);
  if (whole) return inflated;
  std::free(inflated);
  return nullptr;
}

template <typename T, typename Out>
bool read_samples_at_once(const ElementStream& s, const Mat5Tag& real_part, ColumnSink<T, Out>& sink) {
  const int64_t offset = static_cast<int64_t>(s.zlib.total_out);  // the samples' place in the stream
  if (!whole_inflation_fits(s, real_part, sink, 0)) return false;
  unsigned char* inflated = inflated_element(s);
  if (inflated != nullptr) sink.convert(inflated + offset, sink.columns_left());
  std::free(inflated);
  return inflated != nullptr;
}

// Bands [first, last) of the cube from their samples at `samples` (band b
// from samples + b * band_bytes) into `cube` (band b at cube + b * pixels),
// in blocks of columns on the threads.
template <typename T>
void bands_into_cube(const unsigned char* samples, int64_t first, int64_t last, int32_t* cube, int64_t cube_first,
                     const ColumnSink<T>& sink, Truncation& seen) {
  const DirectRead& read = sink.read;
  const int64_t pixels = read.rows * read.cols;
  const int64_t band_bytes = pixels * static_cast<int64_t>(sizeof(T));
  constexpr int64_t kBlockColumns = 64;
  const int64_t blocks = (read.cols + kBlockColumns - 1) / kBlockColumns;
  const int64_t tasks = (last - first) * blocks;
  const int threads = static_cast<int>(std::min<int64_t>(threads_of_this_thread(), tasks));
  bool fraction_lost = false;
  bool nonzero_sample = false;
#pragma omp parallel for num_threads(threads) schedule(static) reduction(|| : fraction_lost, nonzero_sample) \
    if (threads > 1)
  for (int64_t task = 0; task < tasks; ++task) {
    const int64_t b = first + task / blocks;
    const int64_t column = (task % blocks) * kBlockColumns;
    const int64_t width = std::min(kBlockColumns, read.cols - column);
    Truncation block_seen;
    fast::columns_into_rows<T>(samples + b * band_bytes + column * read.rows * static_cast<int64_t>(sizeof(T)),
                               sink.swap, read.rows, width, cube + (b - cube_first) * pixels + column, read.cols,
                               block_seen);
    fraction_lost = fraction_lost || block_seen.fraction_lost;
    nonzero_sample = nonzero_sample || block_seen.nonzero_sample;
  }
  seen.fraction_lost = seen.fraction_lost || fraction_lost;
  seen.nonzero_sample = seen.nonzero_sample || nonzero_sample;
}

// Samples of eight bytes, inflated at once, are turned into the cube where
// they lie, and the block is shrunk to the cube: no block of the cube's
// size beside them. Band b of the cube takes bytes [4bm, 4bm + 4m) of the
// block (m pixels a band), which for b >= 1 lie before band b's own samples
// and over those of bands below (b + 1) / 2 only. So band 0 goes to a block
// of its own first, and the others go in rounds [L, 2L): each round
// overwrites only samples that earlier rounds converted.
template <typename T>
int32_t* cube_over_inflated_samples(unsigned char* inflated, int64_t offset, ColumnSink<T>& sink) {
  static_assert(sizeof(T) == 8, "a cube laid over its samples needs samples twice as wide");
  const DirectRead& read = sink.read;
  const int64_t pixels = read.rows * read.cols;
  int32_t* band0 = zalloc_array<int32_t>(pixels);
  if (band0 == nullptr) return nullptr;
  int32_t* cube = reinterpret_cast<int32_t*>(inflated);
  const unsigned char* samples = inflated + offset;
  Truncation seen = sink.truncation;
  bands_into_cube<T>(samples, 0, 1, band0, 0, sink, seen);
  for (int64_t first = 1; first < read.bands; first *= 2) {
    bands_into_cube<T>(samples, first, std::min(read.bands, 2 * first), cube, 0, sink, seen);
  }
  std::memcpy(cube, band0, static_cast<size_t>(pixels) * sizeof(int32_t));
  std::free(band0);
  sink.truncation = seen;
  sink.next_column = read.cols * read.bands;
  // A refused shrink keeps the whole block, whose front holds the cube.
  void* shrunk = std::realloc(inflated, static_cast<size_t>(pixels * read.bands) * sizeof(int32_t));
  return static_cast<int32_t*>(shrunk != nullptr ? shrunk : static_cast<void*>(inflated));
}

// The cube of eight-byte samples inflated at once, laid over them, or
// nullptr where the element is not to be inflated whole or cannot be.
template <typename T>
int32_t* cube_inflated_at_once(const ElementStream& s, const Mat5Tag& real_part, ColumnSink<T>& sink) {
  const int64_t offset = static_cast<int64_t>(s.zlib.total_out);
  const int64_t band0_bytes = sink.read.rows * sink.read.cols * static_cast<int64_t>(sizeof(int32_t));
  if (real_part.small || sink.read.bands < 1 || !whole_inflation_fits(s, real_part, sink, band0_bytes)) {
    return nullptr;
  }
  unsigned char* inflated = inflated_element(s);
  if (inflated == nullptr) return nullptr;
  int32_t* cube = cube_over_inflated_samples<T>(inflated, offset, sink);
  if (cube == nullptr) std::free(inflated);
  return cube;
}

// A window of pieces inflated at a time: a few dozen MiB, whatever the cube.
constexpr int64_t kWindowBytes = int64_t{32} << 20;

// `count` whole columns from `columns` converted on the threads, in blocks of
// columns within a band each.
template <typename T, typename Out>
void convert_on_threads(ColumnSink<T, Out>& sink, const unsigned char* columns, int64_t count) {
  const DirectRead& read = sink.read;
  const int64_t column_bytes = read.rows * static_cast<int64_t>(sizeof(T));
  constexpr int64_t kBlockColumns = 64;
  const int64_t blocks = (count + kBlockColumns - 1) / kBlockColumns;
  const int threads = static_cast<int>(std::min<int64_t>(threads_of_this_thread(), blocks));
  const int64_t start = sink.next_column;
  bool fraction_lost = false;
  bool nonzero_sample = false;
#pragma omp parallel for num_threads(threads) schedule(static) reduction(|| : fraction_lost, nonzero_sample) \
    if (threads > 1)
  for (int64_t block = 0; block < blocks; ++block) {
    Truncation seen;
    for (int64_t j = block * kBlockColumns; j < std::min(count, (block + 1) * kBlockColumns);) {
      const int64_t column = start + j;
      const int64_t band = column / read.cols;
      const int64_t first = column % read.cols;
      const int64_t width = std::min({(block + 1) * kBlockColumns - j, count - j, read.cols - first});
      fast::columns_into_rows<T>(columns + j * column_bytes, sink.swap, read.rows, width,
                                 sink.cube() + band * read.rows * read.cols + first, read.cols, seen);
      j += width;
    }
    fraction_lost = fraction_lost || seen.fraction_lost;
    nonzero_sample = nonzero_sample || seen.nonzero_sample;
  }
  sink.truncation.fraction_lost = sink.truncation.fraction_lost || fraction_lost;
  sink.truncation.nonzero_sample = sink.truncation.nonzero_sample || nonzero_sample;
  sink.next_column += count;
}

// The samples of a stream of pieces (as this system writes its files)
// inflated a window at a time on the threads and converted as each window
// comes, so that neither the inflated element nor a copy of the cube's size
// is held beside the cube: the same samples as the inflation at once, under
// the same conditions but the memory, which is the compressed element's and
// a window's. False, the sink as it was, where the stream is not of pieces
// or the inflation fails.
template <typename T, typename Out>
bool read_samples_in_windows(const ElementStream& s, const Mat5Tag& real_part, ColumnSink<T, Out>& sink) {
  const int64_t column_bytes = sink.read.rows * static_cast<int64_t>(sizeof(T));
  const int64_t samples_first = static_cast<int64_t>(s.zlib.total_out);
  const int64_t samples_end = samples_first + real_part.bytes;
  if (real_part.small || !whole_inflation_allowed || real_part.bytes != sink.columns_left() * column_bytes ||
      s.inflated_bytes < samples_end || s.inflated_bytes > samples_end + kBytesAfterSamples ||
      !file_holds_compressed_element(s) || !fits_beside_the_element(s, 2 * kWindowBytes)) {
    return false;
  }
  unsigned char* compressed = zalloc_array<unsigned char>(s.compressed_bytes);
  if (compressed == nullptr || !read_compressed_element(s, compressed)) {
    std::free(compressed);
    return false;
  }
  const ColumnSink<T, Out> before = sink;
  std::vector<unsigned char> carry;
  const auto consume = [&](const unsigned char* window, int64_t at, int64_t bytes) {
    const int64_t low = std::max(at, samples_first);
    const int64_t high = std::min(at + bytes, samples_end);
    if (low >= high) return true;
    const unsigned char* data = window + (low - at);
    int64_t left = high - low;
    if (!carry.empty()) {  // a column begun in the window before
      const int64_t taken = std::min(left, column_bytes - static_cast<int64_t>(carry.size()));
      carry.insert(carry.end(), data, data + taken);
      data += taken;
      left -= taken;
      if (static_cast<int64_t>(carry.size()) < column_bytes) return true;
      sink.convert(carry.data(), 1);
      carry.clear();
    }
    const int64_t columns = left / column_bytes;
    if (columns > 0) convert_on_threads(sink, data, columns);
    carry.assign(data + columns * column_bytes, data + left);
    return true;
  };
  const bool whole = chunked_zlib::inflate_pieces_in_windows(compressed, s.compressed_bytes, s.inflated_bytes,
                                                             threads_of_this_thread(), kWindowBytes, consume);
  std::free(compressed);
  if (whole && sink.columns_left() == 0) return true;
  sink.next_column = before.next_column;
  sink.truncation = before.truncation;
  return false;
}

// The cube of the real part read by read_samples_in_windows into a new
// block, or nullptr.
template <typename T, typename Out>
void* cube_in_windows(const ElementStream& s, const Mat5Tag& real_part, DirectRead& read) {
  if (real_part.small) return nullptr;
  read.cube = zalloc_array<Out>(read.rows * read.cols * read.bands);
  if (read.cube == nullptr) return nullptr;
  ColumnSink<T, Out> sink{read, s.big_endian != host_is_big_endian(), 0, Truncation{}};
  if (read_samples_in_windows(s, real_part, sink)) {
    read.truncation = sink.truncation;
    return read.cube;
  }
  std::free(read.cube);
  read.cube = nullptr;
  return nullptr;
}

// Reads the samples of type T in the real part that `real_part` leads into
// a new cube of Out samples.
template <typename T, typename Out>
ElementCheck read_samples_into(ElementStream& s, const Mat5Tag& real_part, DirectRead& read) {
  if (cube_in_windows<T, Out>(s, real_part, read) != nullptr) return ElementCheck::kSound;
  if constexpr (sizeof(T) == 8) {
    ColumnSink<T> sink{read, s.big_endian != host_is_big_endian(), 0, Truncation{}};
    read.cube = cube_inflated_at_once<T>(s, real_part, sink);
    if (read.cube != nullptr) {
      read.truncation = sink.truncation;
      return ElementCheck::kSound;
    }
  }
  const int64_t column_bytes = read.rows * static_cast<int64_t>(sizeof(T));
  const int64_t capacity = std::max(kScratchBytes, column_bytes) + kSkipChunkBytes;
  unsigned char* buffer = real_part.small ? nullptr : zalloc_array<unsigned char>(capacity);
  read.cube = zalloc_array<Out>(read.rows * read.cols * read.bands);
  if (read.cube == nullptr || (buffer == nullptr && !real_part.small)) {
    std::free(buffer);
    std::free(read.cube);
    read.cube = nullptr;
    return ElementCheck::kLeftToMatio;
  }
  ColumnSink<T, Out> sink{read, s.big_endian != host_is_big_endian(), 0, Truncation{}};
  bool complete = true;
  bool checked_to_the_end = false;
  if (real_part.small) {  // all of them, four bytes at most, lie in the tag
    sink.convert(real_part.raw + 4, read.cols * read.bands);
  } else if (sizeof(T) != 8 && read_samples_at_once(s, real_part, sink)) {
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

// Samples of an 8- or 16-bit integer class, stored in its own type, stay in
// it where the caller allows; all others become 32-bit samples.
template <typename T>
ElementCheck read_samples_as(ElementStream& s, const Mat5Tag& real_part, DirectRead& read) {
  if constexpr (std::is_integral_v<T> && sizeof(T) <= 2) {
    if (read.own_type_allowed && real_part.type == stored_type_of_class(read.array_class)) {
      const ElementCheck check = read_samples_into<T, T>(s, real_part, read);
      if (read.cube != nullptr) read.type = sample_type_of<T>();
      return check;
    }
  }
  read.type = CubeSampleType::kInt32;
  return read_samples_into<T, int32_t>(s, real_part, read);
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
