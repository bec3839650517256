#include "import73.h"

#include <fcntl.h>
#include <hdf5.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <type_traits>
#include <vector>

#include "failure.h"
#include "file_reads.h"
#include "hdf5_handles.h"
#include "quendarix_chunks.h"
#include "thread_share.h"

namespace mat_internal {

namespace {

// A chunk beyond this is an odd file's, left to matio rather than held once
// a thread; so are grids of more chunks than this, whose list would be large.
constexpr int64_t kLargestChunkBytes = int64_t{64} << 20;
constexpr int64_t kMostChunks = int64_t{1} << 20;

// The native type of a class's samples; negative for a class left to matio.
hid_t native_type_of(matio_classes array_class) {
  switch (array_class) {
    case MAT_C_DOUBLE: return H5T_NATIVE_DOUBLE;
    case MAT_C_SINGLE: return H5T_NATIVE_FLOAT;
    case MAT_C_INT8: return H5T_NATIVE_INT8;
    case MAT_C_UINT8: return H5T_NATIVE_UINT8;
    case MAT_C_INT16: return H5T_NATIVE_INT16;
    case MAT_C_UINT16: return H5T_NATIVE_UINT16;
    case MAT_C_INT32: return H5T_NATIVE_INT32;
    case MAT_C_UINT32: return H5T_NATIVE_UINT32;
    case MAT_C_INT64: return H5T_NATIVE_INT64;
    case MAT_C_UINT64: return H5T_NATIVE_UINT64;
    default: return -1;
  }
}

struct StoredChunk {
  int64_t origin[3];  // band, column, row
  int64_t file_offset;
  int64_t bytes;
  bool deflated;
};

struct ChunkLayout {
  ChunkGrid grid;
  int64_t chunk_bytes = 0;
  int64_t largest_stored = 0;
  std::vector<StoredChunk> chunks;
};

// Whether the dataset's filters are the deflate filter alone (`deflated`)
// or none.
bool plain_filters(hid_t creation, bool& deflated) {
  const int filters = H5Pget_nfilters(creation);
  deflated = filters == 1;
  if (filters == 0) return true;
  if (filters != 1) return false;
  unsigned flags = 0;
  size_t values = 0;
  unsigned config = 0;
  return H5Pget_filter2(creation, 0, &flags, &values, nullptr, 0, nullptr, &config) == H5Z_FILTER_DEFLATE;
}

// The grid of the dataset's chunks, where it is laid out in chunks of a
// size worth reading a thread at a time.
bool chunk_grid_of(hid_t dataset, int rank, int64_t rows, int64_t cols, int64_t bands, int64_t element_bytes,
                   ChunkLayout& layout, bool& deflated) {
  Hdf5Id creation(H5Dget_create_plist(dataset), H5Pclose);
  if (!creation.valid() || H5Pget_layout(creation.get()) != H5D_CHUNKED) return false;
  hsize_t chunk[3] = {1, 1, 1};
  if (H5Pget_chunk(creation.get(), rank, chunk) != rank || !plain_filters(creation.get(), deflated)) return false;
  if (rank == 2) {  // one band: the chunk's columns and rows move to the last two places
    chunk[2] = chunk[1];
    chunk[1] = chunk[0];
    chunk[0] = 1;
  }
  for (int i = 0; i < 3; ++i) {
    if (chunk[i] == 0 || chunk[i] > static_cast<hsize_t>(kLargestChunkBytes)) return false;
  }
  layout.grid = ChunkGrid{rows, cols, bands, static_cast<int64_t>(chunk[2]), static_cast<int64_t>(chunk[1]),
                          static_cast<int64_t>(chunk[0])};
  int64_t bytes = element_bytes;
  for (int i = 0; i < 3; ++i) {
    if (__builtin_mul_overflow(bytes, static_cast<int64_t>(chunk[i]), &bytes) || bytes > kLargestChunkBytes) {
      return false;
    }
  }
  layout.chunk_bytes = bytes;
  return layout.grid.count() <= kMostChunks;
}

// Where each chunk lies in the file, every one of them stored.
bool find_chunks(hid_t dataset, int rank, hsize_t userblock, int64_t file_bytes, bool deflated,
                 ChunkLayout& layout) {
  const int64_t count = layout.grid.count();
  layout.chunks.reserve(static_cast<size_t>(count));
  for (int64_t index = 0; index < count; ++index) {
    StoredChunk chunk{};
    chunk_origin(layout.grid, index, chunk.origin);
    hsize_t offset[3];
    for (int i = 0; i < rank; ++i) offset[i] = static_cast<hsize_t>(chunk.origin[3 - rank + i]);
    unsigned mask = 0;
    haddr_t address = HADDR_UNDEF;
    hsize_t bytes = 0;
    // The chunk must lie inside the file (the addresses count from the end of the user block).
    if (H5Dget_chunk_info_by_coord(dataset, offset, &mask, &address, &bytes) < 0 || address == HADDR_UNDEF ||
        bytes == 0 || bytes > static_cast<hsize_t>(file_bytes) || userblock >= static_cast<hsize_t>(file_bytes) ||
        address >= static_cast<haddr_t>(file_bytes) ||
        address + userblock > static_cast<haddr_t>(file_bytes - static_cast<int64_t>(bytes))) {
      return false;
    }
    chunk.file_offset = static_cast<int64_t>(address + userblock);
    chunk.bytes = static_cast<int64_t>(bytes);
    // A chunk that the filter did not shrink may be stored as it is, its mask saying so.
    chunk.deflated = deflated && (mask & 1u) == 0;
    if (!chunk.deflated && chunk.bytes != layout.chunk_bytes) return false;
    // Deflate grows nothing by more than a few bytes in a thousand: a larger chunk is damage.
    if (chunk.bytes > layout.chunk_bytes + layout.chunk_bytes / 8 + 1024) return false;
    layout.largest_stored = std::max(layout.largest_stored, chunk.bytes);
    layout.chunks.push_back(chunk);
  }
  return true;
}

// The dataset's chunks, where it holds the rows x cols x bands samples of
// `array_class` in its own type and every chunk is stored.
bool read_layout(const char* path, const char* name, matio_classes array_class, int64_t rows, int64_t cols,
                 int64_t bands, ChunkLayout& layout) {
  const hid_t native = native_type_of(array_class);
  struct stat status;
  if (native < 0 || stat(path, &status) != 0) return false;
  const QuietHdf5 quiet;
  Hdf5Id file(H5Fopen(path, H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
  if (!file.valid()) return false;
  Hdf5Id creation(H5Fget_create_plist(file.get()), H5Pclose);
  hsize_t userblock = 0;
  if (!creation.valid() || H5Pget_userblock(creation.get(), &userblock) < 0) return false;
  Hdf5Id dataset(H5Dopen2(file.get(), name, H5P_DEFAULT), H5Dclose);
  if (!dataset.valid()) return false;
  Hdf5Id type(H5Dget_type(dataset.get()), H5Tclose);
  if (!type.valid() || H5Tequal(type.get(), native) <= 0) return false;
  Hdf5Id space(H5Dget_space(dataset.get()), H5Sclose);
  const int rank = space.valid() ? H5Sget_simple_extent_ndims(space.get()) : -1;
  if (rank != 2 && rank != 3) return false;
  // HDF5 holds the column-major array as [bands][cols][rows].
  hsize_t dims[3] = {0, 0, 0};
  const hsize_t expected[3] = {static_cast<hsize_t>(bands), static_cast<hsize_t>(cols), static_cast<hsize_t>(rows)};
  if (H5Sget_simple_extent_dims(space.get(), dims, nullptr) != rank || (rank == 2 && bands != 1) ||
      !std::equal(dims, dims + rank, expected + (3 - rank))) {
    return false;
  }
  bool deflated = false;
  return chunk_grid_of(dataset.get(), rank, rows, cols, bands, static_cast<int64_t>(H5Tget_size(native)), layout,
                       deflated) &&
         find_chunks(dataset.get(), rank, userblock, static_cast<int64_t>(status.st_size), deflated, layout);
}

// The samples of one chunk (in HDF5's C order of it) into their places in
// the BV cube; the parts of an edge chunk beyond the array are passed over.
template <typename T, typename Out>
void convert_chunk(const unsigned char* samples, const ChunkGrid& grid, const int64_t origin[3], Out* cube,
                   Truncation& truncation) {
  const int64_t bands = std::min(grid.chunk_bands, grid.bands - origin[0]);
  const int64_t cols = std::min(grid.chunk_cols, grid.cols - origin[1]);
  const int64_t rows = std::min(grid.chunk_rows, grid.rows - origin[2]);
  const int64_t column_stride = grid.chunk_rows * static_cast<int64_t>(sizeof(T));
  for (int64_t b = 0; b < bands; ++b) {
    const unsigned char* band = samples + b * grid.chunk_cols * column_stride;
    for (int64_t r = 0; r < rows; ++r) {
      Out* out = cube + ((origin[0] + b) * grid.rows + origin[2] + r) * grid.cols + origin[1];
      const unsigned char* in = band + r * static_cast<int64_t>(sizeof(T));
      for (int64_t c = 0; c < cols; ++c) {
        out[c] = cube_sample<Out>(load_element<T, false>(in + c * column_stride), truncation);
      }
    }
  }
}

// One thread's buffers: a stored chunk, its samples and an inflater.
struct ChunkReader {
  unsigned char* stored = nullptr;
  unsigned char* samples = nullptr;
  libdeflate_decompressor* inflater = nullptr;

  explicit ChunkReader(const ChunkLayout& layout)
      : stored(static_cast<unsigned char*>(std::malloc(static_cast<size_t>(layout.largest_stored)))),
        samples(static_cast<unsigned char*>(std::malloc(static_cast<size_t>(layout.chunk_bytes)))),
        inflater(libdeflate_alloc_decompressor()) {}
  ~ChunkReader() {
    std::free(stored);
    std::free(samples);
    if (inflater != nullptr) libdeflate_free_decompressor(inflater);
  }
  ChunkReader(const ChunkReader&) = delete;
  ChunkReader& operator=(const ChunkReader&) = delete;
  bool ready() const { return stored != nullptr && samples != nullptr && inflater != nullptr; }

  // The chunk's samples, inflated where they are stored deflated.
  const unsigned char* read(int descriptor, const StoredChunk& chunk, int64_t chunk_bytes) {
    if (!read_whole_at(descriptor, chunk.file_offset, chunk.bytes, stored)) return nullptr;
    if (!chunk.deflated) return stored;
    size_t written = 0;
    const libdeflate_result result = libdeflate_zlib_decompress(
        inflater, stored, static_cast<size_t>(chunk.bytes), samples, static_cast<size_t>(chunk_bytes), &written);
    return result == LIBDEFLATE_SUCCESS && static_cast<int64_t>(written) == chunk_bytes ? samples : nullptr;
  }
};

// Every chunk read, inflated and converted, one a thread at a time; false
// where one cannot be.
template <typename T, typename Out>
bool convert_chunks(int descriptor, const ChunkLayout& layout, Out* cube, Truncation& truncation) {
  const int64_t chunks = static_cast<int64_t>(layout.chunks.size());
  const int64_t footprint = layout.largest_stored + layout.chunk_bytes;
  const int threads = std::max(1, std::min(threads_of_this_thread(), threads_for_pieces(chunks, footprint)));
  std::vector<Truncation> seen(static_cast<size_t>(threads));
  std::atomic<bool> sound{true};
#pragma omp parallel num_threads(threads) if (threads > 1)
  {
    const int thread = team_thread();
    ChunkReader reader(layout);
    if (!reader.ready()) sound = false;
    Truncation& mine = seen[static_cast<size_t>(thread)];
#pragma omp for schedule(dynamic, 1)
    for (int64_t i = 0; i < chunks; ++i) {
      if (!sound.load(std::memory_order_relaxed)) continue;
      const StoredChunk& chunk = layout.chunks[static_cast<size_t>(i)];
      const unsigned char* samples = reader.read(descriptor, chunk, layout.chunk_bytes);
      if (samples == nullptr) {
        sound = false;
        continue;
      }
      convert_chunk<T>(samples, layout.grid, chunk.origin, cube, mine);
    }
  }
  for (const Truncation& one : seen) {
    truncation.fraction_lost = truncation.fraction_lost || one.fraction_lost;
    truncation.nonzero_sample = truncation.nonzero_sample || one.nonzero_sample;
  }
  return sound;
}

// The cube as samples of type Out, or nullptr.
template <typename T, typename Out>
Out* read_chunks_into_cube(const char* path, const ChunkLayout& layout, int64_t count, Truncation& truncation) {
  const int descriptor = open(path, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return nullptr;
  Out* cube = zalloc_array<Out>(count);
  const bool sound = cube != nullptr && convert_chunks<T>(descriptor, layout, cube, truncation);
  close(descriptor);
  if (sound) return cube;
  std::free(cube);
  return nullptr;
}

}  // namespace

bool mat73_chunks_readable(const char* path, const char* name, matio_classes array_class, int64_t rows,
                           int64_t cols, int64_t bands) {
  ChunkLayout layout;
  return rows > 0 && cols > 0 && bands > 0 && read_layout(path, name, array_class, rows, cols, bands, layout);
}

void* read_mat73_chunks(const char* path, const char* name, matio_classes array_class, int64_t rows, int64_t cols,
                        int64_t bands, Truncation& truncation, CubeSampleType* own_type) {
  int64_t count = 0;
  if (rows <= 0 || cols <= 0 || bands <= 0 || __builtin_mul_overflow(rows, cols, &count) ||
      __builtin_mul_overflow(count, bands, &count)) {
    return nullptr;
  }
  ChunkLayout layout;
  if (!read_layout(path, name, array_class, rows, cols, bands, layout)) return nullptr;
  CubeSampleType type = CubeSampleType::kInt32;
  Truncation seen;
  void* cube = nullptr;
  with_numeric_type(stored_type_of_class(array_class), [&](auto element) {
    using T = decltype(element);
    type = own_type != nullptr ? sample_type_of<T>() : CubeSampleType::kInt32;
    if constexpr (sample_type_of<T>() != CubeSampleType::kInt32) {
      if (type != CubeSampleType::kInt32) {
        cube = read_chunks_into_cube<T, T>(path, layout, count, seen);
        return;
      }
    }
    cube = read_chunks_into_cube<T, int32_t>(path, layout, count, seen);
  });
  if (cube == nullptr) return nullptr;
  if (own_type != nullptr) *own_type = type;
  truncation = seen;
  return cube;
}

}  // namespace mat_internal
