#include "readmat_libmatio.h"

#include <fcntl.h>
#include <matio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <type_traits>

#include "failure.h"
#include "output_file.h"

namespace {

// ---------------------------------------------------------------------------
// matio's reports

// matio reports some damage only through its logger and still returns a
// result (a zlib stream that fails to inflate reads as zeros; an HDF5 file
// cut short opens as a file without variables). Its reports are kept off the
// terminal, where the user gets this module's one message instead, and the
// levels seen are remembered so that such a result is refused.
int matio_levels_seen = 0;

void remember_matio_report(int level, char* /*message*/) { matio_levels_seen |= level; }

void listen_to_matio() {
  Mat_LogInitFunc("readmat_libmatio", remember_matio_report);
  matio_levels_seen = 0;
}

constexpr int kMatioFailure = MATIO_LOG_LEVEL_ERROR | MATIO_LOG_LEVEL_CRITICAL;
constexpr int kMatioTrouble = kMatioFailure | MATIO_LOG_LEVEL_WARNING;

// ---------------------------------------------------------------------------
// Checks on the file and on the first variable, made before anything large
// is allocated

// Deflate cannot compress more than about 1032:1 and no MAT element takes
// less than one byte, so a file holds at most this many samples per byte.
constexpr int64_t kMaxSamplesPerFileByte = 1032;

// Only a regular file with some content can be a MAT file; matio would take
// an empty file or a directory for a version-4 file without variables.
bool regular_file_size(const char* path, int64_t& size) {
  struct stat info;
  if (stat(path, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) return false;
  size = static_cast<int64_t>(info.st_size);
  return true;
}

uint32_t read_word(const unsigned char* bytes, bool big_endian) {
  if (big_endian) {
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
  }
  return static_cast<uint32_t>(bytes[3]) << 24 | static_cast<uint32_t>(bytes[2]) << 16 |
         static_cast<uint32_t>(bytes[1]) << 8 | bytes[0];
}

// A version-5 file is a 128-byte header followed by data elements, the first
// variable first, each led by an 8-byte tag: type and byte count. Sets `end`
// to the offset where the first element ends; false when the file is too
// short to hold its tag.
constexpr int64_t kMat5HeaderBytes = 128;
constexpr int64_t kMat5TagBytes = 8;

bool first_element_end(const char* path, int64_t& end) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  unsigned char bytes[2 + kMat5TagBytes];  // the endian indicator, then the tag
  const bool read = std::fseek(file, kMat5HeaderBytes - 2, SEEK_SET) == 0 &&
                    std::fread(bytes, 1, sizeof bytes, file) == sizeof bytes;
  std::fclose(file);
  if (!read) return false;
  // The writer stored 'M' 'I' as a 16-bit value: "IM" little-endian, "MI" big-endian.
  const bool big_endian = bytes[0] == 'M' && bytes[1] == 'I';
  const uint32_t type_word = read_word(bytes + 2, big_endian);
  // A small element keeps its data inside the tag.
  const int64_t element_bytes = (type_word >> 16) != 0 ? 0 : read_word(bytes + 6, big_endian);
  end = kMat5HeaderBytes + kMat5TagBytes + element_bytes;
  return true;
}

// matio reads an element cut short without complaint (the missing part reads
// as zeros or garbage), so the first element must end within the file.
bool first_element_fits(const char* path, int64_t file_size) {
  if (file_size == kMat5HeaderBytes) return true;  // a header alone: no variable
  int64_t end = 0;
  return first_element_end(path, end) && end <= file_size;
}

// ---------------------------------------------------------------------------
// Conversion of the elements to 32-bit samples

// Truncation toward zero; NaN becomes 0 and values beyond the 32-bit range,
// infinities included, saturate, so that no conversion is undefined.
int32_t sample_from_double(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483648.0) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483649.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

template <typename T>
int32_t to_sample(T value) {
  constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  if constexpr (std::is_floating_point_v<T>) {
    return sample_from_double(static_cast<double>(value));
  } else if constexpr (std::is_signed_v<T>) {
    const int64_t wide = value;
    return static_cast<int32_t>(wide < kMin ? kMin : wide > kMax ? kMax : wide);
  } else {
    const uint64_t wide = value;
    return static_cast<int32_t>(wide > static_cast<uint64_t>(kMax) ? kMax : static_cast<int64_t>(wide));
  }
}

// What the truncation did to a cube, for the warning about fractional data.
struct Truncation {
  bool fraction_lost = false;   // some non-zero value became 0
  bool nonzero_sample = false;  // some sample is not 0
};

template <typename T>
int32_t truncated_sample(T value, Truncation& truncation) {
  const int32_t sample = to_sample(value);
  if (sample != 0) {
    truncation.nonzero_sample = true;
  } else if constexpr (std::is_floating_point_v<T>) {
    if (value != 0 && !std::isnan(value)) truncation.fraction_lost = true;
  }
  return sample;
}

#if defined(VELKARO_STRAIGHTFORWARD)

// Column-major MAT elements of the current V x H x B into a BV cube.
template <typename T>
Truncation fill_cube(const void* data, int32_t* cube) {
  const T* elements = static_cast<const T*>(data);
  const int64_t rows = V;
  const int64_t cols = H;
  const int64_t bands = B;
  Truncation truncation;
  for (int64_t b = 0; b < bands; ++b) {
    for (int64_t r = 0; r < rows; ++r) {
      for (int64_t c = 0; c < cols; ++c) {
        cube[b * rows * cols + r * cols + c] = truncated_sample(elements[r + c * rows + b * rows * cols], truncation);
      }
    }
  }
  return truncation;
}

#else

template <typename Word>
Word byte_swapped(Word word) {
  if constexpr (sizeof(Word) == 2) return __builtin_bswap16(word);
  if constexpr (sizeof(Word) == 4) return __builtin_bswap32(word);
  if constexpr (sizeof(Word) == 8) return __builtin_bswap64(word);
  return word;
}

template <size_t kBytes> struct UnsignedOfSize;
template <> struct UnsignedOfSize<1> { using type = uint8_t; };
template <> struct UnsignedOfSize<2> { using type = uint16_t; };
template <> struct UnsignedOfSize<4> { using type = uint32_t; };
template <> struct UnsignedOfSize<8> { using type = uint64_t; };

// An element of type T stored at `bytes` in the host's byte order, or with
// kSwap in the opposite one.
template <typename T, bool kSwap>
T load_element(const unsigned char* bytes) {
  typename UnsignedOfSize<sizeof(T)>::type word;
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (kSwap) word = byte_swapped(word);
  T value;
  std::memcpy(&value, &word, sizeof value);
  return value;
}

// The transposition goes through the columns this many at a time: each
// pass down the rows reads that many columns side by side, each cache line
// read serving several rows, where one column at a time would touch a new
// cache line of the cube for every sample. Columns of a power-of-two height
// lie a multiple of 4 KiB apart and share one set of an 8-way L1 cache, so
// more than 8 of them evict each other.
constexpr int64_t kStripColumns = 8;

// `width` columns of `rows` elements of type T, one after the other from
// `columns`, into the rows of a BV band: row r of column j goes to
// band[r * cols + j].
template <typename T, bool kSwap>
void columns_into_rows(const unsigned char* columns, int64_t rows, int64_t width, int32_t* band, int64_t cols,
                       Truncation& truncation) {
  Truncation seen = truncation;
  for (int64_t first = 0; first < width; first += kStripColumns) {
    const int64_t strip = std::min(kStripColumns, width - first);
    const unsigned char* strip_start = columns + first * rows * static_cast<int64_t>(sizeof(T));
    for (int64_t r = 0; r < rows; ++r) {
      int32_t* out = band + r * cols + first;
      for (int64_t j = 0; j < strip; ++j) {
        out[j] = truncated_sample(load_element<T, kSwap>(strip_start + (j * rows + r) * sizeof(T)), seen);
      }
    }
  }
  truncation = seen;
}

template <typename T>
void columns_into_rows(const unsigned char* columns, bool swap, int64_t rows, int64_t width, int32_t* band,
                       int64_t cols, Truncation& truncation) {
  if (swap) {
    columns_into_rows<T, true>(columns, rows, width, band, cols, truncation);
  } else {
    columns_into_rows<T, false>(columns, rows, width, band, cols, truncation);
  }
}

// Column-major MAT elements of the current V x H x B into a BV cube.
template <typename T>
Truncation fill_cube(const void* data, int32_t* cube) {
  const unsigned char* elements = static_cast<const unsigned char*>(data);
  const int64_t rows = V;
  const int64_t cols = H;
  const int64_t bands = B;
  Truncation truncation;
  for (int64_t b = 0; b < bands; ++b) {
    columns_into_rows<T, false>(elements + b * rows * cols * static_cast<int64_t>(sizeof(T)), rows, cols,
                                cube + b * rows * cols, cols, truncation);
  }
  return truncation;
}

#endif

// ---------------------------------------------------------------------------
// The first variable's element, walked before matio reads it

// matio trusts the sub-elements of a version-5 variable. It allocates what
// a dimensions element announces (gigabytes for a tag of a few bytes),
// follows the nested elements of cells and structures, leaves samples of a
// type it does not know as whatever the allocator returned, and reads a
// compressed stream that ends before the samples do (a complete zlib stream
// of a matrix cut short) as zeros. The element is therefore walked here
// first, twice: before matio reads the header (array flags, dimensions and
// name must lie inside the matrix, and the class must be numeric), and
// before it reads the data (the real part must be of a numeric type and hold
// every sample inside the matrix). The second walk of a compressed element
// can read the samples into the cube on its way (see DirectRead); where it
// does not, it says so, and matio reads them.
enum class ElementCheck { kSound, kTruncated, kDamaged, kNotNumeric, kLeftToMatio };

constexpr uint32_t kMiMatrix = 14;
constexpr uint32_t kMiCompressed = 15;

// Calls f with a value of the C++ type that stores the numeric version-5
// data type `type` (matio's MAT_T_ codes are the same numbers); false, with
// no call, for any other type.
template <typename F>
bool with_numeric_type(uint32_t type, F&& f) {
  switch (type) {
    case MAT_T_INT8:
      f(int8_t{});
      return true;
    case MAT_T_UINT8:
      f(uint8_t{});
      return true;
    case MAT_T_INT16:
      f(int16_t{});
      return true;
    case MAT_T_UINT16:
      f(uint16_t{});
      return true;
    case MAT_T_INT32:
      f(int32_t{});
      return true;
    case MAT_T_UINT32:
      f(uint32_t{});
      return true;
    case MAT_T_SINGLE:
      f(float{});
      return true;
    case MAT_T_DOUBLE:
      f(double{});
      return true;
    case MAT_T_INT64:
      f(int64_t{});
      return true;
    case MAT_T_UINT64:
      f(uint64_t{});
      return true;
    default:
      return false;
  }
}

// Bytes per element of the numeric data types; 0 for any other.
int64_t mat5_element_size(uint32_t type) {
  int64_t size = 0;
  with_numeric_type(type, [&](auto element) { size = sizeof element; });
  return size;
}

// The array classes from double (6) to uint64 (15); logical arrays are uint8.
bool numeric_class(uint32_t flags_word) {
  const uint32_t array_class = flags_word & 0xff;
  return array_class >= 6 && array_class <= 15;
}

// The first element's content in order, straight from the file or inflated
// from its compressed element.
struct ElementStream {
  FILE* file = nullptr;
  bool big_endian = false;
  bool inflating = false;
  z_stream zlib{};
  int64_t compressed_left = 0;  // bytes of the compressed element not yet given to zlib
  bool stream_ended = false;
  bool damaged = false;  // zlib found the stream invalid
  unsigned char input[1 << 14];
};

bool stream_read(ElementStream& s, unsigned char* out, size_t count) {
  if (!s.inflating) return std::fread(out, 1, count, s.file) == count;
  s.zlib.next_out = out;
  s.zlib.avail_out = static_cast<uInt>(count);
  while (s.zlib.avail_out > 0) {
    if (s.stream_ended) return false;
    if (s.zlib.avail_in == 0) {
      const size_t chunk = static_cast<size_t>(std::min<int64_t>(s.compressed_left, sizeof s.input));
      if (chunk == 0 || std::fread(s.input, 1, chunk, s.file) != chunk) return false;
      s.compressed_left -= static_cast<int64_t>(chunk);
      s.zlib.next_in = s.input;
      s.zlib.avail_in = static_cast<uInt>(chunk);
    }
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

// Passes over `count` bytes. Only an inflated stream needs them to be
// present: the file itself was checked to hold its first element.
constexpr int64_t kSkipChunkBytes = 1 << 14;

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

struct Mat5Tag {
  uint32_t type = 0;
  int64_t bytes = 0;      // of its data
  int64_t footprint = 0;  // of the whole sub-element: tag, data and padding
  bool small = false;     // the data lies inside the tag
  unsigned char raw[kMat5TagBytes] = {};
};

bool read_tag(ElementStream& s, Mat5Tag& tag) {
  if (!stream_read(s, tag.raw, sizeof tag.raw)) return false;
  const uint32_t type_word = read_word(tag.raw, s.big_endian);
  tag.small = (type_word >> 16) != 0;
  tag.type = tag.small ? type_word & 0xffff : type_word;
  tag.bytes = tag.small ? type_word >> 16 : read_word(tag.raw + 4, s.big_endian);
  tag.footprint = tag.small ? kMat5TagBytes : kMat5TagBytes + ((tag.bytes + 7) & ~int64_t{7});
  return true;
}

ElementCheck stream_failure(const ElementStream& s) {
  return s.damaged ? ElementCheck::kDamaged : ElementCheck::kTruncated;
}

// The three sub-elements that lead every matrix, as the format has them and
// matio reads them: the array flags, two words of miUINT32 (matio reads them
// at a fixed place, whatever their tag says); the dimensions, at least two
// words of miINT32; the name, bytes of miINT8.
constexpr uint32_t kMiInt8 = 1;
constexpr uint32_t kMiInt32 = 5;
constexpr uint32_t kMiUInt32 = 6;

bool header_part_well_formed(int part, const Mat5Tag& tag) {
  switch (part) {
    case 0:
      return !tag.small && tag.type == kMiUInt32 && tag.bytes == 8;
    case 1:
      return !tag.small && tag.type == kMiInt32 && tag.bytes >= 8 && tag.bytes % 4 == 0;
    default:
      return tag.type == kMiInt8;
  }
}

// ---------------------------------------------------------------------------
// The samples of a compressed first variable, read during the walk

#if !defined(VELKARO_STRAIGHTFORWARD)

// The walk of a compressed element inflates every sample to check that it is
// there; it may as well convert them, saving matio a second inflation of the
// whole stream. It does so only where the cube provably comes out as matio's
// would: matio first converts the stored type to the type of the class, and
// for the double class that conversion changes no sample (every integer that
// a double cannot hold exactly lies beyond the 32-bit range and saturates
// either way; single values widen exactly); for any other class only the
// class's own type is taken.
struct DirectRead {
  int64_t rows = 0;
  int64_t cols = 0;
  int64_t bands = 0;
  matio_classes array_class = MAT_C_EMPTY;  // as matio read it from the header
  int32_t* cube = nullptr;                  // set once every sample is read
  Truncation truncation;
};

// The version-5 data type of each numeric class, from double (6) to uint64 (15).
uint32_t stored_type_of_class(matio_classes array_class) {
  static const uint32_t kTypes[] = {9, 7, 1, 2, 3, 4, 5, 6, 12, 13};
  const int index = static_cast<int>(array_class) - MAT_C_DOUBLE;
  return index >= 0 && index < 10 ? kTypes[index] : 0;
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
      columns_into_rows<T>(columns, swap, read.rows, width, read.cube + band * read.rows * read.cols + first, read.cols,
                           truncation);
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
// a new cube. Where memory runs out, or the stream is damaged after the
// samples, matio's reading gives its own verdict.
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

ElementCheck read_samples_where_exact(ElementStream& s, const Mat5Tag& real_part, DirectRead& read) {
  if (!s.inflating || !read_gives_matio_cube(read.array_class, real_part)) return ElementCheck::kLeftToMatio;
  ElementCheck result = ElementCheck::kLeftToMatio;
  with_numeric_type(real_part.type, [&](auto element) {
    result = read_samples_as<decltype(element)>(s, real_part, read);
  });
  return result;
}

#else

struct DirectRead {};

ElementCheck read_samples_where_exact(ElementStream&, const Mat5Tag&, DirectRead&) {
  return ElementCheck::kLeftToMatio;
}

#endif

// Walks the content of a matrix element of `matrix_bytes` bytes: the array
// flags, dimensions and name; then, unless `count` is negative, the real
// part, which must hold `count` samples. With `direct`, an inflated real
// part is read into a new cube rather than passed over, where that gives
// matio's cube; otherwise the walk ends, once the real part's tag is
// checked, with kLeftToMatio.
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
      if (!numeric_class(read_word(flags, s.big_endian))) return ElementCheck::kNotNumeric;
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
  if (used + kMat5TagBytes + (tag.small ? 0 : tag.bytes) > matrix_bytes) return ElementCheck::kDamaged;
  if (direct != nullptr) return read_samples_where_exact(s, tag, *direct);
  if (s.inflating && !tag.small && !stream_skip(s, tag.bytes)) return stream_failure(s);
  return ElementCheck::kSound;
}

// The element at the start of the data of a version-5 file: a matrix, or a
// compressed element holding one. `count` and `direct` as for
// check_matrix_content.
ElementCheck check_first_element(const char* path, int64_t count, DirectRead* direct = nullptr) {
  ElementStream s;
  s.file = std::fopen(path, "rb");
  if (s.file == nullptr) return ElementCheck::kDamaged;
  unsigned char marks[2];
  ElementCheck result = ElementCheck::kTruncated;
  Mat5Tag element;
  if (std::fseek(s.file, kMat5HeaderBytes - 2, SEEK_SET) == 0 && std::fread(marks, 1, 2, s.file) == 2) {
    s.big_endian = marks[0] == 'M' && marks[1] == 'I';
    if (!read_tag(s, element)) {
      result = ElementCheck::kTruncated;
    } else if (element.type == kMiMatrix && !element.small) {
      result = check_matrix_content(s, element.bytes, count, direct);
    } else if (element.type == kMiCompressed && !element.small) {
      s.inflating = inflateInit(&s.zlib) == Z_OK;
      s.compressed_left = element.bytes;
      Mat5Tag matrix;
      if (!s.inflating) {
        result = ElementCheck::kDamaged;
      } else if (!read_tag(s, matrix)) {
        result = stream_failure(s);
      } else {
        result = matrix.type == kMiMatrix && !matrix.small ? check_matrix_content(s, matrix.bytes, count, direct)
                                                           : ElementCheck::kDamaged;
      }
      if (s.inflating) inflateEnd(&s.zlib);
    } else {
      result = ElementCheck::kDamaged;
    }
  }
  std::fclose(s.file);
  return result;
}

// ---------------------------------------------------------------------------
// Version-4 files

// The version that bytes 124 to 127 of a header announce (0x0100 for
// version 5, 0x0200 for 7.3, followed by "IM" or "MI"), or 0 without these
// marks, when matio takes the file for a version-4 file, whatever it holds.
unsigned header_version(const char* path) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return 0;
  unsigned char marks[4];
  const bool read = std::fseek(file, kMat5HeaderBytes - 4, SEEK_SET) == 0 && std::fread(marks, 1, 4, file) == 4;
  std::fclose(file);
  if (!read) return 0;
  const bool little = marks[2] == 'I' && marks[3] == 'M';
  const bool big = marks[2] == 'M' && marks[3] == 'I';
  const unsigned version = little ? (marks[1] << 8 | marks[0]) : (marks[0] << 8 | marks[1]);
  return (little || big) && (version == 0x0100 || version == 0x0200) ? version : 0;
}

// A version-4 variable starts with five 32-bit words (type MOPT, rows,
// columns, imaginary flag, name length), then the name and the data. matio
// allocates the name length it reads before it knows whether the file
// holds that many bytes; a name running past the end of the file is refused
// here first, as matio itself would once it failed to read it. The byte
// order follows from the type word, which is at most 4052 when read in the
// right one (M = 0 little-endian, 1 big-endian).
bool v4_name_fits(const char* path, int64_t file_size) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  unsigned char header[20];
  const bool read = std::fread(header, 1, sizeof header, file) == sizeof header;
  std::fclose(file);
  if (!read) return true;  // too short to be taken for a variable
  auto word = [&](int index, bool big_endian) {
    return static_cast<int32_t>(read_word(header + 4 * index, big_endian));
  };
  int32_t type = word(0, false);
  if (type < 0 || type > 4052) {
    type = word(0, true);
    if (type < 0 || type > 4052) return true;  // not a variable header: matio refuses the file itself
  }
  if (type / 1000 > 1) return true;
  const bool big_endian = type / 1000 == 1;
  const int64_t name_length = word(4, big_endian);
  return name_length >= 0 && name_length <= file_size - static_cast<int64_t>(sizeof header);
}

bool has_zero_dimension(const matvar_t* var) {
  for (int i = 0; i < var->rank; ++i) {
    if (var->dims[i] == 0) return true;
  }
  return false;
}

// Every real numeric class is read, logical included (matio gives it the
// class uint8).
bool is_real_numeric(const matvar_t* var) {
  return var->class_type >= MAT_C_DOUBLE && var->class_type <= MAT_C_UINT64 && !var->isComplex;
}

// The number of samples, or -1 when a dimension exceeds the 32-bit range of
// H, V and B or the product overflows.
int64_t checked_sample_count(const matvar_t* var) {
  int64_t count = 1;
  for (int i = 0; i < var->rank; ++i) {
    if (var->dims[i] > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return -1;
    if (__builtin_mul_overflow(count, static_cast<int64_t>(var->dims[i]), &count)) return -1;
  }
  return count;
}

// The variable read in full must be the one whose header was checked, with
// all of its numeric data present.
bool read_matches_info(const matvar_t* var, const matvar_t* info, int64_t count) {
  if (var->data == nullptr || var->isComplex || var->rank != info->rank) return false;
  for (int i = 0; i < var->rank; ++i) {
    if (var->dims[i] != info->dims[i]) return false;
  }
  const size_t element_size = static_cast<size_t>(mat5_element_size(var->data_type));
  return element_size != 0 && static_cast<size_t>(var->data_size) == element_size &&
         var->nbytes / element_size >= static_cast<size_t>(count);
}

// Why the first variable, as its header describes it, cannot be read, or
// nullptr when it can; `count` receives its number of samples.
const char* header_refusal(const matvar_t* info, int64_t file_size, int64_t* count) {
  if (info->rank != 2 && info->rank != 3) return "El número de dimensiones debe ser 2 o 3.";
  if (has_zero_dimension(info)) return "No se encuentran datos dentro del fichero indicado.";
  if (!is_real_numeric(info)) {
    return "The first variable of the MAT file must hold real numbers "
           "(complex, sparse, character, cell and struct variables are not read).";
  }
  *count = checked_sample_count(info);
  if (*count < 0) return "The cube in the MAT file is too large.";
  if (*count / kMaxSamplesPerFileByte > file_size) {
    return "The MAT file is truncated: its first variable announces more data than the file holds.";
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Version 7.3 files

// The HDF5 library that reads version 7.3 files trusts their inner
// structure: a damaged file can make it read through a null pointer and
// end the program with a signal. The whole read is therefore tried first in
// a child process, which prints nothing and only ends; when it does not end
// normally the file is refused, and otherwise the same read, now known to
// be survivable, is made here. The child leaves by _exit, so that no exit
// handler of this process runs twice.
bool mat73_read_survives(const char* path, int64_t file_size) {
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = fork();
  if (child < 0) return true;  // no child to try it in: read it directly
  if (child == 0) {
    // Whatever a crash in the library would print (a sanitizer's report)
    // stays off the user's terminal: the refusal below says it.
    const int null_device = open("/dev/null", O_WRONLY);
    if (null_device >= 0) {
      dup2(null_device, STDOUT_FILENO);
      dup2(null_device, STDERR_FILENO);
    }
    if (mat_t* mat = Mat_Open(path, MAT_ACC_RDONLY)) {
      if (matvar_t* info = Mat_VarReadNextInfo(mat)) {
        int64_t count = 0;
        if (info->name != nullptr && header_refusal(info, file_size, &count) == nullptr) {
          Mat_VarFree(Mat_VarRead(mat, info->name));
        }
        Mat_VarFree(info);
      }
      Mat_Close(mat);
    }
    _exit(0);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return true;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The data type is numeric: read_matches_info checked it.
Truncation convert_variable(const matvar_t* var, int32_t* cube) {
  Truncation truncation;
  with_numeric_type(var->data_type, [&](auto element) { truncation = fill_cube<decltype(element)>(var->data, cube); });
  return truncation;
}

// ---------------------------------------------------------------------------
// Import

struct Import {
  mat_t* mat = nullptr;
  matvar_t* info = nullptr;  // the first variable's header
  matvar_t* var = nullptr;   // the same variable read in full
};

void release(Import& in) {
  if (in.var != nullptr) Mat_VarFree(in.var);
  if (in.info != nullptr) Mat_VarFree(in.info);
  if (in.mat != nullptr) Mat_Close(in.mat);
  in = Import{};
}

[[noreturn]] void abandon_import(Import& in, const char* message) {
  release(in);
  fail_stdout(kStatusFailure, "%s\n", message);
}

// Ends the import unless the walk found the first element sound (or left
// its samples to matio).
void refuse_unsound(Import& in, ElementCheck check) {
  switch (check) {
    case ElementCheck::kSound:
    case ElementCheck::kLeftToMatio:
      return;
    case ElementCheck::kTruncated:
      abandon_import(in, "The MAT file is truncated: its first variable announces more data than the file holds.");
    case ElementCheck::kDamaged:
      abandon_import(in, "Error reading the data of the MAT file.");
    case ElementCheck::kNotNumeric:
      abandon_import(in,
                     "The first variable of the MAT file must hold real numbers "
                     "(complex, sparse, character, cell and struct variables are not read).");
  }
}

// Opens the file and reads the first variable's header into `in`, refusing
// everything that the header shows to be unreadable; returns the number of
// samples.
int64_t open_first_variable(Import& in, const char* path) {
  int64_t file_size = 0;
  if (!regular_file_size(path, file_size)) abandon_import(in, "Error opening MAT file. Maybe the format is wrong.");
  const unsigned version = header_version(path);
  if (version == 0 && !v4_name_fits(path, file_size)) {
    abandon_import(in, "Error opening MAT file. Maybe the format is wrong.");
  }
  if (version == 0x0200 && !mat73_read_survives(path, file_size)) {
    abandon_import(in, "Error reading the data of the MAT file.");
  }
  in.mat = Mat_Open(path, MAT_ACC_RDONLY);
  if (in.mat == nullptr || (matio_levels_seen & kMatioFailure) != 0) {
    abandon_import(in, "Error opening MAT file. Maybe the format is wrong.");
  }
  if (Mat_GetVersion(in.mat) == MAT_FT_MAT5 && !first_element_fits(path, file_size)) {
    abandon_import(in, "The MAT file is truncated: its first variable announces more data than the file holds.");
  }

  // Only a header: no variable, which matio reports below.
  if (Mat_GetVersion(in.mat) == MAT_FT_MAT5 && file_size > kMat5HeaderBytes) {
    refuse_unsound(in, check_first_element(path, -1));
  }

  matio_levels_seen = 0;
  in.info = Mat_VarReadNextInfo(in.mat);
  if (in.info == nullptr && (matio_levels_seen & kMatioFailure) != 0) {
    abandon_import(in, "Error reading the data of the MAT file.");
  }
  if (in.info == nullptr) abandon_import(in, "No se encuentran datos dentro del fichero indicado.");
  int64_t count = 0;
  if (const char* refusal = header_refusal(in.info, file_size, &count)) abandon_import(in, refusal);
  return count;
}

void set_dimensions(const matvar_t* info) {
  V = static_cast<int32_t>(info->dims[0]);
  H = static_cast<int32_t>(info->dims[1]);
  B = info->rank == 3 ? static_cast<int32_t>(info->dims[2]) : 1;
}

// The samples of the variable whose header `in` holds, read by matio.
int32_t* read_through_matio(Import& in, const char* path, int64_t count, Truncation& truncation) {
  if (Mat_GetVersion(in.mat) == MAT_FT_MAT5) refuse_unsound(in, check_first_element(path, count));
  set_dimensions(in.info);

  matio_levels_seen = 0;
  if (in.info->name != nullptr) in.var = Mat_VarRead(in.mat, in.info->name);
  if (in.var == nullptr || (matio_levels_seen & kMatioTrouble) != 0 || !read_matches_info(in.var, in.info, count)) {
    abandon_import(in, "Error reading the data of the MAT file.");
  }
  int32_t* cube = zalloc_array<int32_t>(count);
  if (cube == nullptr) abandon_import(in, "Not enough memory to hold the cube of the MAT file.");
  truncation = convert_variable(in.var, cube);
  return cube;
}

#if !defined(VELKARO_STRAIGHTFORWARD)

// The samples read by the walk of a compressed version-5 element, or
// nullptr when the walk left them to matio.
int32_t* read_in_walk(Import& in, const char* path, int64_t count, Truncation& truncation) {
  // matio cannot read a variable without a name; its refusal stays its own.
  if (Mat_GetVersion(in.mat) != MAT_FT_MAT5 || in.info->name == nullptr) return nullptr;
  DirectRead direct;
  direct.rows = static_cast<int64_t>(in.info->dims[0]);
  direct.cols = static_cast<int64_t>(in.info->dims[1]);
  direct.bands = in.info->rank == 3 ? static_cast<int64_t>(in.info->dims[2]) : 1;
  direct.array_class = in.info->class_type;
  refuse_unsound(in, check_first_element(path, count, &direct));
  if (direct.cube == nullptr) return nullptr;
  set_dimensions(in.info);
  truncation = direct.truncation;
  return direct.cube;
}

#endif

enum class ReadPath { kThroughMatio, kDirectWherePossible };

// velkaro reads each input more than once; the warning is given once.
bool first_warning_about(const char* path) {
  static std::set<std::string> warned;
  return warned.insert(path).second;
}

int32_t* import_mat_file(const char* path, ReadPath read_path) {
  listen_to_matio();
  Import in;
  const int64_t count = open_first_variable(in, path);
  Truncation truncation;
  int32_t* cube = nullptr;
#if !defined(VELKARO_STRAIGHTFORWARD)
  if (read_path == ReadPath::kDirectWherePossible) cube = read_in_walk(in, path, count, truncation);
#else
  (void)read_path;
#endif
  if (cube == nullptr) cube = read_through_matio(in, path, count, truncation);
  release(in);

  // Reflectances stored as fractions in [0, 1] truncate to an all-zero cube;
  // the samples stay as they are, but the user is told why.
  if (truncation.fraction_lost && !truncation.nonzero_sample && first_warning_about(path)) {
    std::fflush(stdout);
    std::fprintf(stderr,
                 "Warning: every sample of %s truncated to 0 (its values lie between -1 and 1); "
                 "scale the data to integers first, e.g. multiply it by 10000.\n",
                 path);
  }
  return cube;
}

// ---------------------------------------------------------------------------
// Export

struct Export {
  std::string temp_path;          // the file being written, renamed onto the path when complete
  mat_t* mat = nullptr;
  double* values = nullptr;       // the column-major doubles handed to matio
  int32_t* window_cut = nullptr;  // the window as a BV cube of its own
};

[[noreturn]] void abandon_export(Export& out, const char* message) {
  std::free(out.values);
  std::free(out.window_cut);
  if (out.mat != nullptr) Mat_Close(out.mat);
  discard_output(out.temp_path);
  fail_stdout(kStatusFailure, "%s\n", message);
}

// The file is created under a fresh temporary name beside its final one, so
// that a link planted at the name is never followed and a failed export
// leaves nothing behind.
void create_mat_file(Export& out, const char* path) {
  listen_to_matio();
  if (!reserve_output(path, out.temp_path)) fail_stdout(kStatusFailure, "Error creating MAT file.\n");
  out.mat = Mat_CreateVer(out.temp_path.c_str(), nullptr, MAT_FT_MAT5);
  if (out.mat == nullptr) abandon_export(out, "Error creating MAT file.");
}

// rows x cols x bands, or -1 (which no allocation accepts) when a size is
// negative or the product overflows.
int64_t sample_count(int64_t rows, int64_t cols, int64_t bands) {
  if (rows < 0 || cols < 0 || bands < 0) return -1;
  int64_t count = 0;
  if (__builtin_mul_overflow(rows, cols, &count) || __builtin_mul_overflow(count, bands, &count)) return -1;
  return count;
}

void allocate_values(Export& out, int64_t count) {
  out.values = zalloc_array<double>(count);
  if (out.values == nullptr) abandon_export(out, "No se ha podido reservar memoria para almacenar los datos.");
}

// A BV cube into column-major doubles: every int32 is exact as a double.
#if defined(VELKARO_STRAIGHTFORWARD)
void to_column_major(const int32_t* cube, int64_t rows, int64_t cols, int64_t bands, double* values) {
  for (int64_t b = 0; b < bands; ++b) {
    for (int64_t r = 0; r < rows; ++r) {
      for (int64_t c = 0; c < cols; ++c) {
        values[r + c * rows + b * rows * cols] = static_cast<double>(cube[b * rows * cols + r * cols + c]);
      }
    }
  }
}
#else
// A strip of columns at a time, as in columns_into_rows: each row of the
// strip is read in one piece and every column of it is written on.
void to_column_major(const int32_t* cube, int64_t rows, int64_t cols, int64_t bands, double* values) {
  for (int64_t b = 0; b < bands; ++b) {
    const int32_t* band = cube + b * rows * cols;
    double* columns = values + b * rows * cols;
    for (int64_t first = 0; first < cols; first += kStripColumns) {
      const int64_t strip = std::min(kStripColumns, cols - first);
      for (int64_t r = 0; r < rows; ++r) {
        const int32_t* in = band + r * cols + first;
        for (int64_t j = 0; j < strip; ++j) columns[(first + j) * rows + r] = static_cast<double>(in[j]);
      }
    }
  }
}
#endif

// matio reports success even when the disk fills up under it (its writes go
// unchecked), so the closed file is checked: a complete one ends exactly
// where the tag of its one element says.
bool written_file_is_complete(const std::string& path) {
  int64_t size = 0;
  int64_t end = 0;
  return regular_file_size(path.c_str(), size) && size > kMat5HeaderBytes + kMat5TagBytes &&
         first_element_end(path.c_str(), end) && end == size;
}

// Writes out.values as "Quendarix", closes the file and puts it in place.
// matio refuses to write a variable that a version-5 file cannot hold (4 GiB
// or more); such a failure is reported rather than left as a file without
// the variable.
void write_quendarix(Export& out, const char* path, int64_t rows, int64_t cols, int64_t bands) {
  size_t dims[3] = {static_cast<size_t>(rows), static_cast<size_t>(cols), static_cast<size_t>(bands)};
  // matio writes from the values as they are, without a copy of its own;
  // they stay ours to free.
  matvar_t* var = Mat_VarCreate("Quendarix", MAT_C_DOUBLE, MAT_T_DOUBLE, 3, dims, out.values, MAT_F_DONT_COPY_DATA);
  if (var == nullptr) abandon_export(out, "Error creating variable Quendarix in MAT file.");
  const int written = Mat_VarWrite(out.mat, var, MAT_COMPRESSION_ZLIB);
  Mat_VarFree(var);
  std::free(out.values);
  out.values = nullptr;
  std::free(out.window_cut);
  out.window_cut = nullptr;
  if (written != 0) abandon_export(out, "Error writing variable Quendarix in MAT file.");
  const int closed = Mat_Close(out.mat);
  out.mat = nullptr;
  if (closed != 0 || !written_file_is_complete(out.temp_path)) {
    abandon_export(out, "Error writing variable Quendarix in MAT file.");
  }
  if (!publish_output(out.temp_path, path)) fail_stdout(kStatusFailure, "Error creating MAT file.\n");
}

bool window_inside(const Window& window, int32_t rows, int32_t cols) {
  return 0 <= window.first_col && window.first_col <= window.last_col && window.last_col < cols &&
         0 <= window.first_row && window.first_row <= window.last_row && window.last_row < rows;
}

// Copies the window of every band, one block per row, into a BV cube of h
// rows of w samples.
void cut_window(const int32_t* cube, int64_t rows, int64_t cols, int64_t bands, const Window& window,
                int32_t* cut) {
  const int64_t w = static_cast<int64_t>(window.last_col) - window.first_col + 1;
  const int64_t h = static_cast<int64_t>(window.last_row) - window.first_row + 1;
  for (int64_t b = 0; b < bands; ++b) {
    for (int64_t r = window.first_row; r <= window.last_row; ++r) {
      std::memcpy(cut + (b * h + (r - window.first_row)) * w, cube + b * rows * cols + r * cols + window.first_col,
                  static_cast<size_t>(w) * sizeof(int32_t));
    }
  }
}

}  // namespace

int32_t* importMATFile(const char* path) {
#if defined(VELKARO_STRAIGHTFORWARD)
  return import_mat_file(path, ReadPath::kThroughMatio);
#else
  return import_mat_file(path, ReadPath::kDirectWherePossible);
#endif
}

namespace mat_import_detail {

int32_t* import_through_matio(const char* path) { return import_mat_file(path, ReadPath::kThroughMatio); }

}  // namespace mat_import_detail

void exportMATFile(const char* path, const int32_t* cube, int32_t rows, int32_t cols, int32_t bands) {
  Export out;
  create_mat_file(out, path);
  allocate_values(out, sample_count(rows, cols, bands));
  to_column_major(cube, rows, cols, bands, out.values);
  write_quendarix(out, path, rows, cols, bands);
}

void exportMATFile_limit(const char* path, const int32_t* cube, int32_t rows, int32_t cols, int32_t bands,
                         const Window& window) {
  // A window reaching outside the cube would be read from outside the array.
  if (!window_inside(window, rows, cols)) {
    fail_stdout(kStatusFailure, "The window to export does not lie inside the cube.\n");
  }
  const int64_t w = static_cast<int64_t>(window.last_col) - window.first_col + 1;
  const int64_t h = static_cast<int64_t>(window.last_row) - window.first_row + 1;
  Export out;
  create_mat_file(out, path);
  const int64_t count = sample_count(h, w, bands);
  allocate_values(out, count);
  out.window_cut = zalloc_array<int32_t>(count);
  if (out.window_cut == nullptr) abandon_export(out, "No se ha podido reservar memoria para almacenar los datos.");
  cut_window(cube, rows, cols, bands, window, out.window_cut);
  to_column_major(out.window_cut, h, w, bands, out.values);
  write_quendarix(out, path, h, w, bands);
}
