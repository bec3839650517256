// exportMATFile and exportMATFile_limit: a BV cube, or a window of it, as the
// one compressed double variable "Quendarix" of a version-5 file.
#include <matio.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "band_source.h"
#include "chunked_zlib.h"
#include "export_forms.h"
#include "failure.h"
#include "export73.h"
#include "layout.h"
#include "mat_scaled_export.h"
#include "matio_reports.h"
#include "messages.h"
#include "output_file.h"
#include "probe.h"
#include "quendarix_element.h"
#include "readmat_libmatio.h"
#include "v5_stream.h"

namespace mat_internal {

namespace {

// What an export holds until the file takes its name. A failure that
// unwinds past it (one met while the source makes a later slab of bands)
// frees it and takes the temporary file away, as abandon_export does.
struct Export {
  std::string temp_path;          // the file being written, renamed onto the path when complete; "" after
  mat_t* mat = nullptr;
  double* values = nullptr;       // the column-major doubles handed to matio
  void* typed_values = nullptr;   // or the values of another class
  int32_t* window_cut = nullptr;  // the window as a BV cube of its own
  Export() = default;
  Export(const Export&) = delete;
  Export& operator=(const Export&) = delete;
  ~Export() { release(); }
  void release() {
    std::free(values);
    values = nullptr;
    std::free(typed_values);
    typed_values = nullptr;
    std::free(window_cut);
    window_cut = nullptr;
    if (mat != nullptr) Mat_Close(mat);
    mat = nullptr;
    if (!temp_path.empty()) discard_output(temp_path);
    temp_path.clear();
  }
};

[[noreturn]] void abandon_export(Export& out, const char* message) {
  out.release();
  fail_stdout(kStatusFailure, "%s\n", message);
}

// The complete file takes its name; publish_output removes it when it cannot.
void publish_export(Export& out, const char* path) {
  const std::string temp_path = out.temp_path;
  out.temp_path.clear();
  if (!publish_output(temp_path, path)) fail_stdout(kStatusFailure, "%s\n", kCannotCreate);
}

// The file is created under a fresh temporary name beside its final one, so
// that a link planted at the name is never followed and a failed export
// leaves nothing behind.
void create_mat_file(Export& out, const char* path) {
  listen_to_matio();
  if (!reserve_output(path, out.temp_path)) {
    out.temp_path.clear();
    fail_stdout(kStatusFailure, "%s\n", kCannotCreate);
  }
  out.mat = Mat_CreateVer(out.temp_path.c_str(), nullptr, MAT_FT_MAT5);
  if (out.mat == nullptr) abandon_export(out, kCannotCreate);
}

// rows x cols x bands, or -1 (which no allocation accepts) when a size is
// negative or the product overflows.
int64_t sample_count(int64_t rows, int64_t cols, int64_t bands) {
  if (rows < 0 || cols < 0 || bands < 0) return -1;
  int64_t count = 0;
  if (__builtin_mul_overflow(rows, cols, &count) || __builtin_mul_overflow(count, bands, &count)) return -1;
  return count;
}

template <typename T>
T* allocate_or_abandon(Export& out, int64_t count) {
  T* array = zalloc_array<T>(count);
  if (array == nullptr) abandon_export(out, kNoMemoryForValues);
  return array;
}

// matio reports success even when the disk fills up under it (its writes go
// unchecked, and it takes the element's size from where the file ended), so
// the closed file is read back: a complete one ends exactly where the tag of
// its one element says, and that element's zlib stream inflates, checksum
// and all, to exactly the matrix that its inner tag announces, and ends there.
bool written_file_is_complete(const std::string& path) {
  int64_t size = 0;
  int64_t end = 0;
  if (!regular_file_size(path.c_str(), size) || size <= kMat5HeaderBytes + kMat5TagBytes ||
      !first_element_end(path.c_str(), end) || end != size) {
    return false;
  }
  ElementStream s;
  Mat5Tag outer;
  Mat5Tag matrix;
  if (open_at_first_element(s, path.c_str(), outer) != FirstTag::kRead || outer.type != MAT_T_COMPRESSED ||
      !start_inflating(s, outer) || !read_tag(s, matrix) || matrix.type != MAT_T_MATRIX ||
      !stream_skip(s, matrix.bytes)) {
    return false;
  }
  unsigned char beyond = 0;
  // The stream must end with the matrix: one more byte must not be there.
  if (!s.stream_ended && stream_read(s, &beyond, 1)) return false;
  return s.stream_ended && !s.damaged && s.compressed_left == 0 && s.zlib.avail_in == 0;
}

// Writes out.values as "Quendarix", closes the file and puts it in place.
// matio refuses to write a variable that a version-5 file cannot hold (4 GiB
// or more); such a failure is reported rather than left as a file without
// the variable.
void write_quendarix(Export& out, const char* path, int64_t rows, int64_t cols, int64_t bands,
                     matio_classes array_class = MAT_C_DOUBLE, matio_types data_type = MAT_T_DOUBLE) {
  size_t dims[3] = {static_cast<size_t>(rows), static_cast<size_t>(cols), static_cast<size_t>(bands)};
  // matio writes from the values as they are, without a copy of its own;
  // they stay ours to free.
  void* values = out.typed_values != nullptr ? out.typed_values : out.values;
  matvar_t* var = Mat_VarCreate("Quendarix", array_class, data_type, 3, dims, values, MAT_F_DONT_COPY_DATA);
  if (var == nullptr) abandon_export(out, kCannotCreateVariable);
  const int written = Mat_VarWrite(out.mat, var, MAT_COMPRESSION_ZLIB);
  Mat_VarFree(var);
  std::free(out.values);
  out.values = nullptr;
  std::free(out.typed_values);
  out.typed_values = nullptr;
  std::free(out.window_cut);
  out.window_cut = nullptr;
  if (written != 0) abandon_export(out, kCannotWriteVariable);
  const int closed = Mat_Close(out.mat);
  out.mat = nullptr;
  // Synced before it takes its name: the result must survive whole.
  if (closed != 0 || !written_file_is_complete(out.temp_path) || !sync_file(out.temp_path)) {
    abandon_export(out, kCannotWriteVariable);
  }
  publish_export(out, path);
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

// The window's width, once it is known to lie inside the cube: a window
// reaching outside would be read from outside the array.
int64_t checked_window_width(const Window& window, int32_t rows, int32_t cols) {
  if (!window_inside(window, rows, cols)) fail_stdout(kStatusFailure, "%s\n", kWindowOutside);
  return static_cast<int64_t>(window.last_col) - window.first_col + 1;
}

int64_t window_height(const Window& window) { return static_cast<int64_t>(window.last_row) - window.first_row + 1; }

// The header as matio writes it for a new version-5 file: its default text
// with the time of writing, then the byte order.
void write_mat_header(Export& out, const char* path) {
  create_mat_file(out, path);
  const int closed = Mat_Close(out.mat);
  out.mat = nullptr;
  if (closed != 0) abandon_export(out, kCannotWriteVariable);
}

// The chunked zlib stream of `element` as the file's one compressed element,
// after the header. Every write is checked here, so the file is whole when
// its size on disk is the header, the tag and the stream's bytes counted as
// they were written, which finish_output checks against the disk.
// `write_stream(compressed)` writes the stream and gives its bytes.
template <typename WriteStream>
bool write_compressed_element(OutputFile& file, bool& no_memory, WriteStream write_stream) {
  const uint32_t placeholder[2] = {MAT_T_COMPRESSED, 0};
  if (fseeko(file.stream, 0, SEEK_END) != 0 || ftello(file.stream) != kMat5HeaderBytes ||
      std::fwrite(placeholder, sizeof placeholder, 1, file.stream) != 1) {
    return false;
  }
  int64_t compressed = 0;
  const chunked_zlib::ZlibWrite written = write_stream(compressed);
  no_memory = written == chunked_zlib::ZlibWrite::kNoMemory;
  if (written != chunked_zlib::ZlibWrite::kWritten || compressed > int64_t{UINT32_MAX}) return false;
  const uint32_t bytes = static_cast<uint32_t>(compressed);
  return fseeko(file.stream, kMat5HeaderBytes + 4, SEEK_SET) == 0 &&
         std::fwrite(&bytes, sizeof bytes, 1, file.stream) == 1 && fseeko(file.stream, 0, SEEK_END) == 0 &&
         ftello(file.stream) == kMat5HeaderBytes + kMat5TagBytes + compressed;
}

// The BV cube in the input's units, column-major, NaN outside.
template <typename T>
void to_scaled_column_major(const int32_t* cube, int64_t rows, int64_t cols, int64_t bands,
                            const ScaledMatOutput& output, T* values) {
  const int64_t pixels = rows * cols;
  const T nan = std::numeric_limits<T>::quiet_NaN();
  for (int64_t b = 0; b < bands; ++b) {
    for (int64_t r = 0; r < rows; ++r) {
      for (int64_t c = 0; c < cols; ++c) {
        const int64_t pixel = r * cols + c;
        const bool outside = output.outside != nullptr && (*output.outside)[static_cast<size_t>(pixel)] != 0;
        values[r + c * rows + b * pixels] = outside ? nan : static_cast<T>(cube[b * pixels + pixel] / output.factor);
      }
    }
  }
}

template <typename T>
void export_scaled(const char* path, const int32_t* cube, int64_t rows, int64_t cols, int64_t bands,
                   const ScaledMatOutput& output, matio_classes array_class, matio_types data_type) {
  const int64_t count = sample_count(rows, cols, bands);
  if (needs_mat73(rows, cols, bands, static_cast<int64_t>(sizeof(T))) && count > 0) {
    T* values = zalloc_array<T>(count);
    if (values == nullptr) fail_stdout(kStatusFailure, "%s\n", kNoMemoryForValues);
    to_scaled_column_major(cube, rows, cols, bands, output, values);
    reference::write_mat73_values(path, values, array_class, data_type, rows, cols, bands);
    return;
  }
  Export out;
  create_mat_file(out, path);
  T* values = allocate_or_abandon<T>(out, count);
  out.typed_values = values;
  to_scaled_column_major(cube, rows, cols, bands, output, values);
  write_quendarix(out, path, rows, cols, bands, array_class, data_type);
}

}  // namespace

namespace reference {

void export_cube(const char* path, const int32_t* cube, int32_t rows, int32_t cols, int32_t bands) {
  Export out;
  create_mat_file(out, path);
  out.values = allocate_or_abandon<double>(out, sample_count(rows, cols, bands));
  to_column_major(cube, rows, cols, bands, out.values);
  write_quendarix(out, path, rows, cols, bands);
}

void export_window(const char* path, const int32_t* cube, int32_t rows, int32_t cols, int32_t bands,
                   const Window& window) {
  const int64_t w = checked_window_width(window, rows, cols);
  const int64_t h = window_height(window);
  Export out;
  create_mat_file(out, path);
  const int64_t count = sample_count(h, w, bands);
  out.values = allocate_or_abandon<double>(out, count);
  out.window_cut = allocate_or_abandon<int32_t>(out, count);
  cut_window(cube, rows, cols, bands, window, out.window_cut);
  to_column_major(out.window_cut, h, w, bands, out.values);
  write_quendarix(out, path, h, w, bands);
}

void export_scaled(const char* path, const int32_t* cube, int32_t rows, int32_t cols, int32_t bands,
                   const ScaledMatOutput& output) {
  if (output.single) {
    mat_internal::export_scaled<float>(path, cube, rows, cols, bands, output, MAT_C_SINGLE, MAT_T_SINGLE);
  } else {
    mat_internal::export_scaled<double>(path, cube, rows, cols, bands, output, MAT_C_DOUBLE, MAT_T_DOUBLE);
  }
}

}  // namespace reference

namespace fast {

namespace {

// The file of the one compressed element whose stream `write_stream(file,
// compressed)` writes, after the header: synced and put in place.
template <typename WriteStream>
void export_element(const char* path, Export& out, WriteStream write_stream) {
  OutputFile file;
  file.path = path;
  file.temp_path = out.temp_path;
  file.stream = std::fopen(out.temp_path.c_str(), "r+b");
  if (file.stream == nullptr) abandon_export(out, kCannotWriteVariable);
  // Closed also when a failure of the stream's source unwinds past it.
  struct StreamGuard {
    OutputFile& file;
    ~StreamGuard() {
      if (file.stream != nullptr) std::fclose(file.stream);
    }
  } guard{file};
  bool no_memory = false;
  const bool written = write_compressed_element(
      file, no_memory, [&](int64_t& compressed) { return write_stream(file.stream, compressed); });
  // Synced before it takes its name: the result must survive whole.
  if (!written) {
    std::fclose(file.stream);
    file.stream = nullptr;
    abandon_export(out, no_memory ? kNoMemoryForValues : kCannotWriteVariable);
  }
  // finish_output closes the stream, and removes the file when it fails.
  if (!finish_output(file, Durability::kSynced)) {
    out.temp_path.clear();
    fail_stdout(kStatusFailure, "%s\n", kCannotWriteVariable);
  }
  publish_export(out, path);
}

// The cube's bands held for the element's chunks: bands [first, first +
// count) of a slab of `capacity` bands of `plane` samples.
struct HeldBands {
  int32_t* slab;
  int64_t capacity;
  int64_t plane;
  int64_t first = 0;
  int64_t count = 0;
};

// The band of the cube in which byte `offset` of the element lies (the tags: band 0).
int64_t band_at(int64_t offset, int64_t plane, int64_t bands, int64_t value_bytes) {
  if (offset < QuendarixElement::kTagBytes) return 0;
  return std::min(bands - 1, (offset - QuendarixElement::kTagBytes) / value_bytes / plane);
}

// Moves the held bands on to start at `first`: those already held are
// kept, the slab filled up from the source with the bands after them.
void hold_from(HeldBands& held, const BandSource& source, int64_t first, int64_t bands) {
  const int64_t end_held = held.first + held.count;
  const int64_t kept = std::max<int64_t>(0, end_held - first);
  if (kept > 0 && first > held.first) {
    std::memmove(held.slab, held.slab + (first - held.first) * held.plane,
                 static_cast<size_t>(kept * held.plane) * sizeof(int32_t));
  }
  const int64_t count = std::min(held.capacity, bands - first);
  if (count > kept) source.fill(first + kept, count - kept, held.slab + kept * held.plane);
  held.first = first;
  held.count = count;
}

// The element's chunks written a slab of bands at a time: each step holds
// the bands from the one where the next chunk starts and writes the chunks
// that lie whole within them (all that remain once the last band is held).
// A slab spans more than a chunk, so every step writes at least one.
chunked_zlib::ZlibWrite write_element_in_pieces(std::FILE* stream, QuendarixElement& element,
                                                const BandSource& source, HeldBands& held, int64_t bands,
                                                int64_t& compressed) {
  using chunked_zlib::ZlibWrite;
  chunked_zlib::ChunkedZlibWriter writer(stream, element.size());
  ZlibWrite outcome = writer.begin();
  for (int64_t next = 0; outcome == ZlibWrite::kWritten && next < writer.chunks();) {
    const int64_t value_bytes = element.value_bytes();
    hold_from(held, source, band_at(next * chunked_zlib::kChunkBytes, held.plane, bands, value_bytes), bands);
    element.hold(held.slab, held.first);
    const bool last_held = held.first + held.count == bands;
    const int64_t end_byte = QuendarixElement::kTagBytes + value_bytes * held.plane * (held.first + held.count);
    const int64_t end = last_held ? writer.chunks() : end_byte / chunked_zlib::kChunkBytes;
    outcome = writer.write_chunks(element, next, end);
    next = end;
  }
  if (outcome == ZlibWrite::kWritten) outcome = writer.finish();
  compressed = writer.written();
  return outcome;
}

// The element's file, its bands taken from `source` a slab at a time.
void export_element_bands(const char* path, const BandSource& source, QuendarixElement& element, int32_t rows,
                          int32_t cols, int32_t bands) {
  Export out;
  write_mat_header(out, path);
  if (!element.fits_version_5()) abandon_export(out, kCannotWriteVariable);
  const int64_t plane = static_cast<int64_t>(rows) * cols;
  // More than a chunk's samples beyond the band a chunk may start in.
  const int64_t least = chunked_zlib::kChunkBytes / element.value_bytes() / plane + 2;
  const int64_t capacity = std::min<int64_t>(bands, std::max(least, source.bands_at_once));
  out.window_cut = allocate_or_abandon<int32_t>(out, capacity * plane);
  HeldBands held{out.window_cut, capacity, plane};
  export_element(path, out, [&](std::FILE* stream, int64_t& compressed) {
    return write_element_in_pieces(stream, element, source, held, bands, compressed);
  });
  std::free(out.window_cut);
  out.window_cut = nullptr;
}

}  // namespace

void export_window(const char* path, const int32_t* cube, int32_t rows, int32_t cols, int32_t bands,
                   const Window& window) {
  const int64_t w = checked_window_width(window, rows, cols);
  const int64_t h = window_height(window);
  Export out;
  write_mat_header(out, path);
  // Sizes whose product overflows are refused as the doubles' buffer was.
  if (sample_count(h, w, bands) < 0) abandon_export(out, kNoMemoryForValues);
  const QuendarixElement element(cube, rows, cols, bands, window);
  // Beyond what version 5 can hold (4 GiB), as matio refuses it.
  if (!element.fits_version_5()) abandon_export(out, kCannotWriteVariable);
  export_element(path, out, [&](std::FILE* stream, int64_t& compressed) {
    return chunked_zlib::write_chunked_zlib(stream, element, element.size(), compressed);
  });
}

void export_scaled(const char* path, const int32_t* cube, int32_t rows, int32_t cols, int32_t bands,
                   const ScaledMatOutput& output) {
  Export out;
  write_mat_header(out, path);
  const QuendarixElement element(cube, rows, cols, bands, output);
  if (!element.fits_version_5()) abandon_export(out, kCannotWriteVariable);
  export_element(path, out, [&](std::FILE* stream, int64_t& compressed) {
    return chunked_zlib::write_chunked_zlib(stream, element, element.size(), compressed);
  });
}

void export_bands(const char* path, const BandSource& source, int32_t rows, int32_t cols, int32_t bands) {
  QuendarixElement element(nullptr, rows, cols, bands, Window{0, cols - 1, 0, rows - 1});
  export_element_bands(path, source, element, rows, cols, bands);
}

void export_scaled_bands(const char* path, const BandSource& source, int32_t rows, int32_t cols, int32_t bands,
                         const ScaledMatOutput& output) {
  QuendarixElement element(nullptr, rows, cols, bands, output);
  export_element_bands(path, source, element, rows, cols, bands);
}

}  // namespace fast

}  // namespace mat_internal

// Sizes below one are left to matio's writer, as they always were; cubes
// beyond what version 5 holds go to version 7.3, in the form of the build.
void exportMATFile(const char* path, const int32_t* cube, int32_t rows, int32_t cols, int32_t bands) {
  using namespace mat_internal;
  if (needs_mat73(rows, cols, bands) && sample_count(rows, cols, bands) > 0) {
#if defined(VELKARO_STRAIGHTFORWARD)
    reference::export_mat73(path, cube, rows, cols, bands);
#else
    fast::export_mat73(path, cube, rows, cols, bands, Window{0, cols - 1, 0, rows - 1});
#endif
    return;
  }
#if defined(VELKARO_STRAIGHTFORWARD)
  mat_internal::reference::export_cube(path, cube, rows, cols, bands);
#else
  if (rows < 1 || cols < 1 || bands < 1) {
    mat_internal::reference::export_cube(path, cube, rows, cols, bands);
    return;
  }
  mat_internal::fast::export_window(path, cube, rows, cols, bands, Window{0, cols - 1, 0, rows - 1});
#endif
}

bool exportMATFile_takes_bands(int32_t rows, int32_t cols, int32_t bands) {
#if defined(VELKARO_STRAIGHTFORWARD)
  (void)rows;
  (void)cols;
  (void)bands;
  return false;
#else
  return mat_internal::sample_count(rows, cols, bands) > 0;
#endif
}

void exportMATFile_bands(const char* path, const BandSource& source, int32_t rows, int32_t cols, int32_t bands) {
  using namespace mat_internal;
  if (!exportMATFile_takes_bands(rows, cols, bands)) {
    fail_stdout(kStatusFatal, "velkaro: a cube of %d x %d x %d is not written a band at a time\n", rows, cols,
                bands);
  }
  if (needs_mat73(rows, cols, bands)) {
    fast::export_mat73(path, source, rows, cols, bands);
  } else {
    fast::export_bands(path, source, rows, cols, bands);
  }
}

void exportMATFile_limit(const char* path, const int32_t* cube, int32_t rows, int32_t cols, int32_t bands,
                         const Window& window) {
  using namespace mat_internal;
  const int64_t w = checked_window_width(window, rows, cols);
  const int64_t h = window_height(window);
  if (needs_mat73(h, w, bands) && sample_count(h, w, bands) > 0) {
#if defined(VELKARO_STRAIGHTFORWARD)
    int32_t* cut = zalloc_array<int32_t>(sample_count(h, w, bands));
    if (cut == nullptr) fail_stdout(kStatusFailure, "%s\n", kNoMemoryForValues);
    cut_window(cube, rows, cols, bands, window, cut);
    reference::export_mat73(path, cut, h, w, bands);
    std::free(cut);
#else
    fast::export_mat73(path, cube, rows, cols, bands, window);
#endif
    return;
  }
#if defined(VELKARO_STRAIGHTFORWARD)
  mat_internal::reference::export_window(path, cube, rows, cols, bands, window);
#else
  if (bands < 1) {
    mat_internal::reference::export_window(path, cube, rows, cols, bands, window);
    return;
  }
  mat_internal::fast::export_window(path, cube, rows, cols, bands, window);
#endif
}

void exportMATFile_scaled(const char* path, const int32_t* cube, int32_t rows, int32_t cols, int32_t bands,
                          const ScaledMatOutput& output) {
  using namespace mat_internal;
  if (exportMATFile_scaled_takes_bands(rows, cols, bands, output)) {
    fast::export_scaled(path, cube, rows, cols, bands, output);
    return;
  }
  reference::export_scaled(path, cube, rows, cols, bands, output);
}

bool exportMATFile_scaled_takes_bands(int32_t rows, int32_t cols, int32_t bands, const ScaledMatOutput& output) {
#if defined(VELKARO_STRAIGHTFORWARD)
  (void)rows;
  (void)cols;
  (void)bands;
  (void)output;
  return false;
#else
  using namespace mat_internal;
  const int64_t value_bytes = output.single ? 4 : 8;
  return sample_count(rows, cols, bands) > 0 && !needs_mat73(rows, cols, bands, value_bytes);
#endif
}

void exportMATFile_scaled_bands(const char* path, const BandSource& source, int32_t rows, int32_t cols,
                                int32_t bands, const ScaledMatOutput& output) {
  using namespace mat_internal;
  if (!exportMATFile_scaled_takes_bands(rows, cols, bands, output)) {
    fail_stdout(kStatusFatal, "velkaro: a cube of %d x %d x %d is not written a band at a time\n", rows, cols,
                bands);
  }
  fast::export_scaled_bands(path, source, rows, cols, bands, output);
}
