// MAT exchange: files written by scipy, GNU Octave and matio (MAT 7.3) are
// read with the right dimensions and samples, exports read back here and in
// scipy, and every failure gives its one message on standard output and
// status 1. Compressed files, read in one pass, end exactly as matio's own
// reading of them does. The fixtures come from scripts/make_mat_fixtures.py,
// scripts/make_mat_fixtures.m and scripts/make_mat73_fixture.cpp; the
// variables of the one-pass tests are written byte by byte here.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cube.h"
#include "death_support.h"
#include "failure.h"
#include "mat/direct_read.h"
#include "mat/import73.h"
#include "mat/layout.h"
#include "readmat_libmatio.h"
#include "test_support.h"

namespace {

using test_support::directory_entries;
using test_support::fixture_path;
using test_support::limit_file_size;
using test_support::read_file;
using test_support::run_command;
using test_support::shell_quote;
using test_support::TempDir;
using test_support::write_file;

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

const char* const kOpenError = "Error opening MAT file. Maybe the format is wrong.";
const char* const kNoData = "No se encuentran datos dentro del fichero indicado.";
const char* const kRankError = "El número de dimensiones debe ser 2 o 3.";
const char* const kNotReal =
    "The first variable of the MAT file must hold real numbers "
    "(complex, sparse, character, cell and struct variables are not read).";
const char* const kTruncated = "The MAT file is truncated: its first variable announces more data than the file holds.";
const char* const kTooLarge = "The cube in the MAT file is too large.";
const char* const kReadError = "Error reading the data of the MAT file.";
const char* const kCreateError = "Error creating MAT file.";
const char* const kWriteError = "Error writing variable Quendarix in MAT file.";
const char* const kNoMemory = "No se ha podido reservar memoria para almacenar los datos.";
const char* const kWindowOutside = "The window to export does not lie inside the cube.";

struct Cube {
  int32_t rows = 0;
  int32_t cols = 0;
  int32_t bands = 0;
  std::vector<int32_t> samples;  // BV
  int32_t at(int32_t r, int32_t c, int32_t b) const {
    return samples[(static_cast<size_t>(b) * rows + r) * cols + c];
  }
};

bool operator==(const Cube& a, const Cube& b) {
  return a.rows == b.rows && a.cols == b.cols && a.bands == b.bands && a.samples == b.samples;
}

std::ostream& operator<<(std::ostream& out, const Cube& cube) {
  constexpr size_t kShown = 40;
  out << cube.rows << "x" << cube.cols << "x" << cube.bands << " {";
  for (size_t i = 0; i < std::min(cube.samples.size(), kShown); ++i) out << " " << cube.samples[i];
  return out << (cube.samples.size() > kShown ? " ... }" : " }");
}

Cube import_cube(const std::string& path) {
  int32_t* samples = importMATFile(path.c_str());
  Cube cube{V, H, B, std::vector<int32_t>(samples, samples + cube_samples())};
  std::free(samples);
  return cube;
}

// importMATFile_in_own_type's cube, its samples widened to 32 bits; their
// type goes to `type`.
Cube import_in_own_type(const std::string& path, CubeSampleType& type) {
  void* own = importMATFile_in_own_type(path.c_str(), type);
  Cube cube{V, H, B, std::vector<int32_t>(static_cast<size_t>(cube_samples()))};
  with_sample_type(type, [&](auto sample) {
    const auto* samples = static_cast<const decltype(sample)*>(own);
    std::copy(samples, samples + cube_samples(), cube.samples.begin());
  });
  std::free(own);
  return cube;
}

// The cube of the scipy, Octave and 7.3 fixtures after truncation toward
// zero: 10r + c in band 0, -(100 + 10r + c) in band 1, 2.9 -> 2 at (0, 1, 0)
// and -2.9 -> -2 at (2, 3, 1).
Cube reference_cube() {
  Cube cube{3, 4, 2, std::vector<int32_t>(24)};
  for (int32_t r = 0; r < 3; ++r) {
    for (int32_t c = 0; c < 4; ++c) {
      cube.samples[r * 4 + c] = 10 * r + c;
      cube.samples[12 + r * 4 + c] = -(100 + 10 * r + c);
    }
  }
  cube.samples[1] = 2;
  cube.samples[12 + 2 * 4 + 3] = -2;
  return cube;
}

// 2 rows x 3 columns, one band, given row by row.
Cube image(std::vector<int32_t> samples) { return Cube{2, 3, 1, std::move(samples)}; }

// An asymmetric cube with the extremes of the sample range.
Cube distinctive_cube(int32_t rows, int32_t cols, int32_t bands) {
  Cube cube{rows, cols, bands, std::vector<int32_t>(static_cast<size_t>(rows) * cols * bands)};
  for (size_t i = 0; i < cube.samples.size(); ++i) cube.samples[i] = static_cast<int32_t>(i * 7919 % 2003) - 1000;
  cube.samples.front() = kMin;
  cube.samples.back() = kMax;
  return cube;
}

// Runs `call` in a forked child whose standard output goes to a file, and
// expects status 1, exactly `message` and a newline on standard output and
// nothing on standard error.
void expect_failure(const std::function<void()>& call, const std::string& message) {
  TempDir capture;
  const std::string out_path = capture.file("stdout");
  EXPECT_EXIT(
      {
        if (std::freopen(out_path.c_str(), "w", stdout) == nullptr) std::_Exit(90);
        call();
        std::_Exit(91);
      },
      ::testing::ExitedWithCode(kStatusFailure), "^$");
  EXPECT_EQ(read_file(out_path), message + "\n");
}

// ---------------------------------------------------------------------------
// Import of files from independent writers

struct ImportCase {
  const char* file;
  Cube expected;
};

class ImportFixture : public ::testing::TestWithParam<ImportCase> {};

TEST_P(ImportFixture, GivesDimensionsAndTruncatedSamples) {
  const ImportCase& param = GetParam();
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const Cube cube = import_cube(fixture_path(param.file));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(cube, param.expected);
}

template <typename Case>
std::string case_name_of(const ::testing::TestParamInfo<Case>& info) {
  std::string name = info.param.file;
  name = name.substr(0, name.find('.'));
  return name;
}

std::string case_name(const ::testing::TestParamInfo<ImportCase>& info) { return case_name_of(info); }

// The cube files hold a second variable after the cube, named so that it
// sorts first: the cube is read because it comes first in the file. A 7.3
// file lists its variables by name; there the cube is called "alpha".
INSTANTIATE_TEST_SUITE_P(
    Writers, ImportFixture,
    ::testing::Values(ImportCase{"scipy_v5.mat", reference_cube()},
                      ImportCase{"scipy_v5_compressed.mat", reference_cube()},
                      ImportCase{"octave_v7.mat", reference_cube()}, ImportCase{"octave_v6.mat", reference_cube()},
                      ImportCase{"matio_v73.mat", reference_cube()},
                      ImportCase{"scipy_rank2.mat", Cube{5, 3, 1, {0, 1, 2, 10, 11, 12, 20, 21, 22, 30, 31, 32, 40, 41, 42}}},
                      ImportCase{"octave_v7_int16.mat", image({-32768, 32767, 0, -7, 7, 1234})},
                      ImportCase{"octave_v6_single.mat", image({2, -2, kMax, 0, 0, 7})},
                      ImportCase{"matio_v73_uint16.mat", image({65535, 0, 1, 4000, 3, 12})}),
    case_name);

// Chunked 7.3 files as MATLAB lays them out, written by h5py
// (scripts/make_mat73_chunked_fixtures.py): 7 x 5 x 3 cubes of r + 10c + 100b
// in chunks that reach past the array. Those of a plain layout are read
// chunk by chunk on the threads, the others (a shuffle filter, chunks never
// written, whose samples are the fill value) are left to matio; both give
// matio's cube, and no warning.
struct ChunkedCase {
  const char* file;
  matio_classes array_class;
  int32_t bands;
  bool signs;  // odd r + c negative
  bool in_chunks;
  CubeSampleType own_type;  // what a read in the samples' own type holds them in
  int32_t first_written_row = 0;  // the rows above it hold the fill value, 0
};

class Mat73Chunks : public ::testing::TestWithParam<ChunkedCase> {};

TEST_P(Mat73Chunks, GiveMatiosCube) {
  const ChunkedCase& param = GetParam();
  const std::string path = fixture_path(std::string("mat73/") + param.file);
  Cube expected{7, 5, param.bands, {}};
  for (int32_t b = 0; b < param.bands; ++b) {
    for (int32_t r = 0; r < 7; ++r) {
      for (int32_t c = 0; c < 5; ++c) {
        const int32_t value = r < param.first_written_row ? 0 : r + 10 * c + 100 * b;
        expected.samples.push_back(param.signs && (r + c) % 2 == 1 ? -value : value);
      }
    }
  }
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(import_cube(path), expected);
  int32_t* through_matio = mat_import_detail::import_through_matio(path.c_str());
  EXPECT_EQ((Cube{V, H, B, std::vector<int32_t>(through_matio, through_matio + cube_samples())}), expected);
  std::free(through_matio);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  mat_internal::Truncation truncation;
  void* in_chunks =
      mat_internal::read_mat73_chunks(path.c_str(), "cube", param.array_class, 7, 5, param.bands, truncation);
  EXPECT_EQ(in_chunks != nullptr, param.in_chunks);
  std::free(in_chunks);
  // In their own type, the 8- and 16-bit classes read chunk by chunk stay so, with the same values
  // (the straightforward build reads them through matio, as 32-bit samples).
  CubeSampleType type = CubeSampleType::kInt32;
  EXPECT_EQ(import_in_own_type(path, type), expected);
#if defined(VELKARO_STRAIGHTFORWARD)
  EXPECT_EQ(type, CubeSampleType::kInt32);
#else
  EXPECT_EQ(type, param.own_type);
#endif
}

INSTANTIATE_TEST_SUITE_P(
    H5py, Mat73Chunks,
    ::testing::Values(
        ChunkedCase{"deflate_double.mat", MAT_C_DOUBLE, 3, false, true, CubeSampleType::kInt32},
        ChunkedCase{"deflate_int16.mat", MAT_C_INT16, 3, true, true, CubeSampleType::kInt16},
        ChunkedCase{"raw_uint8.mat", MAT_C_UINT8, 3, false, true, CubeSampleType::kUInt8},
        ChunkedCase{"band_single.mat", MAT_C_SINGLE, 1, false, true, CubeSampleType::kInt32},
        ChunkedCase{"shuffle_double.mat", MAT_C_DOUBLE, 3, false, false, CubeSampleType::kInt32},
        ChunkedCase{"missing_chunk.mat", MAT_C_DOUBLE, 3, false, false, CubeSampleType::kInt32, 3}),
    case_name_of<ChunkedCase>);

// Each numeric class, with the extremes of its range: beyond the 32-bit
// range samples saturate, NaN becomes 0.
INSTANTIATE_TEST_SUITE_P(
    Classes, ImportFixture,
    ::testing::Values(ImportCase{"class_int8.mat", image({-128, 127, 0, 5, -5, 1})},
                      ImportCase{"class_uint8.mat", image({255, 0, 1, 2, 3, 200})},
                      ImportCase{"class_int16.mat", image({-32768, 32767, 0, -7, 7, 1234})},
                      ImportCase{"class_uint16.mat", image({65535, 0, 1, 4000, 3, 12})},
                      ImportCase{"class_int32.mat", image({kMin, kMax, 0, -1, 1, 99})},
                      ImportCase{"class_uint32.mat", image({kMax, kMax, kMax, 0, 1, 7})},
                      ImportCase{"class_int64.mat", image({kMin, kMax, kMin, kMax, -3, 3})},
                      ImportCase{"class_uint64.mat", image({kMax, kMax, 0, 1, 2, 3})},
                      ImportCase{"class_single.mat", image({2, -2, 0, kMax, kMin, kMax})},
                      ImportCase{"class_logical.mat", image({1, 0, 1, 0, 0, 1})},
                      // NaN, +-Inf, +-3e9, the last fractions inside the range, -0.5.
                      ImportCase{"double_nan_inf.mat", Cube{2, 4, 1, {0, kMax, kMin, kMax, kMin, kMax, kMin, 0}}},
                      // An all-zero cube is not fractional data: no warning.
                      ImportCase{"zeros.mat", image({0, 0, 0, 0, 0, 0})}),
    case_name);

std::string truncation_warning(const std::string& path) {
  return "Warning: every sample of " + path +
         " truncated to 0 (its values lie between -1 and 1); scale the data to integers first, e.g. multiply it by "
         "10000.\n";
}

TEST(ImportWarning, FractionalDataThatTruncatesToZeroIsPointedOut) {
  TempDir dir;  // a path of its own: the warning is given once per path
  const std::string path = dir.file("fractions.mat");
  write_file(path, read_file(fixture_path("fractions.mat")));
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const Cube cube = import_cube(path);
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(cube, (Cube{3, 2, 2, std::vector<int32_t>(12, 0)}));
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, truncation_warning(path));
}

// velkaro reads each input more than once: one warning per file, whichever
// reading comes first.
TEST(ImportWarning, IsGivenOncePerPath) {
  TempDir dir;
  const std::string fractions = read_file(fixture_path("fractions.mat"));
  const std::string first = dir.file("first.mat");
  const std::string second = dir.file("second.mat");
  write_file(first, fractions);
  write_file(second, fractions);
  ::testing::internal::CaptureStderr();
  import_cube(first);
  import_cube(first);
  import_cube(second);
  std::free(mat_import_detail::import_through_matio(first.c_str()));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), truncation_warning(first) + truncation_warning(second));
}

// ---------------------------------------------------------------------------
// Export

TEST(Export, RoundTripGivesBackSamplesAndDimensions) {
  for (const Cube& original : {distinctive_cube(3, 5, 2), distinctive_cube(4, 2, 1)}) {
    TempDir dir;
    const std::string path = dir.file("out.mat");
    write_file(path, "an older file at the name");
    exportMATFile(path.c_str(), original.samples.data(), original.rows, original.cols, original.bands);
    EXPECT_EQ(directory_entries(dir.path()), std::vector<std::string>{"out.mat"});
    EXPECT_EQ(import_cube(path), original);
  }
}

// The window of rows r0..r1 and columns c0..c1 of every band, cut directly.
Cube window_of(const Cube& cube, const Window& w) {
  Cube cut{w.last_row - w.first_row + 1, w.last_col - w.first_col + 1, cube.bands, {}};
  for (int32_t b = 0; b < cube.bands; ++b) {
    for (int32_t r = w.first_row; r <= w.last_row; ++r) {
      for (int32_t c = w.first_col; c <= w.last_col; ++c) cut.samples.push_back(cube.at(r, c, b));
    }
  }
  return cut;
}

TEST(Export, WindowWritesTheSamplesInsideIt) {
  const Cube cube = distinctive_cube(4, 6, 3);
  const Window windows[] = {{0, 5, 0, 3}, {1, 4, 2, 3}, {5, 5, 0, 0}, {2, 2, 1, 1}};
  for (const Window& window : windows) {
    TempDir dir;
    const std::string path = dir.file("window.mat");
    exportMATFile_limit(path.c_str(), cube.samples.data(), cube.rows, cube.cols, cube.bands, window);
    EXPECT_EQ(import_cube(path), window_of(cube, window))
        << window.first_col << ".." << window.last_col << " x " << window.first_row << ".." << window.last_row;
  }
}

TEST(Export, WholeWindowWritesWhatTheWholeExportWrites) {
  const Cube cube = distinctive_cube(4, 6, 3);
  TempDir dir;
  const std::string whole = dir.file("whole.mat");
  const std::string window = dir.file("window.mat");
  exportMATFile(whole.c_str(), cube.samples.data(), cube.rows, cube.cols, cube.bands);
  exportMATFile_limit(window.c_str(), cube.samples.data(), cube.rows, cube.cols, cube.bands, Window{0, 5, 0, 3});
  // The headers carry the creation time; the compressed variables must match.
  EXPECT_EQ(read_file(whole).substr(116), read_file(window).substr(116));
  EXPECT_EQ(import_cube(window), cube);
}

TEST(Export, FileIsCompressedVersion5) {
  const Cube cube = distinctive_cube(3, 5, 2);
  TempDir dir;
  const std::string path = dir.file("out.mat");
  exportMATFile(path.c_str(), cube.samples.data(), cube.rows, cube.cols, cube.bands);
  const std::string bytes = read_file(path);
  ASSERT_GT(bytes.size(), 136u);
  EXPECT_EQ(bytes.substr(0, 10), "MATLAB 5.0");
  EXPECT_EQ(bytes.substr(124, 4), std::string("\x00\x01IM", 4));   // version 0x0100, little-endian
  EXPECT_EQ(bytes.substr(128, 4), std::string("\x0f\x00\x00\x00", 4));  // a zlib-compressed element
}

bool scipy_available() { return run_command("/usr/bin/python3 -c 'import scipy.io'").status == 0; }

TEST(Export, ScipyReadsOneRank3DoubleNamedQuendarix) {
  if (!scipy_available()) GTEST_SKIP() << "/usr/bin/python3 has no scipy";
  const char* const script =
      "import sys, scipy.io as sio\n"
      "m = sio.loadmat(sys.argv[1])\n"
      "x = m['Quendarix']\n"
      "print(' '.join(k for k in m if not k.startswith('__')))\n"
      "print(x.dtype, x.ndim, *x.shape)\n"
      "print(' '.join(repr(float(v)) for v in x.flatten(order='C')))\n";
  // 19 columns: more than one block of the transposition.
  for (const Cube& cube : {distinctive_cube(3, 5, 2), distinctive_cube(2, 3, 1), distinctive_cube(21, 19, 2)}) {
    TempDir dir;
    const std::string path = dir.file("out.mat");
    write_file(dir.file("read.py"), script);
    exportMATFile(path.c_str(), cube.samples.data(), cube.rows, cube.cols, cube.bands);
    const auto result = run_command("/usr/bin/python3 read.py out.mat", dir.path());
    ASSERT_EQ(result.status, 0) << result.err;
    // numpy's row-major order over (row, column, band) is the pixel-vector order.
    std::ostringstream expected;
    expected << "Quendarix\nfloat64 3 " << cube.rows << " " << cube.cols << " " << cube.bands << "\n";
    for (int32_t r = 0; r < cube.rows; ++r) {
      for (int32_t c = 0; c < cube.cols; ++c) {
        for (int32_t b = 0; b < cube.bands; ++b) {
          expected << (r + c + b == 0 ? "" : " ") << cube.at(r, c, b) << ".0";
        }
      }
    }
    expected << "\n";
    EXPECT_EQ(result.out, expected.str());
  }
}

// ---------------------------------------------------------------------------
// Failures as a user meets them

struct ImportFailure {
  const char* name;
  // Makes the file to import in `dir` and returns its path.
  std::function<std::string(const TempDir& dir)> make;
  const char* message;
};

std::string write_prefix(const TempDir& dir, const char* fixture_name, long keep) {
  const std::string source = fixture_path(fixture_name);
  const std::string bytes = read_file(source);
  const size_t length = keep < 0 ? bytes.size() + keep : static_cast<size_t>(keep);
  const std::string path = dir.file(std::string("cut-") + fixture_name);
  write_file(path, bytes.substr(0, length));
  return path;
}

std::vector<ImportFailure> import_failures() {
  return {
      {"missing file", [](const TempDir& dir) { return dir.file("missing.mat"); }, kOpenError},
      {"text file",
       [](const TempDir& dir) {
         std::string text = "wavelength,reflectance\n";
         for (int nm = 400; nm < 1000; nm += 25) text += std::to_string(nm) + ",0.5\n";
         write_file(dir.file("spectrum.csv"), text);
         return dir.file("spectrum.csv");
       },
       kOpenError},
      {"empty file",
       [](const TempDir& dir) {
         write_file(dir.file("empty.mat"), "");
         return dir.file("empty.mat");
       },
       kOpenError},
      {"directory", [](const TempDir& dir) { return dir.path(); }, kOpenError},
      {"truncated uncompressed", [](const TempDir& dir) { return write_prefix(dir, "scipy_v5.mat", -100); }, kTruncated},
      // The chunk that does not inflate sends the file to matio, which refuses it.
      {"damaged 7.3 chunk", [](const TempDir&) { return fixture_path("mat73/damaged_chunk.mat"); }, kReadError},
      {"truncated compressed", [](const TempDir& dir) { return write_prefix(dir, "scipy_v5_compressed.mat", 200); },
       kTruncated},
      {"truncated in a tag", [](const TempDir& dir) { return write_prefix(dir, "scipy_v5.mat", 132); }, kTruncated},
      {"truncated 7.3", [](const TempDir& dir) { return write_prefix(dir, "matio_v73.mat", 3000); }, kOpenError},
      {"damaged compressed data",
       [](const TempDir& dir) {
         // A byte in the middle of the cube's deflate stream.
         std::string bytes = read_file(fixture_path("scipy_v5_compressed.mat"));
         bytes[200] = static_cast<char>(bytes[200] ^ 0xff);
         write_file(dir.file("damaged.mat"), bytes);
         return dir.file("damaged.mat");
       },
       kReadError},
      {"no variable", [](const TempDir&) { return fixture_path("no_variables.mat"); }, kNoData},
      {"zero dimension", [](const TempDir&) { return fixture_path("zero_dimension.mat"); }, kNoData},
      {"rank 4", [](const TempDir&) { return fixture_path("rank4.mat"); }, kRankError},
      {"complex", [](const TempDir&) { return fixture_path("complex.mat"); }, kNotReal},
      {"sparse", [](const TempDir&) { return fixture_path("sparse.mat"); }, kNotReal},
      {"character", [](const TempDir&) { return fixture_path("char.mat"); }, kNotReal},
      {"cell", [](const TempDir&) { return fixture_path("cell.mat"); }, kNotReal},
      {"struct", [](const TempDir&) { return fixture_path("struct.mat"); }, kNotReal},
      // 8e10 samples announced in 208 bytes: refused before anything is allocated.
      {"announces too much", [](const TempDir&) { return fixture_path("announces_too_much.mat"); }, kTruncated},
      {"dimension product overflows", [](const TempDir&) { return fixture_path("dimension_overflow.mat"); }, kTooLarge},
  };
}

TEST(ImportDeathTest, EachFailureGivesItsMessageAndStatus1) {
  for (const ImportFailure& failure : import_failures()) {
    SCOPED_TRACE(failure.name);
    TempDir dir;
    const std::string path = failure.make(dir);
    expect_failure([&] { std::free(importMATFile(path.c_str())); }, failure.message);
  }
}

struct ExportFailure {
  const char* name;
  std::function<void(const std::string& dir)> call;
  const char* message;
};

std::vector<ExportFailure> export_failures() {
  static const Cube cube = distinctive_cube(3, 5, 2);
  const int32_t* samples = cube.samples.data();
  const Window whole{0, 4, 0, 2};
  return {
      {"folder missing", [=](const std::string& dir) { exportMATFile((dir + "/no/out.mat").c_str(), samples, 3, 5, 2); },
       kCreateError},
      {"window, folder missing",
       [=](const std::string& dir) { exportMATFile_limit((dir + "/no/out.mat").c_str(), samples, 3, 5, 2, whole); },
       kCreateError},
      {"a file as the folder",
       [=](const std::string& dir) {
         write_file(dir + "/plain", "");
         exportMATFile((dir + "/plain/out.mat").c_str(), samples, 3, 5, 2);
       },
       kCreateError},
      {"window outside the cube",
       [=](const std::string& dir) {
         exportMATFile_limit((dir + "/out.mat").c_str(), samples, 3, 5, 2, Window{3, 5, 0, 2});
       },
       kWindowOutside},
      {"empty window",
       [=](const std::string& dir) {
         exportMATFile_limit((dir + "/out.mat").c_str(), samples, 3, 5, 2, Window{2, 1, 0, 2});
       },
       kWindowOutside},
      // The sizes are refused before the samples are read.
      {"sizes overflow",
       [=](const std::string& dir) { exportMATFile((dir + "/out.mat").c_str(), samples, 1 << 21, 1 << 21, 1 << 21); },
       kNoMemory},
      {"write fails",
       [=](const std::string& dir) {
         // A file size limit makes the write fail as a full disk would.
         limit_file_size(200);
         exportMATFile((dir + "/out.mat").c_str(), samples, 3, 5, 2);
       },
       kWriteError},
  };
}

TEST(ExportDeathTest, EachFailureGivesItsMessageAndLeavesNoFile) {
  for (const ExportFailure& failure : export_failures()) {
    SCOPED_TRACE(failure.name);
    TempDir dir;
    const std::string path = dir.path();
    expect_failure([&] { failure.call(path); }, failure.message);
    for (const std::string& name : directory_entries(dir.path())) EXPECT_EQ(name, "plain");
  }
}

TEST(ExportDeathTest, ReadOnlyFileIsNotReplaced) {
  const Cube cube = distinctive_cube(3, 5, 2);
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);  // writable to the child, whoever it runs as
  const std::string path = dir.file("out.mat");
  write_file(path, "keep");
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  expect_failure(
      [&] {
        test_support::drop_root_privileges();
        exportMATFile(path.c_str(), cube.samples.data(), 3, 5, 2);
      },
      kCreateError);
  EXPECT_EQ(read_file(path), "keep");
}

// ---------------------------------------------------------------------------
// Compressed files read in one pass, against matio's reading of them

// What an import did, seen from outside: status, both streams, and the cube
// with its dimensions when it returned.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
  Cube cube;
};

bool operator==(const Outcome& a, const Outcome& b) {
  return a.status == b.status && a.out == b.out && a.err == b.err && a.cube == b.cube;
}

std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
  return out << "status " << outcome.status << ", stdout \"" << outcome.out << "\", stderr \"" << outcome.err
             << "\", cube " << outcome.cube;
}

using ImportFunction = int32_t* (*)(const char*);

// Runs the import in a forked child, so that a failure ends only the child;
// what it leaves goes to files in `capture`.
Outcome import_in_child(ImportFunction import, const std::string& path, const TempDir& capture) {
  const std::string out_path = capture.file("stdout");
  const std::string err_path = capture.file("stderr");
  const std::string cube_path = capture.file("cube");
  std::remove(cube_path.c_str());
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = fork();
  if (child == 0) {
    // The child never returns into the test, and ends as soon as the import
    // does: the exit handlers of the libraries (and the sanitizers' leak
    // check, which takes long) are no part of what is compared.
    on_exit([](int status, void*) {
      std::fflush(nullptr);
      std::_Exit(status);
    }, nullptr);
    try {
      if (std::freopen(out_path.c_str(), "w", stdout) == nullptr ||
          std::freopen(err_path.c_str(), "w", stderr) == nullptr) {
        std::_Exit(90);
      }
      H = V = B = -1;
      int32_t* samples = import(path.c_str());
      std::vector<int32_t> words = {V, H, B};
      words.insert(words.end(), samples, samples + cube_samples());
      write_file(cube_path, test_support::words_to_bytes(words));
      std::fflush(nullptr);
      std::_Exit(0);
    } catch (...) {
      std::_Exit(91);
    }
  }
  Outcome outcome;
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return outcome;
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  outcome.out = read_file(out_path);
  outcome.err = read_file(err_path);
  if (!test_support::file_exists(cube_path)) return outcome;  // it ended without a cube
  const std::vector<int32_t> words = test_support::file_words(cube_path);
  if (words.size() >= 3) {
    outcome.cube = Cube{words[0], words[1], words[2], std::vector<int32_t>(words.begin() + 3, words.end())};
  }
  return outcome;
}

// importMATFile must end as matio's reading of the same file does; returns
// how that was.
Outcome expect_same_as_matio(const std::string& path, const TempDir& capture) {
  const Outcome through_matio = import_in_child(mat_import_detail::import_through_matio, path, capture);
  EXPECT_EQ(import_in_child(importMATFile, path, capture), through_matio);
  return through_matio;
}

// The fixtures here and the seeds of the import's fuzz target.
std::vector<std::string> committed_fixtures() {
  std::vector<std::string> paths;
  for (const char* dir : {"", "bad/", "../../fuzz/corpus/fuzz_mat_import/"}) {
    const std::string base = fixture_path(dir);
    for (const std::string& name : directory_entries(base)) {
      if (name.size() > 4 && name.substr(name.size() - 4) == ".mat") paths.push_back(base + name);
    }
  }
  return paths;
}

TEST(OnePassImport, EveryCommittedFixtureEndsAsThroughMatio) {
  const std::vector<std::string> paths = committed_fixtures();
  ASSERT_GT(paths.size(), 60u);
  TempDir capture;
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    expect_same_as_matio(path, capture);
  }
}

// A version-5 file of one variable written byte by byte, so that every
// stored type, both byte orders and damaged variants can be made.
constexpr uint32_t kMiInt8 = 1;
constexpr uint32_t kMiUInt8 = 2;
constexpr uint32_t kMiInt16 = 3;
constexpr uint32_t kMiUInt16 = 4;
constexpr uint32_t kMiInt32 = 5;
constexpr uint32_t kMiUInt32 = 6;
constexpr uint32_t kMiSingle = 7;
constexpr uint32_t kMiDouble = 9;
constexpr uint32_t kMiInt64 = 12;
constexpr uint32_t kMiUInt64 = 13;
constexpr uint32_t kMiMatrix = 14;
constexpr uint32_t kMiCompressed = 15;
constexpr uint32_t kMiUtf8 = 16;
// Array classes.
constexpr uint32_t kDoubleClass = 6;
constexpr uint32_t kSingleClass = 7;
constexpr uint32_t kInt8Class = 8;
constexpr uint32_t kUInt8Class = 9;
constexpr uint32_t kInt16Class = 10;
constexpr uint32_t kInt32Class = 12;
constexpr uint32_t kInt64Class = 14;
constexpr uint32_t kUInt64Class = 15;

std::string word_bytes(uint64_t word, int bytes, bool big_endian) {
  std::string out(static_cast<size_t>(bytes), '\0');
  for (int i = 0; i < bytes; ++i) {
    out[static_cast<size_t>(big_endian ? bytes - 1 - i : i)] = static_cast<char>(word >> (8 * i));
  }
  return out;
}

std::string word32(uint32_t word, bool big_endian) { return word_bytes(word, 4, big_endian); }

std::string padded(std::string bytes, size_t to) {
  bytes.resize((bytes.size() + to - 1) / to * to, '\0');
  return bytes;
}

std::string element(uint32_t type, const std::string& data, bool big_endian) {
  return word32(type, big_endian) + word32(static_cast<uint32_t>(data.size()), big_endian) + padded(data, 8);
}

// The data (four bytes at most) inside the tag.
std::string small_element(uint32_t type, const std::string& data, bool big_endian) {
  return word32(static_cast<uint32_t>(data.size()) << 16 | type, big_endian) + padded(data, 4);
}

// Values of type T in a byte order.
template <typename T>
std::string encode(const std::vector<T>& values, bool big_endian) {
  std::string out;
  for (const T value : values) {
    uint64_t word = 0;
    std::memcpy(&word, &value, sizeof value);
    out += word_bytes(word, sizeof value, big_endian);
  }
  return out;
}

struct Mat5Variable {
  uint32_t array_class = kDoubleClass;
  std::vector<int32_t> dims;
  uint32_t stored_type = kMiDouble;
  std::string data;  // the real part, column-major, in the file's byte order
  bool big_endian = false;
  bool small_data = false;
  std::string name = "cube";
};

std::string matrix_content(const Mat5Variable& var) {
  const bool big = var.big_endian;
  std::string dims;
  for (const int32_t d : var.dims) dims += word32(static_cast<uint32_t>(d), big);
  return element(kMiUInt32, word32(var.array_class, big) + word32(0, big), big) + element(kMiInt32, dims, big) +
         element(kMiInt8, var.name, big) +
         (var.small_data ? small_element(var.stored_type, var.data, big) : element(var.stored_type, var.data, big));
}

std::string mat5_header(bool big_endian) {
  std::string header = padded("MATLAB 5.0 MAT-file, written by test_matio", 116);
  header.resize(124, ' ');
  header.replace(116, 8, std::string(8, '\0'));
  return header + (big_endian ? std::string("\x01\x00MI", 4) : std::string("\x00\x01IM", 4));
}

// The matrix element `matrix` (tag included), deflated into a compressed element.
std::string compressed_element(const std::string& matrix, bool big_endian) {
  uLongf size = compressBound(matrix.size());
  std::string deflated(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(&deflated[0]), &size, reinterpret_cast<const Bytef*>(matrix.data()),
                matrix.size(), Z_DEFAULT_COMPRESSION) != Z_OK) {
    ADD_FAILURE() << "compress2";
  }
  deflated.resize(size);
  return word32(kMiCompressed, big_endian) + word32(static_cast<uint32_t>(size), big_endian) + deflated;
}

std::string matrix_element(const Mat5Variable& var) { return element(kMiMatrix, matrix_content(var), var.big_endian); }

std::string compressed_file(const Mat5Variable& var) {
  return mat5_header(var.big_endian) + compressed_element(matrix_element(var), var.big_endian);
}

std::string write_in(const TempDir& dir, const std::string& bytes) {
  static int files = 0;
  const std::string path = dir.file("made" + std::to_string(files++) + ".mat");
  write_file(path, bytes);
  return path;
}

// 3 rows x 2 columns x 2 bands, the values given cyclically in column-major order.
template <typename T>
Mat5Variable variable_of(uint32_t array_class, uint32_t stored_type, std::vector<T> values, bool big_endian) {
  std::vector<T> data;
  for (size_t i = 0; i < 12; ++i) data.push_back(values[i % values.size()]);
  return Mat5Variable{array_class, {3, 2, 2}, stored_type, encode(data, big_endian), big_endian};
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::vector<Mat5Variable> stored_type_variants(bool big) {
  // 2^24 + 1 is the first whole number that a single cannot hold.
  const std::vector<double> doubles = {2.9,  -2.9,  0.5, -0.5, 3e9,          -3e9,          kNaN,       16777217.0,
                                       kInf, -kInf, 7.0, 0.0,  2147483647.9, -2147483648.9, -16777217.0, 1e300};
  const std::vector<float> singles = {2.9f, -2.9f, 0.25f, 1e10f, -1e10f, 2147483520.0f, 2147483648.0f,
                                      -2147483648.0f, static_cast<float>(kNaN), static_cast<float>(kInf), 0.0f, 9.0f};
  const std::vector<int64_t> int64s = {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                                       (int64_t{1} << 53) + 1, -(int64_t{1} << 53) - 1, int64_t{1} << 31,
                                       -(int64_t{1} << 31) - 1, -(int64_t{1} << 31), 0, 5, -5};
  const std::vector<uint64_t> uint64s = {~uint64_t{0}, uint64_t{1} << 63, uint64_t{1} << 31, (uint64_t{1} << 31) - 1,
                                         0, 3};
  const std::vector<int8_t> int8s = {-128, 127, 0, 5, -5, 1};
  const std::vector<uint8_t> uint8s = {255, 0, 1, 200, 3};
  const std::vector<int16_t> int16s = {-32768, 32767, 0, -7, 7};
  const std::vector<uint16_t> uint16s = {65535, 0, 1, 4000};
  const std::vector<int32_t> int32s = {kMin, kMax, 0, -1, 1, 99};
  const std::vector<uint32_t> uint32s = {4294967295u, 2147483648u, 2147483647u, 0, 7};
  return {
      // The double class with every stored type (MATLAB stores whole numbers in the smallest type).
      variable_of(kDoubleClass, kMiDouble, doubles, big),
      variable_of(kDoubleClass, kMiSingle, singles, big),
      variable_of(kDoubleClass, kMiInt8, int8s, big),
      variable_of(kDoubleClass, kMiUInt8, uint8s, big),
      variable_of(kDoubleClass, kMiInt16, int16s, big),
      variable_of(kDoubleClass, kMiUInt16, uint16s, big),
      variable_of(kDoubleClass, kMiInt32, int32s, big),
      variable_of(kDoubleClass, kMiUInt32, uint32s, big),
      variable_of(kDoubleClass, kMiInt64, int64s, big),
      variable_of(kDoubleClass, kMiUInt64, uint64s, big),
      // Other classes in their own type.
      variable_of(kSingleClass, kMiSingle, singles, big),
      variable_of(kInt8Class, kMiInt8, int8s, big),
      variable_of(kUInt8Class, kMiUInt8, uint8s, big),
      variable_of(kInt16Class, kMiInt16, int16s, big),
      variable_of(kInt32Class, kMiInt32, int32s, big),
      variable_of(kInt64Class, kMiInt64, int64s, big),
      variable_of(kUInt64Class, kMiUInt64, uint64s, big),
      // Other classes in another type: matio converts to the class first.
      variable_of(kSingleClass, kMiDouble, doubles, big),
      variable_of(kInt32Class, kMiDouble, std::vector<double>{2.9, -2.9, 7.5, -1e6}, big),
      variable_of(kInt16Class, kMiUInt8, uint8s, big),
      variable_of(kUInt8Class, kMiInt16, std::vector<int16_t>{1, 2, 250, 0}, big),
  };
}

std::string describe(const Mat5Variable& var) {
  return "class " + std::to_string(var.array_class) + ", stored " + std::to_string(var.stored_type) +
         (var.big_endian ? ", big-endian" : ", little-endian") + (var.small_data ? ", in the tag" : "");
}

// A compressed element is inflated whole at once where memory allows, piece
// by piece otherwise (and beside the main flow): both give matio's cube.
class InflationTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { mat_internal::allow_whole_element_inflation(GetParam()); }
  void TearDown() override { mat_internal::allow_whole_element_inflation(true); }
};

INSTANTIATE_TEST_SUITE_P(AtOnceAndPieceByPiece, InflationTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("AtOnce") : std::string("PieceByPiece");
                         });

TEST_P(InflationTest, EveryStoredTypeAndByteOrderGivesMatiosCube) {
  TempDir dir;
  for (const bool big : {false, true}) {
    for (const Mat5Variable& var : stored_type_variants(big)) {
      SCOPED_TRACE(describe(var));
      EXPECT_EQ(expect_same_as_matio(write_in(dir, compressed_file(var)), dir).status, 0);
    }
  }
}

// Read in their own type, variables of the 8- and 16-bit integer classes
// stored in that type keep it, in either byte order and either inflation;
// every variable gives importMATFile's values.
TEST_P(InflationTest, OwnTypeReadKeepsNarrowClassesWithImportsValues) {
  TempDir dir;
  for (const bool big : {false, true}) {
    for (const Mat5Variable& var : stored_type_variants(big)) {
      SCOPED_TRACE(describe(var));
      const std::string path = write_in(dir, compressed_file(var));
      int32_t* wide = importMATFile(path.c_str());
      const Cube expected{V, H, B, std::vector<int32_t>(wide, wide + cube_samples())};
      std::free(wide);
      CubeSampleType type = CubeSampleType::kInt32;
      EXPECT_EQ(import_in_own_type(path, type), expected);
      // int8, uint8, int16 and uint16 are classes 8 to 11, stored types 1 to 4.
      const bool narrow = var.array_class >= kInt8Class && var.array_class <= kInt16Class + 1 &&
                          var.stored_type == var.array_class - 7;
#if defined(VELKARO_STRAIGHTFORWARD)
      EXPECT_EQ(type, CubeSampleType::kInt32);
#else
      EXPECT_EQ(type != CubeSampleType::kInt32, narrow);
#endif
    }
  }
}

TEST(OnePassImport, SamplesInsideTheTagGiveMatiosCube) {
  TempDir dir;
  for (const bool big : {false, true}) {
    const Mat5Variable variants[] = {
        // A scalar as MATLAB stores 200: one byte in the tag.
        {kDoubleClass, {1, 1}, kMiUInt8, encode(std::vector<uint8_t>{200}, big), big, true},
        {kInt16Class, {1, 2}, kMiInt16, encode(std::vector<int16_t>{-300, 300}, big), big, true},
        {kDoubleClass, {1, 1, 3}, kMiInt8, encode(std::vector<int8_t>{-1, 2, -3}, big), big, true},
        {kSingleClass, {1, 1}, kMiSingle, encode(std::vector<float>{-7.75f}, big), big, true},
    };
    for (const Mat5Variable& var : variants) {
      SCOPED_TRACE(describe(var));
      EXPECT_EQ(expect_same_as_matio(write_in(dir, compressed_file(var)), dir).status, 0);
    }
  }
}

// A cube larger than the reader's scratch buffer, with sides that no block
// of columns divides, written here in column-major order: both readings
// give it back, compressed or not.
TEST_P(InflationTest, LargeCubeComesBackFromBothReadings) {
  const Cube cube = distinctive_cube(700, 203, 2);
  std::vector<double> column_major;
  for (int32_t b = 0; b < cube.bands; ++b) {
    for (int32_t c = 0; c < cube.cols; ++c) {
      for (int32_t r = 0; r < cube.rows; ++r) column_major.push_back(cube.at(r, c, b) + 0.5);
    }
  }
  TempDir dir;
  for (const bool big : {false, true}) {
    const Mat5Variable var{kDoubleClass, {cube.rows, cube.cols, cube.bands}, kMiDouble, encode(column_major, big), big};
    for (const bool compress : {true, false}) {
      SCOPED_TRACE(std::string(big ? "big-endian" : "little-endian") + (compress ? ", compressed" : ""));
      const std::string path = write_in(dir, compress ? compressed_file(var) : mat5_header(big) + matrix_element(var));
      // x + 0.5 truncates toward zero to x + 1 for negative x.
      Cube expected = cube;
      for (int32_t& s : expected.samples) s = s < 0 ? s + 1 : s;
      EXPECT_EQ(import_cube(path), expected);
      int32_t* through_matio = mat_import_detail::import_through_matio(path.c_str());
      EXPECT_EQ((Cube{V, H, B, std::vector<int32_t>(through_matio, through_matio + cube_samples())}), expected);
      std::free(through_matio);
    }
  }
}

// A cube of this system's own writing (a stream of independent pieces, which
// the reading at once inflates a piece a thread) with enough bands that its
// samples become the cube where they lie in several rounds, and sides that
// no block of columns divides: both readings and matio give it back.
TEST_P(InflationTest, CubeWrittenInPiecesComesBackFromBothReadings) {
  const Cube cube = distinctive_cube(301, 203, 13);
  TempDir dir;
  const std::string path = dir.file("pieces.mat");
  exportMATFile(path.c_str(), cube.samples.data(), cube.rows, cube.cols, cube.bands);
  EXPECT_EQ(import_cube(path), cube);
  int32_t* through_matio = mat_import_detail::import_through_matio(path.c_str());
  EXPECT_EQ((Cube{V, H, B, std::vector<int32_t>(through_matio, through_matio + cube_samples())}), cube);
  std::free(through_matio);
}

// Damaged compressed variables: the one-pass reading refuses each one with
// matio's reading's message, or reads what matio reads.
std::vector<std::pair<std::string, std::string>> damaged_variants() {
  std::vector<std::pair<std::string, std::string>> files;
  const Mat5Variable int16_big = variable_of(kInt16Class, kMiInt16, std::vector<int16_t>{-300, 7, 12345}, true);
  const Mat5Variable doubles = variable_of(kDoubleClass, kMiDouble, std::vector<double>{1.5, -2.5, 1e6}, false);
  // A complete zlib stream of the matrix cut short from its real part on
  // (the walk up to there is the same for both readings), and the deflated
  // bytes cut short and damaged one at a time, everywhere.
  const std::string matrix = matrix_element(int16_big);
  for (size_t length = matrix.size() - int16_big.data.size() - 8; length < matrix.size(); ++length) {
    files.emplace_back("matrix cut to " + std::to_string(length),
                       mat5_header(true) + compressed_element(matrix.substr(0, length), true));
  }
  const std::string whole = compressed_element(matrix, true);
  for (size_t at = 8; at < whole.size(); ++at) {
    std::string cut = whole.substr(0, at);
    cut.replace(4, 4, word32(static_cast<uint32_t>(at - 8), true));
    files.emplace_back("deflated bytes cut to " + std::to_string(at - 8), mat5_header(true) + cut);
    std::string damaged = whole;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x5a);
    files.emplace_back("byte " + std::to_string(at) + " changed", mat5_header(true) + damaged);
  }
  // The real part's tag of a 3 x 2 x 2 int16 variable (24 bytes of samples):
  // fewer bytes than the samples need, more than the matrix holds, more than
  // needed inside the matrix, a stream that ends in those extra bytes, a
  // type that is not numeric or unknown. The bytes to spare again after
  // 1040 KiB of samples, which the reader has converted by the time it
  // inflates them.
  const Mat5Variable base = variable_of(kInt16Class, kMiInt16, std::vector<int16_t>{1, -2, 3}, false);
  const int32_t large_count = 65 * 2048;
  const Mat5Variable large{kDoubleClass, {1, large_count}, kMiDouble,
                           encode(std::vector<double>(large_count, -3.5), false)};
  auto with_real_part = [](const Mat5Variable& var, uint32_t type, uint32_t announced, const std::string& data,
                           size_t extra_matrix_bytes) {
    const std::string content = matrix_content(var);
    const std::string changed = content.substr(0, content.size() - 8 - var.data.size()) + word32(type, false) +
                                word32(announced, false) + data;
    const uint32_t matrix_bytes = static_cast<uint32_t>(content.size() + extra_matrix_bytes);
    return mat5_header(false) + compressed_element(word32(kMiMatrix, false) + word32(matrix_bytes, false) + changed,
                                                   false);
  };
  for (const Mat5Variable& var : {base, large}) {
    const uint32_t type = var.stored_type;
    const uint32_t bytes = static_cast<uint32_t>(var.data.size());
    const std::string size = " (" + std::to_string(bytes) + " bytes)";
    files.emplace_back("real part with bytes to spare" + size,
                       with_real_part(var, type, bytes + 8, var.data + std::string(8, '\x11'), 8));
    files.emplace_back("stream ends in the bytes to spare" + size,
                       with_real_part(var, type, bytes + 8, var.data + std::string(3, '\x11'), 8));
  }
  const std::string& samples = base.data;
  files.emplace_back("real part announces 22 bytes", with_real_part(base, kMiInt16, 22, samples, 0));
  files.emplace_back("real part beyond the matrix", with_real_part(base, kMiInt16, 32, samples, 0));
  files.emplace_back("real part as text", with_real_part(base, kMiUtf8, 24, samples, 0));
  files.emplace_back("real part of type 10", with_real_part(base, 10, 24, samples, 0));
  // The end of the stream after the samples: its check value damaged, or cut
  // short, with or without an element after it (which matio reads on into).
  // Ten bytes of samples are followed by padding, 96 bytes by none.
  Mat5Variable five{kInt16Class, {5, 1}, kMiInt16, encode(std::vector<int16_t>{1, 2, 3, 4, 5}, false)};
  for (const Mat5Variable& var : {five, doubles}) {
    const bool big = var.big_endian;
    const std::string whole = compressed_element(matrix_element(var), big);
    const std::string next = element(kMiMatrix, std::string(48, '\0'), big);
    for (size_t back = 1; back <= 4; ++back) {
      std::string damaged = whole;
      damaged[damaged.size() - back] = static_cast<char>(damaged[damaged.size() - back] ^ 1);
      const std::string size = std::to_string(var.data.size()) + " bytes of samples, ";
      files.emplace_back(size + "check value damaged", mat5_header(big) + damaged);
      std::string cut = whole.substr(0, whole.size() - back);
      cut.replace(4, 4, word32(static_cast<uint32_t>(cut.size() - 8), big));
      files.emplace_back(size + "check value cut", mat5_header(big) + cut);
      files.emplace_back(size + "check value cut, an element after it", mat5_header(big) + cut + next);
    }
  }
  // Ten bytes of samples without the padding after them.
  std::string unpadded = matrix_content(five);
  unpadded.resize(unpadded.size() - 6);
  files.emplace_back("no padding after the samples",
                     mat5_header(false) + compressed_element(word32(kMiMatrix, false) +
                                                                 word32(static_cast<uint32_t>(unpadded.size()), false) +
                                                                 unpadded,
                                                             false));
  // A variable without a name, and one of a class that is not numeric.
  Mat5Variable nameless = base;
  nameless.name = "";
  files.emplace_back("no name", compressed_file(nameless));
  Mat5Variable text = base;
  text.array_class = 4;
  files.emplace_back("character class", compressed_file(text));
  return files;
}

// Samples announced in the tag of a small element beyond the four bytes
// that it holds would be read from past the tag, beyond the end of the
// stream if need be, into samples never written.
TEST(OnePassImportDeathTest, SmallElementAnnouncingMoreThanItsTagIsRefused) {
  TempDir dir;
  Mat5Variable var{kInt16Class, {1, 3}, kMiUInt64, encode(std::vector<uint16_t>{1, 2}, false)};
  var.small_data = true;
  std::string content = matrix_content(var);
  content.replace(content.size() - 8, 4, word32(24u << 16 | kMiUInt64, false));  // 3 x 8 bytes in a tag of 4
  const std::string matrix = element(kMiMatrix, content, false);
  for (const std::string& element_bytes : {matrix, compressed_element(matrix, false)}) {
    const std::string path = write_in(dir, mat5_header(false) + element_bytes);
    expect_failure([&] { std::free(importMATFile(path.c_str())); }, kReadError);
  }
}

TEST_P(InflationTest, DamagedCompressedVariablesEndAsThroughMatio) {
  TempDir dir;
  for (const auto& [name, bytes] : damaged_variants()) {
    SCOPED_TRACE(name);
    expect_same_as_matio(write_in(dir, bytes), dir);
  }
}

// ---------------------------------------------------------------------------
// The column-major layout: the fast forms, which go through the columns a
// strip at a time, against the straightforward ones, bit for bit

struct LayoutShape {
  int64_t rows;
  int64_t cols;
  int64_t bands;
};

// Strips of 8 columns: fewer columns than a strip, exactly one, one more, a
// strip and a remainder; heights around the strip width and a single row.
const LayoutShape kLayoutShapes[] = {{1, 1, 1}, {3, 7, 2}, {8, 8, 1}, {9, 9, 3},
                                     {16, 17, 2}, {1, 24, 1}, {5, 1, 4}, {2, 0, 2}};

// Column-major elements of type T for a shape, made from the values given
// cyclically.
template <typename T>
std::vector<T> layout_elements(const LayoutShape& shape, const std::vector<T>& values) {
  std::vector<T> elements(static_cast<size_t>(shape.rows * shape.cols * shape.bands));
  for (size_t i = 0; i < elements.size(); ++i) elements[i] = values[(i * 7 + i / 5) % values.size()];
  return elements;
}

template <typename T>
void expect_fill_cube_forms_agree(const std::vector<T>& values) {
  for (const LayoutShape& shape : kLayoutShapes) {
    SCOPED_TRACE(std::to_string(shape.rows) + "x" + std::to_string(shape.cols) + "x" + std::to_string(shape.bands));
    const std::vector<T> elements = layout_elements(shape, values);
    std::vector<int32_t> fast(elements.size(), 12345);
    std::vector<int32_t> plain(elements.size(), -12345);
    const mat_internal::Truncation fast_seen =
        mat_internal::fast::fill_cube<T>(elements.data(), shape.rows, shape.cols, shape.bands, fast.data());
    const mat_internal::Truncation plain_seen =
        mat_internal::reference::fill_cube<T>(elements.data(), shape.rows, shape.cols, shape.bands, plain.data());
    EXPECT_EQ(fast, plain);
    EXPECT_EQ(fast_seen.fraction_lost, plain_seen.fraction_lost);
    EXPECT_EQ(fast_seen.nonzero_sample, plain_seen.nonzero_sample);
  }
}

TEST(ColumnMajorLayout, FastImportTranspositionEqualsTheStraightforwardOne) {
  expect_fill_cube_forms_agree<double>({2.9, -2.9, 0.5, -0.5, 3e9, -3e9, kNaN, kInf, -kInf, 7.0, 0.0, -16777217.0});
  // Fractions alone: every sample 0, which the warning looks for.
  expect_fill_cube_forms_agree<double>({0.25, -0.75, 0.0, 0.5});
  expect_fill_cube_forms_agree<float>({2.9f, -2.9f, 0.25f, 1e10f, -1e10f, 9.0f});
  expect_fill_cube_forms_agree<int16_t>({-32768, 32767, 0, -7, 7});
  expect_fill_cube_forms_agree<uint64_t>({~uint64_t{0}, uint64_t{1} << 31, 0, 3});
  expect_fill_cube_forms_agree<int8_t>({-128, 127, 0, 5});
}

TEST(ColumnMajorLayout, FastExportTranspositionEqualsTheStraightforwardOne) {
  for (const LayoutShape& shape : kLayoutShapes) {
    SCOPED_TRACE(std::to_string(shape.rows) + "x" + std::to_string(shape.cols) + "x" + std::to_string(shape.bands));
    const std::vector<int32_t> cube = layout_elements<int32_t>(shape, {kMin, kMax, 0, -1, 1, 99, -1000, 2003});
    std::vector<double> fast(cube.size(), 0.5);
    std::vector<double> plain(cube.size(), -0.5);
    mat_internal::fast::to_column_major(cube.data(), shape.rows, shape.cols, shape.bands, fast.data());
    mat_internal::reference::to_column_major(cube.data(), shape.rows, shape.cols, shape.bands, plain.data());
    EXPECT_EQ(fast, plain);
  }
}

}  // namespace
