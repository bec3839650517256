#include "export73.h"

#include <hdf5.h>
#include <libdeflate.h>
#include <matio.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "band_source.h"
#include "failure.h"
#include "hdf5_checked_file.h"
#include "hdf5_handles.h"
#include "layout.h"
#include "matio_reports.h"
#include "thread_share.h"
#include "messages.h"
#include "output_file.h"
#include "quendarix_chunks.h"

namespace mat_internal {

namespace {

// 4293918720 bytes: 536739840 doubles still pass as version 5, one more does not.
constexpr int64_t kVersion5Limit = (int64_t{1} << 32) - (int64_t{1} << 20);

[[noreturn]] void abandon_mat73(const std::string& temp_path, void* values, const char* message) {
  std::free(values);
  if (!temp_path.empty()) discard_output(temp_path);
  fail_stdout(kStatusFailure, "%s\n", message);
}

// The file is read back by matio: it opens and its variable has the
// dimensions written.
bool mat73_file_holds(const std::string& path, const size_t dims[3]) {
  mat_t* mat = Mat_Open(path.c_str(), MAT_ACC_RDONLY);
  if (mat == nullptr) return false;
  matvar_t* info = Mat_VarReadNextInfo(mat);
  const bool holds = info != nullptr && info->rank == 3 && info->dims[0] == dims[0] && info->dims[1] == dims[1] &&
                     info->dims[2] == dims[2];
  if (info != nullptr) Mat_VarFree(info);
  Mat_Close(mat);
  return holds;
}

// ---------------------------------------------------------------------------
// The fast form

// libdeflate's level of the version-5 files (compress/chunked_zlib.cpp),
// which the dataset's deflate filter records.
constexpr int kDeflateLevel = 3;

// The bytes each thread needs beyond its buffers, its stack above all.
constexpr int64_t kThreadFootprintBytes = int64_t{10} << 20;

// What was written of each chunk, for the read back.
struct ChunkRecord {
  uint64_t bytes;
  uint32_t adler;
};

// One thread's chunk of doubles and its deflated form.
class ChunkDeflater {
 public:
  explicit ChunkDeflater(int64_t samples) : samples_(samples) {
    compressor_ = libdeflate_alloc_compressor(kDeflateLevel);
    if (compressor_ == nullptr) return;
    capacity_ = libdeflate_zlib_compress_bound(compressor_, static_cast<size_t>(samples) * sizeof(double));
    values_ = zalloc_array<double>(samples);
    out_ = zalloc_array<unsigned char>(static_cast<int64_t>(capacity_));
  }
  ~ChunkDeflater() {
    if (compressor_ != nullptr) libdeflate_free_compressor(compressor_);
    std::free(values_);
    std::free(out_);
  }
  ChunkDeflater(const ChunkDeflater&) = delete;
  ChunkDeflater& operator=(const ChunkDeflater&) = delete;

  bool ready() const { return values_ != nullptr && out_ != nullptr; }
  double* values() { return values_; }
  const unsigned char* output() const { return out_; }
  // The values as one zlib stream, which HDF5's deflate filter inflates;
  // its size, or 0 on failure.
  size_t deflate() {
    return libdeflate_zlib_compress(compressor_, values_, static_cast<size_t>(samples_) * sizeof(double), out_,
                                    capacity_);
  }

 private:
  int64_t samples_;
  libdeflate_compressor* compressor_ = nullptr;
  size_t capacity_ = 0;
  double* values_ = nullptr;
  unsigned char* out_ = nullptr;
};

int deflate_threads(int64_t chunks) { return threads_for_pieces(chunks, kThreadFootprintBytes); }

enum class Outcome { kWritten, kNoMemory, kFailed };

void to_hsize(const int64_t in[3], hsize_t out[3]) {
  for (int i = 0; i < 3; ++i) out[i] = static_cast<hsize_t>(in[i]);
}

// Hands one deflated chunk to HDF5 and records it for the read back.
Outcome write_chunk(hid_t dataset, const ChunkGrid& grid, int64_t chunk, const ChunkDeflater& deflater, size_t size,
                    ChunkRecord* records) {
  if (!deflater.ready()) return Outcome::kNoMemory;
  int64_t origin[3];
  chunk_origin(grid, chunk, origin);
  hsize_t offset[3];
  to_hsize(origin, offset);
  if (size == 0 || H5Dwrite_chunk(dataset, H5P_DEFAULT, 0, offset, size, deflater.output()) < 0 || write_failed()) {
    return Outcome::kFailed;
  }
  records[chunk] = {size, libdeflate_adler32(1, deflater.output(), size)};
  return Outcome::kWritten;
}

// The chunks go in batches of one a thread: the threads fill and deflate a
// batch, then the calling thread alone hands it to HDF5 in chunk order, so
// the file is the same on any number of threads. A thread-safe HDF5 keeps
// state for every thread that calls it, which a thread of the team would
// leave behind.
// Chunks [first_chunk, end_chunk), whose samples `source` holds.
Outcome write_chunks(hid_t dataset, const WindowSource& source, const ChunkGrid& grid, ChunkRecord* records,
                     int64_t first_chunk, int64_t end_chunk) {
  const int threads = deflate_threads(end_chunk - first_chunk);
  std::vector<std::unique_ptr<ChunkDeflater>> deflaters;
  for (int t = 0; t < threads; ++t) deflaters.push_back(std::make_unique<ChunkDeflater>(grid.chunk_samples()));
  std::vector<size_t> sizes(static_cast<size_t>(threads), 0);
  for (int64_t first = first_chunk; first < end_chunk; first += threads) {
    const int batch = static_cast<int>(std::min<int64_t>(threads, end_chunk - first));
#pragma omp parallel for num_threads(threads) schedule(static, 1) if (batch > 1)
    for (int i = 0; i < batch; ++i) {
      ChunkDeflater& deflater = *deflaters[static_cast<size_t>(i)];
      sizes[static_cast<size_t>(i)] = 0;
      if (!deflater.ready()) continue;
      fill_chunk(source, grid, first + i, deflater.values());
      sizes[static_cast<size_t>(i)] = deflater.deflate();
    }
    for (int i = 0; i < batch; ++i) {
      const Outcome outcome = write_chunk(dataset, grid, first + i, *deflaters[static_cast<size_t>(i)],
                                          sizes[static_cast<size_t>(i)], records);
      if (outcome != Outcome::kWritten) return outcome;
    }
  }
  return Outcome::kWritten;
}

// The scalar string attribute MATLAB_class "double", as matio writes it:
// MATLAB and matio take the variable's class from it.
bool write_matlab_class(hid_t dataset) {
  Hdf5Id type(H5Tcopy(H5T_C_S1), H5Tclose);
  Hdf5Id space(H5Screate(H5S_SCALAR), H5Sclose);
  if (!type.valid() || !space.valid() || H5Tset_size(type.get(), 6) < 0) return false;
  Hdf5Id attribute(H5Acreate2(dataset, "MATLAB_class", type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT),
                   H5Aclose);
  return attribute.valid() && H5Awrite(attribute.get(), type.get(), "double") >= 0 && attribute.close();
}

// The array's extents as HDF5 counts them, the chunk's alike.
void dataset_dims(const ChunkGrid& grid, hsize_t dims[3], hsize_t chunk[3]) {
  const int64_t extents[3] = {grid.bands, grid.cols, grid.rows};
  const int64_t chunk_extents[3] = {grid.chunk_bands, grid.chunk_cols, grid.chunk_rows};
  to_hsize(extents, dims);
  to_hsize(chunk_extents, chunk);
}

Outcome write_chunks(hid_t dataset, const WindowSource& source, const ChunkGrid& grid, ChunkRecord* records) {
  return write_chunks(dataset, source, grid, records, 0, grid.count());
}

// The cube's bands taken from `source` a slab at a time (a whole number of
// chunks' bands), each slab's chunks written before the next is made: the
// chunks and their order are those of the whole cube. `slab` holds
// `slab_bands` bands.
Outcome write_chunks(hid_t dataset, const BandSource& source, int32_t* slab, int64_t slab_bands,
                     const ChunkGrid& grid, ChunkRecord* records) {
  const int64_t chunks_per_band_chunk = grid.row_chunks() * grid.col_chunks();
  const Window whole{0, static_cast<int32_t>(grid.cols - 1), 0, static_cast<int32_t>(grid.rows - 1)};
  for (int64_t first_band = 0; first_band < grid.bands; first_band += slab_bands) {
    const int64_t count = std::min(slab_bands, grid.bands - first_band);
    source.fill(first_band, count, slab);
    const WindowSource held{slab, grid.rows, grid.cols, whole, first_band};
    const int64_t first_chunk = first_band / grid.chunk_bands * chunks_per_band_chunk;
    const int64_t end_chunk = (first_band + count + grid.chunk_bands - 1) / grid.chunk_bands * chunks_per_band_chunk;
    const Outcome outcome = write_chunks(dataset, held, grid, records, first_chunk, end_chunk);
    if (outcome != Outcome::kWritten) return outcome;
  }
  return Outcome::kWritten;
}

// "Quendarix" in the file matio created: little-endian doubles, chunked and
// deflated; no fill is written, since every chunk is. `write(dataset)`
// writes its chunks.
template <typename WriteChunks>
Outcome write_dataset(hid_t file, const ChunkGrid& grid, WriteChunks write) {
  hsize_t dims[3];
  hsize_t chunk[3];
  dataset_dims(grid, dims, chunk);
  Hdf5Id space(H5Screate_simple(3, dims, nullptr), H5Sclose);
  Hdf5Id properties(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
  if (!space.valid() || !properties.valid() || H5Pset_chunk(properties.get(), 3, chunk) < 0 ||
      H5Pset_deflate(properties.get(), kDeflateLevel) < 0 ||
      H5Pset_fill_time(properties.get(), H5D_FILL_TIME_NEVER) < 0 ||
      // No times in the object's header: the same cube gives the same file.
      H5Pset_obj_track_times(properties.get(), 0) < 0) {
    return Outcome::kFailed;
  }
  Hdf5Id dataset(H5Dcreate2(file, "Quendarix", H5T_IEEE_F64LE, space.get(), H5P_DEFAULT, properties.get(),
                            H5P_DEFAULT),
                 H5Dclose);
  if (!dataset.valid() || !write_matlab_class(dataset.get())) return Outcome::kFailed;
  const Outcome outcome = write(dataset.get());
  if (!dataset.close()) return Outcome::kFailed;
  return outcome;
}

// The closed file opened again by HDF5: the dataset has the extents written
// and every chunk, read from the file, the bytes written (their size and
// checksum).
bool chunks_read_back(const std::string& path, const ChunkGrid& grid, const ChunkRecord* records,
                      unsigned char* buffer, uint64_t buffer_bytes) {
  Hdf5Id file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
  if (!file.valid()) return false;
  Hdf5Id dataset(H5Dopen2(file.get(), "Quendarix", H5P_DEFAULT), H5Dclose);
  if (!dataset.valid()) return false;
  Hdf5Id space(H5Dget_space(dataset.get()), H5Sclose);
  hsize_t expected[3];
  hsize_t unused[3];
  dataset_dims(grid, expected, unused);
  hsize_t dims[3];
  if (!space.valid() || H5Sget_simple_extent_ndims(space.get()) != 3 ||
      H5Sget_simple_extent_dims(space.get(), dims, nullptr) != 3 || !std::equal(dims, dims + 3, expected)) {
    return false;
  }
  for (int64_t chunk = 0; chunk < grid.count(); ++chunk) {
    int64_t origin[3];
    chunk_origin(grid, chunk, origin);
    hsize_t offset[3];
    to_hsize(origin, offset);
    hsize_t stored = 0;
    uint32_t filters = 0;
    if (H5Dget_chunk_storage_size(dataset.get(), offset, &stored) < 0 || stored != records[chunk].bytes ||
        stored > buffer_bytes || H5Dread_chunk(dataset.get(), H5P_DEFAULT, offset, &filters, buffer) < 0 ||
        filters != 0 || libdeflate_adler32(1, buffer, stored) != records[chunk].adler) {
      return false;
    }
  }
  return file.close();
}

// Everything the fast form holds until the file takes its name. A failure
// that unwinds past it (one met while the source makes a later slab of
// bands) takes the temporary file away too.
struct Mat73Export {
  std::string temp_path;  // "" once published or discarded
  ChunkRecord* records = nullptr;
  unsigned char* read_buffer = nullptr;
  ~Mat73Export() {
    std::free(records);
    std::free(read_buffer);
    if (!temp_path.empty()) discard_output(temp_path);
  }
};

[[noreturn]] void abandon_fast(Mat73Export& out, const char* message) {
  std::free(out.records);
  out.records = nullptr;
  std::free(out.read_buffer);
  out.read_buffer = nullptr;
  const std::string temp_path = out.temp_path;
  out.temp_path.clear();
  abandon_mat73(temp_path, nullptr, message);
}

// The complete file takes its name; publish_output removes it when it cannot.
void publish_fast(Mat73Export& out, const char* path) {
  const std::string temp_path = out.temp_path;
  out.temp_path.clear();
  if (!publish_output(temp_path, path)) fail_stdout(kStatusFailure, "%s\n", kCannotCreate);
}

// matio makes the file: the 512-byte user block with its MAT header (the
// text, the time of writing, the version and the byte order) and the empty
// HDF5 file behind it, which the dataset is then added to.
void create_mat73_file(Mat73Export& out, const char* path) {
  listen_to_matio();
  if (!reserve_output(path, out.temp_path)) {
    out.temp_path.clear();
    fail_stdout(kStatusFailure, "%s\n", kCannotCreate);
  }
  mat_t* mat = Mat_CreateVer(out.temp_path.c_str(), nullptr, MAT_FT_MAT73);
  if (mat == nullptr) abandon_fast(out, kCannotCreate);
  if (Mat_Close(mat) != 0 || matio_reported(kMatioFailure)) abandon_fast(out, kCannotWriteVariable);
}

uint64_t largest_chunk(const ChunkRecord* records, int64_t count) {
  uint64_t largest = 0;
  for (int64_t i = 0; i < count; ++i) largest = std::max(largest, records[i].bytes);
  return largest;
}

}  // namespace

bool needs_mat73(int64_t rows, int64_t cols, int64_t bands, int64_t value_bytes) {
  int64_t bytes = 0;
  if (__builtin_mul_overflow(rows, cols, &bytes) || __builtin_mul_overflow(bytes, bands, &bytes) ||
      __builtin_mul_overflow(bytes, value_bytes, &bytes)) {
    return true;
  }
  return bytes > kVersion5Limit;
}

namespace {

// The values (freed here) written by matio under the temporary name, then put in place.
void write_reserved_mat73(const char* path, const std::string& temp_path, void* values, matio_classes array_class,
                          matio_types data_type, int64_t rows, int64_t cols, int64_t bands) {
  mat_t* mat = Mat_CreateVer(temp_path.c_str(), nullptr, MAT_FT_MAT73);
  if (mat == nullptr) abandon_mat73(temp_path, values, kCannotCreate);
  size_t dims[3] = {static_cast<size_t>(rows), static_cast<size_t>(cols), static_cast<size_t>(bands)};
  matvar_t* var = Mat_VarCreate("Quendarix", array_class, data_type, 3, dims, values, MAT_F_DONT_COPY_DATA);
  const int written = var != nullptr ? Mat_VarWrite(mat, var, MAT_COMPRESSION_ZLIB) : -1;
  if (var != nullptr) Mat_VarFree(var);
  std::free(values);
  const int closed = Mat_Close(mat);
  if (written != 0 || closed != 0 || matio_reported(kMatioFailure) || !mat73_file_holds(temp_path, dims) ||
      !sync_file(temp_path)) {
    abandon_mat73(temp_path, nullptr, kCannotWriteVariable);
  }
  if (!publish_output(temp_path, path)) fail_stdout(kStatusFailure, "%s\n", kCannotCreate);
}

}  // namespace

namespace reference {

void export_mat73(const char* path, const int32_t* cube, int64_t rows, int64_t cols, int64_t bands) {
  listen_to_matio();
  std::string temp_path;
  if (!reserve_output(path, temp_path)) fail_stdout(kStatusFailure, "%s\n", kCannotCreate);
  double* values = zalloc_array<double>(rows * cols * bands);
  if (values == nullptr) abandon_mat73(temp_path, values, kNoMemoryForValues);
  to_column_major(cube, rows, cols, bands, values);
  write_reserved_mat73(path, temp_path, values, MAT_C_DOUBLE, MAT_T_DOUBLE, rows, cols, bands);
}

void write_mat73_values(const char* path, void* values, matio_classes array_class, matio_types data_type,
                        int64_t rows, int64_t cols, int64_t bands) {
  listen_to_matio();
  std::string temp_path;
  if (!reserve_output(path, temp_path)) {
    std::free(values);
    fail_stdout(kStatusFailure, "%s\n", kCannotCreate);
  }
  write_reserved_mat73(path, temp_path, values, array_class, data_type, rows, cols, bands);
}

}  // namespace reference

namespace fast {

namespace {

// The file of the h x w x bands cube of `grid`, its chunks written by
// `write(dataset)`, read back, synced and put in place.
template <typename WriteChunks>
void export_mat73_chunks(const char* path, const ChunkGrid& grid, Mat73Export& out, WriteChunks write) {
  out.records = zalloc_array<ChunkRecord>(grid.count());
  if (out.records == nullptr) abandon_fast(out, kNoMemoryForValues);
  Outcome outcome = Outcome::kFailed;
  {
    QuietHdf5 quiet;
    forget_write_failures();
    Hdf5Id access(checked_file_access(), H5Pclose);
    Hdf5Id file(access.valid() ? H5Fopen(out.temp_path.c_str(), H5F_ACC_RDWR, access.get()) : -1, H5Fclose);
    if (file.valid()) outcome = write_dataset(file.get(), grid, write);
    const bool closed = file.close();
    if ((!closed || write_failed()) && outcome == Outcome::kWritten) outcome = Outcome::kFailed;
  }
  if (outcome == Outcome::kNoMemory) abandon_fast(out, kNoMemoryForValues);
  if (outcome != Outcome::kWritten) abandon_fast(out, kCannotWriteVariable);
  // Read back before it takes its name, and synced: the result must survive whole.
  const uint64_t buffer_bytes = largest_chunk(out.records, grid.count());
  out.read_buffer = zalloc_array<unsigned char>(static_cast<int64_t>(buffer_bytes));
  if (out.read_buffer == nullptr) abandon_fast(out, kNoMemoryForValues);
  bool whole = false;
  {
    QuietHdf5 quiet;
    whole = chunks_read_back(out.temp_path, grid, out.records, out.read_buffer, buffer_bytes);
  }
  const size_t dims[3] = {static_cast<size_t>(grid.rows), static_cast<size_t>(grid.cols),
                          static_cast<size_t>(grid.bands)};
  if (!whole || !mat73_file_holds(out.temp_path, dims) || matio_reported(kMatioFailure) ||
      !sync_file(out.temp_path)) {
    abandon_fast(out, kCannotWriteVariable);
  }
  publish_fast(out, path);
}

// The bands the writer in pieces holds at once: what the source asks for,
// rounded up to whole chunks' bands, and no more than the cube has.
int64_t slab_bands(const BandSource& source, const ChunkGrid& grid) {
  const int64_t asked = std::max<int64_t>(1, source.bands_at_once);
  return std::min(grid.bands, (asked + grid.chunk_bands - 1) / grid.chunk_bands * grid.chunk_bands);
}

}  // namespace

void export_mat73(const char* path, const int32_t* cube, int64_t rows, int64_t cols, int64_t bands,
                  const Window& window) {
  const int64_t h = static_cast<int64_t>(window.last_row) - window.first_row + 1;
  const int64_t w = static_cast<int64_t>(window.last_col) - window.first_col + 1;
  const ChunkGrid grid = chunk_grid(h, w, bands);
  const WindowSource source{cube, rows, cols, window};
  Mat73Export out;
  create_mat73_file(out, path);
  export_mat73_chunks(path, grid, out,
                      [&](hid_t dataset) { return write_chunks(dataset, source, grid, out.records); });
}

void export_mat73(const char* path, const BandSource& source, int64_t rows, int64_t cols, int64_t bands) {
  const ChunkGrid grid = chunk_grid(rows, cols, bands);
  const int64_t held_bands = slab_bands(source, grid);
  Mat73Export out;
  create_mat73_file(out, path);
  OwnedBlock<int32_t> slab(zalloc_array<int32_t>(held_bands * rows * cols));
  if (slab.get() == nullptr) abandon_fast(out, kNoMemoryForValues);
  export_mat73_chunks(path, grid, out, [&](hid_t dataset) {
    return write_chunks(dataset, source, slab.get(), held_bands, grid, out.records);
  });
}

}  // namespace fast

}  // namespace mat_internal
