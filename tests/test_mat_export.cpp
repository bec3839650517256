// The export's two forms: the chunked zlib stream on all cores and matio's
// one stream. Whatever the compressed bytes, both files inflate to the same
// matrix element, which matio and scipy read as the cube; the chunked bytes
// are the same on any number of threads. MAT 7.3 files alike: the chunks
// deflated on all cores and matio's writer hold the same array for matio and
// h5py, and the chunked file is the same on any number of threads.
#include <gtest/gtest.h>
#include <unistd.h>
#include <matio.h>
#include <omp.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "chunked_inflate.h"
#include "band_source.h"
#include "chunked_zlib.h"
#include "death_support.h"
#include "export73.h"
#include "export_forms.h"
#include "failure.h"
#include "mat_scaled_export.h"
#include "mat_cube.h"
#include "quendarix_chunks.h"
#include "test_support.h"

namespace {

using chunked_zlib::kChunkBytes;
using test_support::Cube;
using test_support::read_file;
using test_support::run_command;
using test_support::TempDir;
using test_support::write_file;

constexpr size_t kHeaderBytes = 128;
constexpr size_t kTagBytes = 8;

// ---------------------------------------------------------------------------
// The chunked stream on its own

enum class Content { kSmooth, kRandom, kZeros, kMixed, kRandomWithPieceEnds };

// Smooth runs compress into Huffman blocks, random bytes into stored blocks
// (which end on a byte boundary), zeros into a few long matches; mixed
// switches every 100,000 bytes, so that chunks end in every kind of block.
class PatternSource : public chunked_zlib::StreamSource {
 public:
  PatternSource(Content content, int64_t length) : bytes_(static_cast<size_t>(length)) {
    std::mt19937 engine(11);
    for (int64_t i = 0; i < length; ++i) {
      const bool random = content == Content::kRandom || (content == Content::kMixed && i / 100000 % 2 == 1);
      const unsigned char smooth = static_cast<unsigned char>((i / 7 + i / 1031) % 23 + engine() % 3);
      bytes_[static_cast<size_t>(i)] = content == Content::kZeros ? 0 : random ? engine() & 0xff : smooth;
    }
    // Random bytes, stored as they are, with the bytes that end a piece
    // (00 00 FF FF) among them.
    if (content == Content::kRandomWithPieceEnds) {
      for (int64_t i = 0; i < length; ++i) bytes_[static_cast<size_t>(i)] = engine() & 0xff;
      for (int64_t i = 1000; i + 4 <= length; i += 50000) {
        std::memcpy(bytes_.data() + i, "\x00\x00\xff\xff", 4);
      }
    }
  }
  void fill(int64_t offset, int64_t count, unsigned char* out) const override {
    if (count > 0) std::memcpy(out, bytes_.data() + offset, static_cast<size_t>(count));
  }
  const std::vector<unsigned char>& bytes() const { return bytes_; }

 private:
  std::vector<unsigned char> bytes_;
};

// The stream written on `threads` threads, as the bytes of its file.
std::string chunked_stream(const PatternSource& source, int threads) {
  const int saved = omp_get_max_threads();
  omp_set_num_threads(threads);
  std::FILE* file = std::tmpfile();
  int64_t written = 0;
  const chunked_zlib::ZlibWrite outcome =
      chunked_zlib::write_chunked_zlib(file, source, static_cast<int64_t>(source.bytes().size()), written);
  omp_set_num_threads(saved);
  std::string bytes(static_cast<size_t>(std::ftell(file)), '\0');
  std::rewind(file);
  const size_t read = std::fread(&bytes[0], 1, bytes.size(), file);
  std::fclose(file);
  EXPECT_EQ(outcome, chunked_zlib::ZlibWrite::kWritten);
  EXPECT_EQ(read, bytes.size());
  EXPECT_EQ(written, static_cast<int64_t>(bytes.size()));
  return bytes;
}

// Inflates one whole zlib stream, checksum included: the stream must end
// exactly where the bytes do.
bool inflates_to(const std::string& stream, const std::vector<unsigned char>& expected) {
  std::vector<unsigned char> out(expected.size() + 1);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&z, Z_FINISH);
  const bool whole = status == Z_STREAM_END && z.avail_in == 0 && z.total_out == expected.size();
  inflateEnd(&z);
  return whole && (expected.empty() || std::memcmp(out.data(), expected.data(), expected.size()) == 0);
}

struct StreamCase {
  const char* name;
  Content content;
  int64_t length;
};

class ChunkedStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(ChunkedStream, InflatesToTheSourceWithTheSameBytesOnAnyNumberOfThreads) {
  const PatternSource source(GetParam().content, GetParam().length);
  const std::string one = chunked_stream(source, 1);
  EXPECT_TRUE(inflates_to(one, source.bytes()));
  for (const int threads : {3, 4}) EXPECT_EQ(chunked_stream(source, threads), one) << threads << " threads";
}

// The stream inflated a piece a thread, into exactly `out_bytes` bytes.
bool inflates_in_pieces(const std::string& stream, int64_t out_bytes, std::vector<unsigned char>& out, int threads,
                        int64_t min_pieces = 2) {
  out.assign(static_cast<size_t>(out_bytes) + 1, 0xA5);
  return chunked_zlib::inflate_pieces_at_once(reinterpret_cast<const unsigned char*>(stream.data()),
                                              static_cast<int64_t>(stream.size()), out.data(), out_bytes, threads,
                                              min_pieces);
}

// The windowed inflation, its windows laid one after the other into `out`
// (each where it says it begins, and only there).
bool inflates_in_windows(const std::string& stream, int64_t out_bytes, std::vector<unsigned char>& out, int threads,
                         int64_t window_bytes, int64_t min_pieces = 2) {
  out.assign(static_cast<size_t>(out_bytes) + 1, 0xA5);
  int64_t next = 0;
  const auto consume = [&](const unsigned char* window, int64_t first, int64_t bytes) {
    EXPECT_EQ(first, next) << "windows out of order";
    if (first != next || first + bytes > out_bytes) return false;
    std::copy(window, window + bytes, out.begin() + first);
    next = first + bytes;
    return true;
  };
  const bool whole = chunked_zlib::inflate_pieces_in_windows(reinterpret_cast<const unsigned char*>(stream.data()),
                                                             static_cast<int64_t>(stream.size()), out_bytes, threads,
                                                             window_bytes, consume, min_pieces);
  return whole && next == out_bytes;
}

// Every stream of two pieces or more inflates a piece a thread to the very
// source on any number of threads, at once or a window of pieces at a time;
// one piece is left to a one-stream inflater.
TEST_P(ChunkedStream, InflatesAPieceAThreadToTheSource) {
  const PatternSource source(GetParam().content, GetParam().length);
  const std::string stream = chunked_stream(source, 4);
  const int64_t length = static_cast<int64_t>(source.bytes().size());
  const bool pieces = length > kChunkBytes;
  for (const int threads : {1, 4}) {
    std::vector<unsigned char> out;
    EXPECT_EQ(inflates_in_pieces(stream, length, out, threads), pieces) << threads << " threads";
    if (!pieces) continue;
    EXPECT_TRUE(std::equal(source.bytes().begin(), source.bytes().end(), out.begin())) << threads << " threads";
    EXPECT_EQ(out.back(), 0xA5) << "written past the end";
    for (const int64_t window : {int64_t{1}, 3 * kChunkBytes}) {
      EXPECT_TRUE(inflates_in_windows(stream, length, out, threads, window)) << threads << " threads, " << window;
      EXPECT_TRUE(std::equal(source.bytes().begin(), source.bytes().end(), out.begin())) << window;
    }
  }
}

// Deflates `bytes` as one zlib stream, flushing every `flush_every` bytes
// with `flush` (Z_NO_FLUSH: never).
std::string zlib_stream(const std::vector<unsigned char>& bytes, int flush, int64_t flush_every) {
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, Z_DEFAULT_COMPRESSION), Z_OK);
  std::string out;
  std::vector<unsigned char> buffer(1 << 16);
  for (int64_t offset = 0; offset <= static_cast<int64_t>(bytes.size()); offset += flush_every) {
    const int64_t count = std::min<int64_t>(flush_every, static_cast<int64_t>(bytes.size()) - offset);
    const bool last = offset + count >= static_cast<int64_t>(bytes.size());
    z.next_in = const_cast<Bytef*>(bytes.data() + offset);
    z.avail_in = static_cast<uInt>(count);
    int status = Z_OK;
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      status = deflate(&z, last ? Z_FINISH : flush);
      out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - z.avail_out);
    } while (z.avail_out == 0 || (last && status != Z_STREAM_END));
    if (last) break;
  }
  deflateEnd(&z);
  return out;
}

// What a piece-a-thread inflation must refuse, so that the one-stream
// inflater tells: streams of other writers (which are still one valid
// stream), and pieces whose bytes, checksum or size do not hold.
TEST(PiecesAtOnce, RefusesWhatIsNotAWholeStreamOfIndependentPieces) {
  const PatternSource source(Content::kMixed, 12 * kChunkBytes + 99);
  const int64_t length = static_cast<int64_t>(source.bytes().size());
  const std::string pieces = chunked_stream(source, 4);
  std::string damaged_piece = pieces;
  damaged_piece[pieces.size() / 2] = static_cast<char>(damaged_piece[pieces.size() / 2] ^ 0x10);
  std::string wrong_checksum = pieces;
  wrong_checksum.back() = static_cast<char>(wrong_checksum.back() ^ 1);
  const struct {
    const char* name;
    std::string stream;
    int64_t out_bytes;
  } refused[] = {
      {"one deflate stream", zlib_stream(source.bytes(), Z_NO_FLUSH, length), length},
      // Sync flushes keep the window: later pieces refer back into earlier ones.
      {"sync-flushed one stream", zlib_stream(source.bytes(), Z_SYNC_FLUSH, kChunkBytes), length},
      {"a damaged piece", damaged_piece, length},
      {"a wrong checksum", wrong_checksum, length},
      {"a byte more than the stream holds", pieces, length + 1},
      {"a byte less than the stream holds", pieces, length - 1},
      {"cut short", pieces.substr(0, pieces.size() - 1000), length},
  };
  for (const auto& c : refused) {
    std::vector<unsigned char> out;
    EXPECT_FALSE(inflates_in_pieces(c.stream, c.out_bytes, out, 4)) << c.name;
    EXPECT_FALSE(inflates_in_windows(c.stream, c.out_bytes, out, 4, 2 * kChunkBytes)) << c.name << ", in windows";
  }
  // Stored data that hold the bytes that end a piece.
  const PatternSource stored(Content::kRandomWithPieceEnds, 6 * kChunkBytes);
  std::vector<unsigned char> out;
  EXPECT_FALSE(inflates_in_pieces(chunked_stream(stored, 4), 6 * kChunkBytes, out, 4)) << "piece ends in stored data";
  // Full flushes forget the window, so pieces of zlib's own inflate alike.
  const std::string full_flushed = zlib_stream(source.bytes(), Z_FULL_FLUSH, kChunkBytes);
  EXPECT_TRUE(inflates_in_pieces(full_flushed, length, out, 4)) << "full flushes";
  EXPECT_TRUE(std::equal(source.bytes().begin(), source.bytes().end(), out.begin()));
  EXPECT_FALSE(inflates_in_pieces(pieces, length, out, 4, 14)) << "fewer pieces than asked for";
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, ChunkedStream,
    ::testing::Values(StreamCase{"empty", Content::kSmooth, 0}, StreamCase{"one_byte", Content::kSmooth, 1},
                      StreamCase{"a_byte_short_of_a_chunk", Content::kSmooth, kChunkBytes - 1},
                      StreamCase{"one_chunk", Content::kSmooth, kChunkBytes},
                      StreamCase{"a_byte_into_the_second", Content::kSmooth, kChunkBytes + 1},
                      StreamCase{"smooth_chunks", Content::kSmooth, 9 * kChunkBytes + 12345},
                      StreamCase{"random_chunks", Content::kRandom, 3 * kChunkBytes + 77},
                      StreamCase{"zero_chunks", Content::kZeros, 4 * kChunkBytes},
                      StreamCase{"mixed_chunks", Content::kMixed, 24 * kChunkBytes + 5}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// MAT files of both forms

// Distinct samples over the whole int32 range, both extremes included.
Cube varied_cube(int32_t rows, int32_t cols, int32_t bands) {
  Cube cube{rows, cols, bands, std::vector<int32_t>(static_cast<size_t>(rows) * cols * bands)};
  std::mt19937 engine(3);
  for (size_t i = 0; i < cube.samples.size(); ++i) {
    cube.samples[i] = i % 5 == 0 ? static_cast<int32_t>(engine()) : static_cast<int32_t>(i % 4099) - 2000;
  }
  cube.samples.front() = INT32_MIN;
  cube.samples.back() = INT32_MAX;
  return cube;
}

// The first element of a MAT file inflated: the matrix element, tags and
// samples. Empty when the file is not one compressed element that ends
// where the file does.
std::string inflated_element(const std::string& file) {
  if (file.size() < kHeaderBytes + kTagBytes) return "";
  uint32_t tag[2];
  std::memcpy(tag, file.data() + kHeaderBytes, sizeof tag);
  if (tag[0] != MAT_T_COMPRESSED || kHeaderBytes + kTagBytes + tag[1] != file.size()) return "";
  std::vector<unsigned char> out(size_t{1} << 26);
  uLongf size = static_cast<uLongf>(out.size());
  if (uncompress(out.data(), &size, reinterpret_cast<const Bytef*>(file.data() + kHeaderBytes + kTagBytes),
                 tag[1]) != Z_OK) {
    return "";
  }
  return std::string(reinterpret_cast<const char*>(out.data()), size);
}

// The window's samples as matio reads the file: column-major doubles.
std::vector<double> read_by_matio(const std::string& path, std::vector<size_t>& dims) {
  mat_t* mat = Mat_Open(path.c_str(), MAT_ACC_RDONLY);
  if (mat == nullptr) return {};
  matvar_t* var = Mat_VarReadNext(mat);
  std::vector<double> values;
  if (var != nullptr && var->class_type == MAT_C_DOUBLE && var->data != nullptr) {
    dims.assign(var->dims, var->dims + var->rank);
    const double* data = static_cast<const double*>(var->data);
    values.assign(data, data + var->nbytes / sizeof(double));
    EXPECT_STREQ(var->name, "Quendarix");
  }
  Mat_VarFree(var);
  Mat_Close(mat);
  return values;
}

std::vector<double> window_column_major(const Cube& cube, const Window& window) {
  std::vector<double> values;
  for (int32_t b = 0; b < cube.bands; ++b) {
    for (int32_t c = window.first_col; c <= window.last_col; ++c) {
      for (int32_t r = window.first_row; r <= window.last_row; ++r) values.push_back(cube.at(r, c, b));
    }
  }
  return values;
}

struct ExportCase {
  const char* name;
  int32_t rows, cols, bands;
  Window window;
};

class ExportForms : public ::testing::TestWithParam<ExportCase> {};

TEST_P(ExportForms, BothInflateToOneElementThatMatioReadsAsTheWindow) {
  const ExportCase& c = GetParam();
  const Cube cube = varied_cube(c.rows, c.cols, c.bands);
  TempDir dir;
  const std::string fast = dir.file("fast.mat");
  const std::string straightforward = dir.file("straightforward.mat");
  mat_internal::fast::export_window(fast.c_str(), cube.samples.data(), c.rows, c.cols, c.bands, c.window);
  mat_internal::reference::export_window(straightforward.c_str(), cube.samples.data(), c.rows, c.cols, c.bands,
                                         c.window);
  const std::string fast_file = read_file(fast);
  const std::string straightforward_file = read_file(straightforward);
  // The header is matio's: its text, version and byte order.
  EXPECT_EQ(fast_file.substr(0, 10), "MATLAB 5.0");
  EXPECT_EQ(fast_file.substr(116, 12), straightforward_file.substr(116, 12));
  const std::string element = inflated_element(fast_file);
  ASSERT_FALSE(element.empty());
  EXPECT_TRUE(element == inflated_element(straightforward_file)) << "the inflated elements differ";

  std::vector<size_t> dims;
  const std::vector<double> values = read_by_matio(fast, dims);
  const size_t h = static_cast<size_t>(c.window.last_row - c.window.first_row + 1);
  const size_t w = static_cast<size_t>(c.window.last_col - c.window.first_col + 1);
  EXPECT_EQ(dims, (std::vector<size_t>{h, w, static_cast<size_t>(c.bands)}));
  EXPECT_TRUE(values == window_column_major(cube, c.window)) << "matio reads other samples";
}

INSTANTIATE_TEST_SUITE_P(
    Windows, ExportForms,
    ::testing::Values(ExportCase{"small_whole", 3, 5, 2, Window{0, 4, 0, 2}},
                      ExportCase{"one_sample", 1, 1, 1, Window{0, 0, 0, 0}},
                      ExportCase{"one_pixel_of_every_band", 6, 4, 3, Window{2, 2, 5, 5}},
                      // 8 bytes a sample: the element spans four chunks, the last one short.
                      ExportCase{"several_chunks", 97, 89, 13, Window{0, 88, 0, 96}},
                      ExportCase{"window_of_several_chunks", 97, 89, 13, Window{5, 80, 3, 90}},
                      // Columns of 9000 samples: a chunk holds three and a half of them.
                      ExportCase{"tall_columns", 9000, 7, 2, Window{0, 6, 0, 8999}}),
    [](const ::testing::TestParamInfo<ExportCase>& info) { return std::string(info.param.name); });

TEST(ExportForms, ChunkedFileIsTheSameOnAnyNumberOfThreads) {
  const Cube cube = varied_cube(97, 89, 13);
  TempDir dir;
  std::string first;
  for (const int threads : {1, 3, 4}) {
    const int saved = omp_get_max_threads();
    omp_set_num_threads(threads);
    exportMATFile(dir.file("out.mat").c_str(), cube.samples.data(), cube.rows, cube.cols, cube.bands);
    omp_set_num_threads(saved);
    const std::string body = read_file(dir.file("out.mat")).substr(kHeaderBytes);
    if (first.empty()) first = body;
    EXPECT_TRUE(body == first) << threads << " threads";
  }
}

TEST(ExportForms, ScipyReadsTheChunkedFile) {
  if (run_command("/usr/bin/python3 -c 'import scipy.io'").status != 0) GTEST_SKIP() << "no scipy";
  const Cube cube = varied_cube(97, 89, 13);
  TempDir dir;
  mat_internal::fast::export_window(dir.file("out.mat").c_str(), cube.samples.data(), cube.rows, cube.cols,
                                    cube.bands, Window{0, cube.cols - 1, 0, cube.rows - 1});
  write_file(dir.file("read.py"),
             "import scipy.io as sio, numpy as np\n"
             "x = sio.loadmat('out.mat')['Quendarix']\n"
             "print(x.dtype, *x.shape)\n"
             "open('samples', 'wb').write(np.asarray(x, dtype='<f8').tobytes(order='F'))\n");
  const auto result = run_command("/usr/bin/python3 read.py", dir.path());
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "float64 97 89 13\n");
  const std::vector<double> expected =
      window_column_major(cube, Window{0, cube.cols - 1, 0, cube.rows - 1});
  const std::string samples = read_file(dir.file("samples"));
  ASSERT_EQ(samples.size(), expected.size() * sizeof(double));
  EXPECT_EQ(std::memcmp(samples.data(), expected.data(), samples.size()), 0);
}

// The timing scripts' identity check: the same content whatever the
// compression, another sample makes another content.
TEST(ExportForms, SameMatContentComparesWhatTheFilesInflateTo) {
  if (run_command("python3 -c 'import zlib'").status != 0) GTEST_SKIP() << "no python3";
  Cube cube = varied_cube(97, 89, 13);
  TempDir dir;
  const Window whole{0, cube.cols - 1, 0, cube.rows - 1};
  mat_internal::fast::export_window(dir.file("fast.mat").c_str(), cube.samples.data(), cube.rows, cube.cols,
                                    cube.bands, whole);
  mat_internal::reference::export_window(dir.file("straightforward.mat").c_str(), cube.samples.data(), cube.rows,
                                         cube.cols, cube.bands, whole);
  cube.at(50, 60, 7) += 1;
  mat_internal::fast::export_window(dir.file("other.mat").c_str(), cube.samples.data(), cube.rows, cube.cols,
                                    cube.bands, whole);
  write_file(dir.file("cut.mat"), read_file(dir.file("fast.mat")).substr(0, 4000));
  const std::string script = "python3 " + test_support::data_path("../scripts/same_mat_content.py");
  EXPECT_EQ(run_command(script + " fast.mat straightforward.mat", dir.path()).status, 0);
  EXPECT_EQ(run_command(script + " fast.mat other.mat", dir.path()).status, 1);
  const auto cut = run_command(script + " fast.mat cut.mat", dir.path());
  EXPECT_EQ(cut.status, 2);
  EXPECT_NE(cut.err.find("cut short"), std::string::npos) << cut.err;
}

// ---------------------------------------------------------------------------
// MAT 7.3 files of both forms, written at small sizes by calling the writers
// themselves (the programs turn to them only beyond 4 GiB of doubles)

// The window as a BV cube of its own, what matio's writer is given.
Cube window_cube(const Cube& cube, const Window& window) {
  Cube cut{window.last_row - window.first_row + 1, window.last_col - window.first_col + 1, cube.bands, {}};
  for (int32_t b = 0; b < cube.bands; ++b) {
    for (int32_t r = window.first_row; r <= window.last_row; ++r) {
      for (int32_t c = window.first_col; c <= window.last_col; ++c) cut.samples.push_back(cube.at(r, c, b));
    }
  }
  return cut;
}

void write_fast_mat73(const std::string& path, const Cube& cube, const Window& window) {
  mat_internal::fast::export_mat73(path.c_str(), cube.samples.data(), cube.rows, cube.cols, cube.bands, window);
}

void write_reference_mat73(const std::string& path, const Cube& cube) {
  mat_internal::reference::export_mat73(path.c_str(), cube.samples.data(), cube.rows, cube.cols, cube.bands);
}

Window whole_of(const Cube& cube) { return Window{0, cube.cols - 1, 0, cube.rows - 1}; }

TEST(Mat73Chunks, TilesOfABandWithFewChunksMuchSmallerThanATile) {
  const mat_internal::ChunkGrid square = mat_internal::chunk_grid(4096, 4096, 32);
  EXPECT_EQ(square.chunk_rows, 256);
  EXPECT_EQ(square.chunk_cols, 256);
  EXPECT_EQ(square.chunk_bands, 1);
  EXPECT_EQ(square.count(), 16 * 16 * 32);
  // A line of one row, a column of one column: the tile runs along it.
  const mat_internal::ChunkGrid line = mat_internal::chunk_grid(1, 200000, 2);
  EXPECT_EQ(line.chunk_cols, mat_internal::kChunkSamples);
  EXPECT_EQ(line.count(), 4 * 2);
  const mat_internal::ChunkGrid column = mat_internal::chunk_grid(200000, 1, 2);
  EXPECT_EQ(column.chunk_rows, mat_internal::kChunkSamples);
  // Small bands share a chunk.
  const mat_internal::ChunkGrid small = mat_internal::chunk_grid(20, 30, 300);
  EXPECT_EQ(small.chunk_rows * small.chunk_cols, 600);
  EXPECT_EQ(small.chunk_bands, mat_internal::kChunkSamples / 600);
  EXPECT_EQ(small.count(), 3);
  const mat_internal::ChunkGrid one = mat_internal::chunk_grid(1, 1, 1);
  EXPECT_EQ(one.count(), 1);
  EXPECT_EQ(one.chunk_samples(), 1);
}

struct Mat73Case {
  const char* name;
  int32_t rows, cols, bands;
  Window window;
};

class Mat73Forms : public ::testing::TestWithParam<Mat73Case> {};

TEST_P(Mat73Forms, BothHoldTheWindowForMatio) {
  const Mat73Case& c = GetParam();
  const Cube cube = varied_cube(c.rows, c.cols, c.bands);
  TempDir dir;
  write_fast_mat73(dir.file("fast.mat"), cube, c.window);
  write_reference_mat73(dir.file("matio.mat"), window_cube(cube, c.window));
  const std::string fast_file = read_file(dir.file("fast.mat"));
  // matio's header: its text, the version and the byte order.
  EXPECT_EQ(fast_file.substr(0, 10), "MATLAB 7.3");
  EXPECT_EQ(fast_file.substr(124, 4), read_file(dir.file("matio.mat")).substr(124, 4));
  std::vector<size_t> fast_dims;
  std::vector<size_t> matio_dims;
  const std::vector<double> fast = read_by_matio(dir.file("fast.mat"), fast_dims);
  const std::vector<double> matio = read_by_matio(dir.file("matio.mat"), matio_dims);
  const size_t h = static_cast<size_t>(c.window.last_row - c.window.first_row + 1);
  const size_t w = static_cast<size_t>(c.window.last_col - c.window.first_col + 1);
  EXPECT_EQ(fast_dims, (std::vector<size_t>{h, w, static_cast<size_t>(c.bands)}));
  EXPECT_EQ(fast_dims, matio_dims);
  EXPECT_TRUE(fast == window_column_major(cube, c.window)) << "matio reads other samples";
  EXPECT_TRUE(fast == matio) << "the two forms hold other arrays";
  // The program's reader takes it as the window.
  EXPECT_EQ(test_support::import_cube(dir.file("fast.mat")), window_cube(cube, c.window));
  EXPECT_EQ(test_support::directory_entries(dir.path()), (std::vector<std::string>{"fast.mat", "matio.mat"}));
}

INSTANTIATE_TEST_SUITE_P(
    Windows, Mat73Forms,
    ::testing::Values(Mat73Case{"small_whole", 3, 5, 2, Window{0, 4, 0, 2}},
                      Mat73Case{"one_sample", 1, 1, 1, Window{0, 0, 0, 0}},
                      // Tiles of 256 x 256 with short ones at the edges.
                      Mat73Case{"tiles_with_edges", 300, 530, 3, Window{0, 529, 0, 299}},
                      Mat73Case{"window_of_tiles", 300, 530, 3, Window{7, 520, 11, 290}},
                      Mat73Case{"one_pixel_of_every_band", 6, 4, 3, Window{2, 2, 5, 5}},
                      // Bands of 600 samples, 109 to a chunk, the last chunk short.
                      Mat73Case{"bands_sharing_chunks", 20, 30, 150, Window{0, 29, 0, 19}},
                      Mat73Case{"one_long_row", 1, 70000, 2, Window{0, 69999, 0, 0}}),
    [](const ::testing::TestParamInfo<Mat73Case>& info) { return std::string(info.param.name); });

TEST(Mat73Forms, ChunkedFileIsTheSameOnAnyNumberOfThreads) {
  const Cube cube = varied_cube(300, 530, 3);
  TempDir dir;
  std::string first;
  for (const int threads : {1, 3, 4}) {
    const int saved = omp_get_max_threads();
    omp_set_num_threads(threads);
    write_fast_mat73(dir.file("out.mat"), cube, whole_of(cube));
    omp_set_num_threads(saved);
    // Past the header's text, which holds the time of writing.
    const std::string body = read_file(dir.file("out.mat")).substr(116);
    if (first.empty()) first = body;
    EXPECT_TRUE(body == first) << threads << " threads";
  }
}

// ---------------------------------------------------------------------------
// A cube written from its bands as they are made, in both versions

struct BandsCase {
  const char* name;
  int32_t rows, cols, bands;
  int64_t at_once;  // the bands the source offers at a time
};

// The bands of `cube`, each one asked for noted in `asked`.
BandSource noting_source(const Cube& cube, int64_t at_once, std::vector<int64_t>& asked) {
  const int64_t plane = static_cast<int64_t>(cube.rows) * cube.cols;
  BandSource source;
  source.bands_at_once = at_once;
  source.fill = [&cube, &asked, plane](int64_t first, int64_t count, int32_t* out) {
    for (int64_t b = first; b < first + count; ++b) asked.push_back(b);
    std::memcpy(out, cube.samples.data() + first * plane, static_cast<size_t>(count * plane) * sizeof(int32_t));
  };
  return source;
}

std::vector<int64_t> every_band(int32_t bands) {
  std::vector<int64_t> all(static_cast<size_t>(bands));
  for (int32_t b = 0; b < bands; ++b) all[static_cast<size_t>(b)] = b;
  return all;
}

class BandsForms : public ::testing::TestWithParam<BandsCase> {};

// Past the header's text, which holds the time of writing, the file is the
// whole cube's, and every band was made once, in order.
TEST_P(BandsForms, WriteTheWholeCubesFileMakingEachBandOnceInOrder) {
  const BandsCase& c = GetParam();
  const Cube cube = varied_cube(c.rows, c.cols, c.bands);
  TempDir dir;
  mat_internal::fast::export_window(dir.file("whole5.mat").c_str(), cube.samples.data(), c.rows, c.cols, c.bands,
                                    whole_of(cube));
  mat_internal::fast::export_mat73(dir.file("whole73.mat").c_str(), cube.samples.data(), c.rows, c.cols, c.bands,
                                   whole_of(cube));
  std::vector<int64_t> asked5;
  mat_internal::fast::export_bands(dir.file("bands5.mat").c_str(), noting_source(cube, c.at_once, asked5), c.rows,
                                   c.cols, c.bands);
  std::vector<int64_t> asked73;
  mat_internal::fast::export_mat73(dir.file("bands73.mat").c_str(), noting_source(cube, c.at_once, asked73), c.rows,
                                   c.cols, c.bands);
  EXPECT_TRUE(read_file(dir.file("bands5.mat")).substr(116) == read_file(dir.file("whole5.mat")).substr(116));
  EXPECT_TRUE(read_file(dir.file("bands73.mat")).substr(116) == read_file(dir.file("whole73.mat")).substr(116));
  EXPECT_EQ(asked5, every_band(c.bands));
  EXPECT_EQ(asked73, every_band(c.bands));
  EXPECT_EQ(test_support::import_cube(dir.file("bands5.mat")), cube);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, BandsForms,
    ::testing::Values(BandsCase{"one_sample", 1, 1, 1, 1},
                      // Bands of 1.2 MiB of doubles, chunks of the zlib stream across their ends.
                      BandsCase{"bands_beyond_a_chunk_one_at_a_time", 300, 530, 5, 1},
                      BandsCase{"bands_beyond_a_chunk_two_at_a_time", 300, 530, 5, 2},
                      // Bands of 600 samples: many to a chunk of either version.
                      BandsCase{"bands_sharing_chunks", 20, 30, 150, 1},
                      BandsCase{"a_few_at_a_time", 97, 89, 13, 3},
                      BandsCase{"more_than_the_cube_at_once", 97, 89, 13, 40},
                      BandsCase{"one_long_row", 1, 70000, 2, 1}),
    [](const ::testing::TestParamInfo<BandsCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The variable of a scaled target: the values in the input's units and class

struct ScaledCase {
  const char* name;
  int32_t rows, cols, bands;
  bool single;
  bool masked;  // some pixels outside the footprint
};

class ScaledForms : public ::testing::TestWithParam<ScaledCase> {};

// The chunked file, of the whole cube and of its bands as they are made,
// inflates to matio's element, padding and NaN included; matio reads the
// values back in their class.
TEST_P(ScaledForms, ChunkedFilesInflateToMatiosElement) {
  const ScaledCase& c = GetParam();
  const Cube cube = varied_cube(c.rows, c.cols, c.bands);
  std::vector<uint8_t> outside(static_cast<size_t>(c.rows) * c.cols, 0);
  for (size_t i = 0; i < outside.size(); i += 7) outside[i] = c.masked ? 1 : 0;
  outside.back() = 0;  // the sample checked below
  ScaledMatOutput output;
  output.factor = 1000.0 / 3.0;
  output.single = c.single;
  output.outside = c.masked ? &outside : nullptr;
  TempDir dir;
  mat_internal::reference::export_scaled(dir.file("matio.mat").c_str(), cube.samples.data(), c.rows, c.cols,
                                         c.bands, output);
  mat_internal::fast::export_scaled(dir.file("whole.mat").c_str(), cube.samples.data(), c.rows, c.cols, c.bands,
                                    output);
  std::vector<int64_t> asked;
  mat_internal::fast::export_scaled_bands(dir.file("bands.mat").c_str(), noting_source(cube, 1, asked), c.rows,
                                          c.cols, c.bands, output);
  const std::string element = inflated_element(read_file(dir.file("matio.mat")));
  ASSERT_FALSE(element.empty());
  EXPECT_TRUE(inflated_element(read_file(dir.file("whole.mat"))) == element) << "the whole cube's element differs";
  EXPECT_TRUE(read_file(dir.file("bands.mat")).substr(116) == read_file(dir.file("whole.mat")).substr(116));
  EXPECT_EQ(asked, every_band(c.bands));

  mat_t* mat = Mat_Open(dir.file("bands.mat").c_str(), MAT_ACC_RDONLY);
  ASSERT_NE(mat, nullptr);
  matvar_t* var = Mat_VarReadNext(mat);
  ASSERT_NE(var, nullptr);
  EXPECT_EQ(var->class_type, c.single ? MAT_C_SINGLE : MAT_C_DOUBLE);
  const size_t pixels = static_cast<size_t>(c.rows) * c.cols;
  ASSERT_EQ(var->nbytes, pixels * c.bands * (c.single ? 4 : 8));
  // Sample (r, c, b) at r + c * rows + b * pixels.
  const size_t last_col = static_cast<size_t>(c.cols) - 1;
  const size_t at = static_cast<size_t>(c.rows) - 1 + last_col * c.rows + (c.bands - 1) * pixels;
  const double expected = cube.samples.back() / output.factor;
  const double read = c.single ? static_cast<const float*>(var->data)[at] : static_cast<const double*>(var->data)[at];
  EXPECT_EQ(read, c.single ? static_cast<double>(static_cast<float>(expected)) : expected);
  if (c.masked) {
    const double first = c.single ? static_cast<const float*>(var->data)[0] : static_cast<const double*>(var->data)[0];
    EXPECT_TRUE(std::isnan(first));
  }
  Mat_VarFree(var);
  Mat_Close(mat);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ScaledForms,
    ::testing::Values(ScaledCase{"one_single", 1, 1, 1, true, false},
                      // An odd count of singles: four bytes of padding after them.
                      ScaledCase{"odd_singles_masked", 3, 5, 3, true, true},
                      ScaledCase{"doubles_masked", 97, 89, 13, false, true},
                      // Singles across chunks, in tall columns that a chunk cuts.
                      ScaledCase{"tall_singles_across_chunks", 9001, 7, 3, true, true},
                      ScaledCase{"bands_beyond_a_chunk", 300, 530, 3, true, false}),
    [](const ::testing::TestParamInfo<ScaledCase>& info) { return std::string(info.param.name); });

// A memory failure met while the source makes a later slab of bands, thrown
// as the programs throw their failures: it reaches the caller with its
// message and status, and neither the file nor its temporary stays behind,
// in either version.
TEST(BandsForms, AFailureOfALaterSlabLeavesNoFile) {
  const Cube cube = varied_cube(300, 530, 5);
  const int64_t plane = int64_t{cube.rows} * cube.cols;
  BandSource source;
  source.bands_at_once = 1;
  source.fill = [&](int64_t first, int64_t count, int32_t* out) {
    if (first > 1) fail_stdout(kStatusFatal, "error al reservar memoria2\n");
    std::memcpy(out, cube.samples.data() + first * plane, static_cast<size_t>(count * plane) * sizeof(int32_t));
  };
  ScaledMatOutput scaled;
  scaled.single = true;
  const std::vector<std::pair<const char*, std::function<void(const char*)>>> writers = {
      {"version 5", [&](const char* path) { mat_internal::fast::export_bands(path, source, cube.rows, cube.cols,
                                                                              cube.bands); }},
      {"scaled", [&](const char* path) { mat_internal::fast::export_scaled_bands(path, source, cube.rows,
                                                                                  cube.cols, cube.bands, scaled); }},
      {"version 7.3", [&](const char* path) { mat_internal::fast::export_mat73(path, source, cube.rows, cube.cols,
                                                                                cube.bands); }},
  };
  for (const auto& writer : writers) {
    TempDir dir;
    const ThrowFailures failures_throw;
    try {
      writer.second(dir.file("out.mat").c_str());
      ADD_FAILURE() << writer.first << ": no failure";
    } catch (const velkaro::Error& error) {
      EXPECT_EQ(error.message(), "error al reservar memoria2\n") << writer.first;
      EXPECT_EQ(error.status(), kStatusFatal) << writer.first;
    }
    EXPECT_EQ(test_support::directory_entries(dir.path()), std::vector<std::string>{}) << writer.first;
  }
}

bool h5py_available() { return run_command("/usr/bin/python3 -c 'import h5py'").status == 0; }

// h5py sees the layout matio's readers expect: the 512-byte user block, the
// dataset "Quendarix" of bands x cols x rows doubles with MATLAB_class
// "double", deflated in tiles of a band; it reads a band, a window and the
// whole array as matio's writer's file holds them.
TEST(Mat73Forms, H5pyReadsTheChunkedFileAsMatiosWriterWroteIt) {
  if (!h5py_available()) GTEST_SKIP() << "no h5py (scripts/setup.sh test installs it)";
  const Cube cube = varied_cube(300, 530, 3);
  TempDir dir;
  write_fast_mat73(dir.file("fast.mat"), cube, whole_of(cube));
  write_reference_mat73(dir.file("matio.mat"), cube);
  write_file(dir.file("read.py"),
             "import h5py, numpy as np\n"
             "f = h5py.File('fast.mat', 'r')\n"
             "m = h5py.File('matio.mat', 'r')['Quendarix']\n"
             "d = f['Quendarix']\n"
             "print(f.userblock_size, list(f.keys()), d.dtype, d.shape, d.chunks, d.compression,\n"
             "      d.attrs['MATLAB_class'].decode())\n"
             "print(np.array_equal(d[1], m[1]), np.array_equal(d[:, 40:300, 250:270], m[:, 40:300, 250:270]),\n"
             "      np.array_equal(d[()], m[()]))\n"
             "open('samples', 'wb').write(np.asarray(d[()], dtype='<f8').tobytes())\n");
  const auto result = run_command("/usr/bin/python3 read.py", dir.path());
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "512 ['Quendarix'] float64 (3, 530, 300) (1, 256, 256) gzip double\n"
            "True True True\n");
  // HDF5's C order of bands x cols x rows is the column-major order of rows x cols x bands.
  const std::vector<double> expected = window_column_major(cube, whole_of(cube));
  const std::string samples = read_file(dir.file("samples"));
  ASSERT_EQ(samples.size(), expected.size() * sizeof(double));
  EXPECT_EQ(std::memcmp(samples.data(), expected.data(), samples.size()), 0);
}

// The child runs the case again from its start (the "threadsafe" style,
// which the cases set: not a fork of a process whose OpenMP threads would be
// missing in it), so it writes on all threads as the programs do, into a
// folder it shares with the parent (SharedDir). Its standard output, where
// the message goes, is joined to the standard error that the death test reads.
void expect_export_failure(const std::function<void()>& call, const std::string& message) {
  EXPECT_EXIT(
      {
        std::fflush(stdout);
        if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) std::_Exit(90);
        call();
        std::_Exit(91);
      },
      ::testing::ExitedWithCode(kStatusFailure), "^" + message + "\n$");
}

struct Mat73Failure {
  const char* name;
  std::function<void(const std::string& dir, const Cube& cube)> call;
  const char* message;
};

std::vector<Mat73Failure> mat73_failures() {
  return {
      {"folder missing", [](const std::string& dir, const Cube& cube) { write_fast_mat73(dir + "/no/out.mat", cube, whole_of(cube)); },
       "Error creating MAT file."},
      {"matio's form, folder missing",
       [](const std::string& dir, const Cube& cube) { write_reference_mat73(dir + "/no/out.mat", cube); },
       "Error creating MAT file."},
      // A file size limit makes a write fail as a full disk would: past the
      // empty file, among the chunks, and at the last bytes.
      {"write fails in the dataset's header",
       [](const std::string& dir, const Cube& cube) {
         test_support::limit_file_size(2000);
         write_fast_mat73(dir + "/out.mat", cube, whole_of(cube));
       },
       "Error writing variable Quendarix in MAT file."},
      {"write fails among the chunks",
       [](const std::string& dir, const Cube& cube) {
         test_support::limit_file_size(200000);
         write_fast_mat73(dir + "/out.mat", cube, whole_of(cube));
       },
       "Error writing variable Quendarix in MAT file."},
  };
}

TEST(Mat73DeathTest, EachFailureGivesItsMessageAndLeavesNoFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Cube cube = varied_cube(300, 530, 3);
  int number = 0;
  for (const Mat73Failure& failure : mat73_failures()) {
    SCOPED_TRACE(failure.name);
    const test_support::SharedDir dir(number++);
    const std::string path = dir.path();
    expect_export_failure([&] { failure.call(path, cube); }, failure.message);
    EXPECT_TRUE(test_support::directory_entries(dir.path()).empty());
  }
}

// The file's last bytes cut off, whatever its size: the limit lies a few
// bytes short of what the complete file takes.
TEST(Mat73DeathTest, AFileShortOfItsLastBytesIsRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Cube cube = varied_cube(300, 530, 3);
  TempDir dir;
  write_fast_mat73(dir.file("whole.mat"), cube, whole_of(cube));
  const long size = static_cast<long>(read_file(dir.file("whole.mat")).size());
  const test_support::SharedDir other(0);
  const std::string path = other.file("out.mat");
  expect_export_failure(
      [&] {
        test_support::limit_file_size(size - 3);
        write_fast_mat73(path, cube, whole_of(cube));
      },
      "Error writing variable Quendarix in MAT file.");
  EXPECT_TRUE(test_support::directory_entries(other.path()).empty());
}

}  // namespace
