// dristel's raw cube files and PGM previews.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "cube.h"
#include "cube_support.h"
#include "death_support.h"
#include "pgm.h"
#include "raw_cube.h"
#include "test_support.h"

namespace {

using test_support::capture_only_stdout;
using test_support::file_exists;
using test_support::file_words;
using test_support::limit_file_size;
using test_support::pgm_file;
using test_support::read_file;
using test_support::set_cols_rows_bands;
using test_support::take_samples;
using test_support::TempDir;
using test_support::words_to_bytes;
using test_support::write_file;
using namespace dristel;

// A PV cube of 4 columns, 3 rows and 2 bands: sample (r, c, b) = 100 r + 10 c + b.
std::vector<int32_t> numbered_cube() {
  // Row, column and band have a decimal digit each, so a misplaced value tells where it came from:
  // 121 is row 1, column 2, band 1.
  std::vector<int32_t> cube;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c)
      for (int b = 0; b < 2; ++b) cube.push_back(100 * r + 10 * c + b);
  return cube;
}

// ---- raw cube files ----

TEST(SaveRaw, WritesTheHeaderAndCubeThatReadRawAdopts) {
  TempDir dir;
  const std::string path = dir.file("cube.raw");
  const std::vector<int32_t> cube = numbered_cube();
  set_cols_rows_bands(4, 3, 2);
  save_raw(path.c_str(), cube.data());
  // The header is three words in the order bands, columns, rows, followed by the samples in PV
  // order.
  std::vector<int32_t> expected = {2, 4, 3};
  expected.insert(expected.end(), cube.begin(), cube.end());
  EXPECT_EQ(file_words(path), expected);

  // Clearing the globals first proves that the values checked below come from the file's header.
  set_cols_rows_bands(0, 0, 0);
  EXPECT_EQ(take_samples(read_raw(path.c_str()), 24), cube);
  EXPECT_EQ(B, 2);
  EXPECT_EQ(H, 4);
  EXPECT_EQ(V, 3);
}

TEST(SaveRawLimit, WritesTheWindowAsARawCubeInPVOrder) {
  // A window gives first and last column, then first and last row, both ends included. {3, 3, 0,
  // 2} is column 3 over three rows, so the header is 2, 1, 3 and the samples start with 30, 31.
  const struct {
    Window window;
    std::vector<int32_t> words;
  } cases[] = {
      {{1, 2, 1, 2}, {2, 2, 2, 110, 111, 120, 121, 210, 211, 220, 221}},
      {{3, 3, 0, 2}, {2, 1, 3, 30, 31, 130, 131, 230, 231}},
      {{0, 3, 2, 2}, {2, 4, 1, 200, 201, 210, 211, 220, 221, 230, 231}},
  };
  TempDir dir;
  const std::string path = dir.file("window.raw");
  const std::vector<int32_t> cube = numbered_cube();
  for (const auto& t : cases) {
    // Set again on each pass, so that no case depends on what the previous call left in the
    // globals.
    set_cols_rows_bands(4, 3, 2);
    save_raw_limit(path.c_str(), cube.data(), t.window);
    EXPECT_EQ(file_words(path), t.words);
  }
}

TEST(ReadRaw, IgnoresSamplesBeyondTheHeader) {
  TempDir dir;
  const std::string path = dir.file("cube.raw");
  // One band, two columns and one row ask for two samples; the 30 is surplus.
  write_file(path, words_to_bytes({1, 2, 1, 10, 20, 30}));
  EXPECT_EQ(take_samples(read_raw(path.c_str()), 2), (std::vector<int32_t>{10, 20}));
}

struct ReaderFailure {
  const char* name;
  std::vector<int32_t> words;
  int bytes;  // length of the file; -1 for all the words
  const char* message;
};

// ShortSamples promises 1 * 2 * 2 = 4 samples and holds 3; ShortHeader is cut one byte before the
// end of its 12-byte header. The last two files hold a header and no samples, yet must not report
// missing data: their dimensions have to be refused before any sample is read.
const ReaderFailure kReaderFailures[] = {
    {"ShortSamples", {1, 2, 2, 1, 2, 3}, -1, "^faltan datos\n$"},
    {"ShortHeader", {1, 2, 2}, 11, "^faltan datos\n$"},
    {"NegativeWidth", {1, -2, 2}, -1, "^cabecera no valida B=1 H=-2 V=2\n$"},
    {"ProductBeyond64Bits", {INT32_MAX, INT32_MAX, INT32_MAX}, -1, "^No memory\n$"},
};

// GoogleTest runs suites whose names end in DeathTest before the others, which keeps its forking
// away from threads that other tests may start.
class ReaderFailureDeathTest : public testing::TestWithParam<ReaderFailure> {};

TEST_P(ReaderFailureDeathTest, StopsWithItsMessageOnStandardError) {
  const ReaderFailure& t = GetParam();
  TempDir dir;
  const std::string path = dir.file("bad.raw");
  std::string bytes = words_to_bytes(t.words);
  if (t.bytes >= 0) bytes.resize(static_cast<size_t>(t.bytes));
  write_file(path, bytes);
  EXPECT_EXIT(read_raw(path.c_str()), testing::ExitedWithCode(255), t.message);
}

// The last argument turns the name field into the test's suffix, so names must be unique and use
// only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ReaderFailureDeathTest, testing::ValuesIn(kReaderFailures),
                         [](const testing::TestParamInfo<ReaderFailure>& info) { return info.param.name; });

TEST(ReadRawDeathTest, AFileThatCannotBeOpenedIsReportedOnStandardOutput) {
  TempDir dir;
  const std::string path = dir.file("missing.raw");
  // EXPECT_EXIT matches its pattern against the child's standard error only, so the child must
  // first make its standard output visible there.
  EXPECT_EXIT(
      {
        capture_only_stdout();
        read_raw(path.c_str());
      },
      testing::ExitedWithCode(255), "^Can not open file " + path + "\n$");
}

TEST(RawWriterDeathTest, AFileThatCannotBeCreatedGoesThroughTheErrorPrinter) {
  TempDir dir;
  const std::string path = dir.file("no-such-folder/out.raw");
  const std::vector<int32_t> cube = numbered_cube();
  // The system's error text follows the message after a colon. The message itself ends in a
  // newline, so that colon opens the second line.
  const std::string report = "^No puedo abrir fichero " + path + "\n: No such file or directory\n$";
  set_cols_rows_bands(4, 3, 2);
  EXPECT_EXIT(save_raw(path.c_str(), cube.data()), testing::ExitedWithCode(1), report);
  const Window window{0, 1, 0, 1};
  EXPECT_EXIT(save_raw_limit(path.c_str(), cube.data(), window), testing::ExitedWithCode(1), report);
}

// A write that fails is not success: the run stops and nothing appears under the name.
TEST(RawWriterDeathTest, AFileThatCannotBeCompletedEndsWithStatus1AndLeavesNothing) {
  TempDir dir;
  const std::string path = dir.file("out.raw");
  // 10000 samples take 40000 bytes after the 12-byte header, so the limit is reached partway
  // through the file.
  const std::vector<int32_t> cube(100 * 100, 7);
  set_cols_rows_bands(100, 100, 1);
  // The limit is set inside the child process and ends with it; the parent can still write files
  // normally.
  EXPECT_EXIT(
      {
        limit_file_size(4096);  // less than the 100 x 100 samples
        save_raw(path.c_str(), cube.data());
      },
      testing::ExitedWithCode(1), "^No puedo abrir fichero " + path + "\n: File too large\n$");
  EXPECT_FALSE(file_exists(path));
}

// ---- previews ----

TEST(SaveBandaPgm, ScalesTheBandByItsOwnRange) {
  const test_support::RunLock lock;  // the name is shared with other runs
  const std::string path = "/tmp/banda001.pgm";
  // Band 1 holds 10, 20, 30 on one row; band 0 is far outside that range.
  const int32_t cube[6] = {-1000, 20, 5000, 10, -7, 30};
  set_cols_rows_bands(3, 1, 2);
  save_banda_pgm(cube, 1);
  // Band 1 reads 20, 10, 30 along the row. With minimum 10 and range 20, 20 becomes 10 * 255 / 20
  // = 127.5, cut to 127, while 10 and 30 reach 0 and 255.
  EXPECT_EQ(read_file(path), pgm_file("q->elo", 3, 1, {127, 0, 255}));

  // A constant band has range 0, which cannot serve as a divisor; its pixels are expected to be 0.
  const int32_t flat[4] = {9, 9, 9, 9};
  set_cols_rows_bands(2, 2, 1);
  save_banda_pgm(flat, 0);
  EXPECT_EQ(read_file("/tmp/banda000.pgm"), pgm_file("q->elo", 2, 2, {0, 0, 0, 0}));
  std::remove(path.c_str());
  std::remove("/tmp/banda000.pgm");
}

TEST(SaveBandaPgmLimit, WritesTheWindowScaledByTheWholeBand) {
  const test_support::RunLock lock;  // the name is shared with other runs
  const std::string path = "/tmp/banda001.pgm";
  // Band 1 of 4 columns and 2 rows runs 0..70; the window holds 10, 20, 50, 60.
  std::vector<int32_t> cube;
  for (int p = 0; p < 8; ++p) {
    cube.push_back(-99);
    cube.push_back(10 * p);
  }
  set_cols_rows_bands(4, 2, 2);
  const Window window{1, 2, 0, 1};
  save_banda_pgm_limit(cube.data(), 1, window);
  // Scaling uses the band's 0 to 70, not the window's 10 to 60: 10 * 255 / 70 = 36.4 gives 36, and
  // 60 gives 218. The window's own range would turn 10 into 0.
  EXPECT_EQ(read_file(path), pgm_file("yo", 2, 2, {36, 72, 182, 218}));
  std::remove(path.c_str());
}

TEST(SaveBandaPgmDeathTest, AFileThatCannotBeWrittenEndsWithStatus1) {
  // A folder standing at the preview's name: the finished file cannot take its place.
  const test_support::RunLock lock;  // the name is shared with other runs
  const std::string path = "/tmp/banda777.pgm";
  // Removes an empty folder left by an interrupted run, which would make the mkdir below fail.
  rmdir(path.c_str());
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  // One pixel with 778 bands, the fewest for which band 777 exists.
  std::vector<int32_t> cube(778, 1);
  set_cols_rows_bands(1, 1, 778);
  EXPECT_EXIT(save_banda_pgm(cube.data(), 777), testing::ExitedWithCode(1), "^No puedo grabar fichero " + path + "\n$");
  const Window pixel{0, 0, 0, 0};
  EXPECT_EXIT(save_banda_pgm_limit(cube.data(), 777, pixel), testing::ExitedWithCode(1),
              "^No puedo grabar fichero " + path + "\n$");
  rmdir(path.c_str());
}

}  // namespace
