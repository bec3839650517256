// MAT exchange: files written by scipy, GNU Octave and matio (MAT 7.3) are
// read with the right dimensions and samples, exports read back here and in
// scipy, and every failure gives its one message on standard output and
// status 1. The fixtures come from scripts/make_mat_fixtures.py,
// scripts/make_mat_fixtures.m and scripts/make_mat73_fixture.cpp.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "cube.h"
#include "death_support.h"
#include "failure.h"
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
  out << cube.rows << "x" << cube.cols << "x" << cube.bands << " {";
  for (int32_t s : cube.samples) out << " " << s;
  return out << " }";
}

Cube import_cube(const std::string& path) {
  int32_t* samples = importMATFile(path.c_str());
  Cube cube{V, H, B, std::vector<int32_t>(samples, samples + cube_samples())};
  std::free(samples);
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

std::string case_name(const ::testing::TestParamInfo<ImportCase>& info) {
  std::string name = info.param.file;
  name = name.substr(0, name.find('.'));
  return name;
}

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

TEST(ImportWarning, FractionalDataThatTruncatesToZeroIsPointedOut) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const Cube cube = import_cube(fixture_path("fractions.mat"));
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(cube, (Cube{3, 2, 2, std::vector<int32_t>(12, 0)}));
  EXPECT_EQ(out, "");
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(err.back(), '\n');
  EXPECT_NE(err.find("truncated to 0"), std::string::npos) << err;
  EXPECT_NE(err.find("10000"), std::string::npos) << err;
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
  for (const Cube& cube : {distinctive_cube(3, 5, 2), distinctive_cube(2, 3, 1)}) {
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

}  // namespace
