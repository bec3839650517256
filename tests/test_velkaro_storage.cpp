// velkaro's raw cube files and PGM previews.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "cube.h"
#include "cube_support.h"
#include "death_support.h"
#include "imported_cube.h"
#include "parallel.h"
#include "pgm.h"
#include "raw_cube.h"
#include "readmat_libmatio.h"
#include "test_support.h"

namespace {

using test_support::capture_only_stdout;
using test_support::file_exists;
using test_support::file_words;
using test_support::limit_file_size;
using test_support::read_file;
using test_support::set_cols_rows_bands;
using test_support::take_samples;
using test_support::TempDir;
using test_support::words_to_bytes;
using test_support::write_file;
using namespace velkaro;

// velkaro's previews name their creator "q->elo".
std::string pgm(int width, int height, const std::vector<unsigned char>& bytes) {
  return test_support::pgm_file("q->elo", width, height, bytes);
}

// ---- raw cube files ----

TEST(SavePcasRaw, WritesTheHeaderThenTruncatedSamplesThatReadRawGivesBack) {
  TempDir dir;
  const std::string path = dir.file("cube.raw");
  // Three columns, two rows and two bands become the dimensions in force H, V and B; the writer
  // takes no size beyond the sample count, so the header comes from them.
  set_cols_rows_bands(3, 2, 2);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // One value for each way a double meets int32_t: fractions go toward zero on both sides (-3.7 to
  // -3), NaN becomes 0, and 3e9 and -3e9 stop at the limits. 2147483647.9 and -2147483648.9 land
  // on the limits by truncation alone.
  const double values[12] = {-3.7, 3.7, nan, 3e9, -3e9, 2147483647.9, -2147483648.9, 0.99, -0.99, 7.0, -8.0, 123456.5};
  const std::vector<int32_t> truncated = {-3, 3, 0, INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN, 0, 0, 7, -8, 123456};
  save_pcas_raw(values, path.c_str(), 12);

  // The header holds bands, columns, rows in that order, so 2, 3, 2 here; the samples follow as
  // 32-bit words.
  std::vector<int32_t> expected_file = {2, 3, 2};
  expected_file.insert(expected_file.end(), truncated.begin(), truncated.end());
  EXPECT_EQ(file_words(path), expected_file);
  // read_raw compares the header with the dimensions in force, so it succeeds only because they
  // still match the ones that were written.
  EXPECT_EQ(take_samples(read_raw(path.c_str()), 12), truncated);
  EXPECT_EQ(H, 3);
  EXPECT_EQ(V, 2);
  EXPECT_EQ(B, 2);
}

TEST(SaveRaw, ReadRawPcaAdoptsTheHeaderItWrote) {
  TempDir dir;
  const std::string path = dir.file("cube.raw");
  set_cols_rows_bands(3, 2, 2);
  std::vector<int32_t> samples(12);
  // Values from -5000015 to 6000018, so both signs occur and most samples need more than two
  // bytes; a lost byte or sign would show.
  for (int i = 0; i < 12; ++i) samples[i] = (i - 5) * 1000003;
  save_raw(samples.data(), path.c_str(), 12);
  // Zeroed so that the H, V and B checked below can only have come from the file's header.
  set_cols_rows_bands(0, 0, 0);
  EXPECT_EQ(take_samples(read_raw_pca(path.c_str()), 12), samples);
  EXPECT_EQ(H, 3);
  EXPECT_EQ(V, 2);
  EXPECT_EQ(B, 2);
}

TEST(ReadRaw, IgnoresSamplesBeyondTheHeader) {
  TempDir dir;
  const std::string path = dir.file("cube.raw");
  // The header announces 1 band, 2 columns and 1 row, thus two samples; 30 and 40 are surplus.
  write_file(path, words_to_bytes({1, 2, 1, 10, 20, 30, 40}));
  // read_raw needs the matching size in force beforehand, while read_raw_pca below starts from
  // zeros and takes the size from the file.
  set_cols_rows_bands(2, 1, 1);
  EXPECT_EQ(take_samples(read_raw(path.c_str()), 2), (std::vector<int32_t>{10, 20}));
  set_cols_rows_bands(0, 0, 0);
  EXPECT_EQ(take_samples(read_raw_pca(path.c_str()), 2), (std::vector<int32_t>{10, 20}));
}

// A file image of w x h pixels of two bands; pixel k holds {100 + k, -100 - k}.
std::vector<int32_t> pixel_file(int32_t w, int32_t h) {
  // Bands come first, then width and height, the order in which the readers take the header.
  std::vector<int32_t> words = {2, w, h};
  for (int32_t k = 0; k < w * h; ++k) {
    // The two samples of a pixel lie next to each other, and the opposite signs tell the bands
    // apart. Pixel 3, for example, is 103, -103.
    words.push_back(100 + k);
    words.push_back(-100 - k);
  }
  return words;
}

// The expected offsets are written out rather than computed, so the test doesn't repeat the
// reader's own arithmetic.
struct PasteCase {
  int32_t cols, rows;  // current size
  int32_t w, h;        // file image
  // Half the spare room, rounded down: a width of 2 in 5 columns leaves 3, so j0 is 1 and the odd
  // column of fill falls on the right.
  int32_t j0, i0;      // where the image lands
};

TEST(ReadRawReduc, PastesTheImageCentredAndFillsWithItsFirstPixel) {
  const PasteCase cases[] = {
      {4, 4, 2, 2, 1, 1},  // the 2 x 2 file in a 4 x 4 cube
      {5, 1, 2, 1, 1, 0},  // one column of fill on the left, two on the right
      {5, 4, 3, 1, 1, 1},  // non-square: rows and columns apart
      {3, 2, 3, 2, 0, 0},  // the exact size
  };
  TempDir dir;
  const std::string path = dir.file("target.raw");
  for (const PasteCase& t : cases) {
    SCOPED_TRACE(testing::Message() << t.w << "x" << t.h << " in " << t.cols << "x" << t.rows);
    write_file(path, words_to_bytes(pixel_file(t.w, t.h)));
    set_cols_rows_bands(t.cols, t.rows, 2);
    const std::vector<int32_t> cube = take_samples(read_raw_reduc(path.c_str()), int64_t{t.cols} * t.rows * 2);
    for (int32_t r = 0; r < t.rows; ++r) {
      for (int32_t c = 0; c < t.cols; ++c) {
        const bool inside = r >= t.i0 && r < t.i0 + t.h && c >= t.j0 && c < t.j0 + t.w;
        // Outside the pasted rectangle k is 0, the file's first pixel, which is the fill. Inside,
        // k counts row by row through the file: in the first case row 2, column 1 gives (2 - 1) *
        // 2 + (1 - 1) = 2, so the samples are 102 and -102.
        const int32_t k = inside ? (r - t.i0) * t.w + (c - t.j0) : 0;
        // The cube keeps the bands of a pixel together, so a pixel's index is multiplied by the 2
        // bands.
        const int64_t at = (int64_t{r} * t.cols + c) * 2;
        EXPECT_EQ(cube[at], 100 + k) << "row " << r << " col " << c;
        EXPECT_EQ(cube[at + 1], -100 - k) << "row " << r << " col " << c;
      }
    }
    // The smaller size in the file's header must not replace the dimensions in force, unlike what
    // read_raw_pca does with them.
    EXPECT_EQ(H, t.cols);
    EXPECT_EQ(V, t.rows);
  }
}

TEST(ReadRawReduc, OfTheCurrentSizeEqualsReadRaw) {
  TempDir dir;
  const std::string path = dir.file("cube.raw");
  write_file(path, words_to_bytes(pixel_file(3, 2)));
  set_cols_rows_bands(3, 2, 2);
  EXPECT_EQ(take_samples(read_raw_reduc(path.c_str()), 12), take_samples(read_raw(path.c_str()), 12));
}

TEST(ReadRawReduc, AnEmptyImageGivesACubeOfZeros) {
  TempDir dir;
  const std::string path = dir.file("empty.raw");
  // No columns in the first header, no rows in the second. Neither file has a first pixel to fill
  // with, so the cube is zeros and the run goes on instead of stopping for missing data.
  for (const std::vector<int32_t>& header : {std::vector<int32_t>{2, 0, 2}, std::vector<int32_t>{2, 3, 0}}) {
    write_file(path, words_to_bytes(header));
    set_cols_rows_bands(3, 2, 2);
    EXPECT_EQ(take_samples(read_raw_reduc(path.c_str()), 12), std::vector<int32_t>(12, 0));
  }
}

using Reader = int32_t* (*)(const char*);

struct ReaderFailure {
  const char* name;
  Reader reader;
  // Header and samples as 32-bit words. A header with several wrong fields shows which is checked
  // first: {10, 4, 5} differs in all three, yet only B is reported.
  std::vector<int32_t> words;
  int bytes;  // length of the file; -1 for all the words
  // A regular expression anchored at both ends, so any extra output on standard error fails the
  // case too.
  const char* message;
};

// Current size: 3 columns, 2 rows, 8 bands.
const ReaderFailure kReaderFailures[] = {
    {"BandsFirst", read_raw, {10, 4, 5}, -1, "^no coincide B=8,10\n$"},
    {"WidthAfterBands", read_raw, {8, 4, 5}, -1, "^no coincide H=3,4\n$"},
    {"HeightLast", read_raw, {8, 3, 5}, -1, "^no coincide V=2,5\n$"},
    {"ShortSamples", read_raw, {8, 3, 2}, 12 + 47 * 4, "^faltan datos\n$"},
    {"EmptyFile", read_raw, {8, 3, 2}, 0, "^faltan datos\n$"},
    {"ShortHeader", read_raw, {8, 3, 2}, 11, "^faltan datos\n$"},
    {"ReducBands", read_raw_reduc, {10, 1, 1}, -1, "^no coincide B=8,10\n$"},
    {"ReducWiderImage", read_raw_reduc, {8, 4, 1}, -1, "^imagen mayor que el cubo: 4x1 en 3x2\n$"},
    {"ReducTallerImage", read_raw_reduc, {8, 1, 3}, -1, "^imagen mayor que el cubo: 1x3 en 3x2\n$"},
    {"ReducHugeImage", read_raw_reduc, {8, INT32_MAX, INT32_MAX}, -1,
     "^imagen mayor que el cubo: 2147483647x2147483647 en 3x2\n$"},
    {"ReducNegativeWidth", read_raw_reduc, {8, -1, 2}, -1, "^cabecera no valida B=8 H=-1 V=2\n$"},
    {"ReducShortPixels", read_raw_reduc, {8, 1, 1, 1, 2, 3, 4, 5, 6, 7}, -1, "^faltan datos 0\n$"},
    {"ReducShortSecondPixel", read_raw_reduc, {8, 2, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9}, -1, "^faltan datos 0\n$"},
    {"ReducShortHeader", read_raw_reduc, {8, 3}, -1, "^faltan datos\n$"},
    {"PcaNegativeBands", read_raw_pca, {-1, 2, 2}, -1, "^cabecera no valida B=-1 H=2 V=2\n$"},
    {"PcaNegativeHeight", read_raw_pca, {1, 2, -2}, -1, "^cabecera no valida B=1 H=2 V=-2\n$"},
    {"PcaProductBeyond64Bits", read_raw_pca, {INT32_MAX, INT32_MAX, INT32_MAX}, -1, "^No memory\n$"},
    {"PcaShortSamples", read_raw_pca, {1, 2, 2, 1, 2, 3}, -1, "^faltan datos\n$"},
    {"PcaShortHeader", read_raw_pca, {1}, -1, "^faltan datos\n$"},
};

// The fixture holds no state; the parameter alone describes the file, the reader and the message.
class ReaderFailureDeathTest : public testing::TestWithParam<ReaderFailure> {};

TEST_P(ReaderFailureDeathTest, StopsWithItsMessageOnStandardError) {
  const ReaderFailure& t = GetParam();
  TempDir dir;
  const std::string path = dir.file("bad.raw");
  std::string bytes = words_to_bytes(t.words);
  // This cuts the file or lengthens it with zeros. For ShortSamples the three header words grow to
  // 200 bytes, that is 47 of the 48 samples that 3 x 2 x 8 needs; for ShortHeader the 12 bytes
  // shrink to 11.
  if (t.bytes >= 0) bytes.resize(static_cast<size_t>(t.bytes), '\0');
  write_file(path, bytes);
  set_cols_rows_bands(3, 2, 8);
  // The reader runs in a child process, so its exit doesn't end the test program. A reader's
  // failure ends with 255, where the writers below end with 1.
  EXPECT_EXIT(t.reader(path.c_str()), testing::ExitedWithCode(255), t.message);
}

// The name becomes part of the test's name, so it must be unique in the table and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ReaderFailureDeathTest, testing::ValuesIn(kReaderFailures),
                         [](const testing::TestParamInfo<ReaderFailure>& info) { return info.param.name; });

TEST(ReaderDeathTest, AFileThatCannotBeOpenedIsReportedOnStandardOutput) {
  TempDir dir;
  const std::string path = dir.file("missing.raw");
  for (Reader reader : {read_raw, read_raw_reduc, read_raw_pca}) {
    // EXPECT_EXIT matches only what the child writes to standard error, so the redirection of
    // standard output has to be part of the statement and come before the read.
    EXPECT_EXIT(
        {
          capture_only_stdout();
          reader(path.c_str());
        },
        testing::ExitedWithCode(255), "^Can not open file " + path + "\n$");
  }
}

// ---- writer failures ----

struct WriterFailure {
  const char* name;
  // Wraps writers with different parameters into one call that needs only the path; the samples
  // and the display range are fixed in each table entry.
  std::function<void(const char* path)> write;
  const char* message;  // the text before the path
  // True for the raw writers, which add a second line with the system's text for the error; the
  // PGM writers report the path alone.
  bool with_system_error;
};

// The writers below run with H = V = kSide and B = 1.
constexpr int kSide = 100;
// With 100 x 100 samples a raw file takes over 40000 bytes and a preview over 10000, so both kinds
// pass the 4096-byte limit set below.
const std::vector<double> kDoubles(kSide * kSide, 1.0);
const std::vector<int32_t> kInts(kSide * kSide, 1);
const std::vector<cplx> kComplex(kSide * kSide, cplx{1.0, 0.0});

const WriterFailure kWriters[] = {
    {"SavePcasRaw", [](const char* p) { save_pcas_raw(kDoubles.data(), p, kSide * kSide); },
     "No puedo abrir fichero ", true},
    {"SaveRaw", [](const char* p) { save_raw(kInts.data(), p, kSide * kSide); }, "No puedo abrir fichero ", true},
    {"SaveImagenPgm", [](const char* p) { save_imagen_pgm(p, kInts.data(), 0, 9); }, "No puedo grabar fichero ",
     false},
    {"SaveBandaPgmPV", [](const char* p) { save_banda_pgm_PV(p, kInts.data(), 0, 0, 9); },
     "No puedo grabar fichero ", false},
    {"SaveBandaPgmBV", [](const char* p) { save_banda_pgm_BV(p, kInts.data(), 0, 0, 9, kSide, kSide); },
     "No puedo grabar fichero ", false},
    {"SaveImagenComplex", [](const char* p) { save_imagen_complex(p, kComplex.data(), kSide, kSide); },
     "No puedo grabar fichero ", false},
};

// Both tests below belong to this suite, so each writer in the table is tried once on a file it
// can't create and once on one it can't finish.
class WriterFailureDeathTest : public testing::TestWithParam<WriterFailure> {};

std::string expected_report(const WriterFailure& t, const std::string& path, const char* system_error) {
  // For SaveRaw the pattern is the message and path on one line, then a line of a colon, a space
  // and the system's text. For a preview writer it ends after the path.
  return std::string("^") + t.message + path + "\n" + (t.with_system_error ? std::string(": ") + system_error + "\n" : "") +
         "$";
}

TEST_P(WriterFailureDeathTest, AFileThatCannotBeCreatedEndsWithStatus1) {
  const WriterFailure& t = GetParam();
  TempDir dir;
  const std::string path = dir.file("no-such-folder/out");
  // Some of the writers take no size arguments and read H and V, so the dimensions must be set to
  // match the sample vectors.
  set_cols_rows_bands(kSide, kSide, 1);
  EXPECT_EXIT(t.write(path.c_str()), testing::ExitedWithCode(1),
              expected_report(t, path, "No such file or directory"));
}

// A write that fails is not success: the run stops and nothing appears under the name.
TEST_P(WriterFailureDeathTest, AFileThatCannotBeCompletedEndsWithStatus1AndLeavesNothing) {
  const WriterFailure& t = GetParam();
  TempDir dir;
  const std::string path = dir.file("out");
  set_cols_rows_bands(kSide, kSide, 1);
  // The limit is set inside the statement so that it holds for the child process only; the test
  // program can still write its own files afterwards.
  EXPECT_EXIT(
      {
        limit_file_size(4096);  // less than the kSide x kSide samples
        t.write(path.c_str());
      },
      testing::ExitedWithCode(1), expected_report(t, path, "File too large"));
  EXPECT_FALSE(file_exists(path));
  // The listing includes hidden names, so a partial file left under some temporary name fails the
  // test as well.
  EXPECT_EQ(test_support::run_command("ls -A " + test_support::shell_quote(dir.path())).out, "");
}

INSTANTIATE_TEST_SUITE_P(Writers, WriterFailureDeathTest, testing::ValuesIn(kWriters),
                         [](const testing::TestParamInfo<WriterFailure>& info) { return info.param.name; });

// ---- previews ----

struct ByteCase {
  // A double, so that the integer form and the mixed form can share the struct; the integer test
  // converts it back, which is exact for every 32-bit value.
  double v;
  // The sample values that map to bytes 0 and 255. Samples outside them are not clamped: their
  // quotient wraps.
  int m, M;
  unsigned char byte;
};

TEST(SaveImagenPgm, IntegerFormGivesTheLow8BitsOfTheTruncatedQuotient) {
  // The byte is (v - m) * 255 / (M - m), truncated, low 8 bits kept. So 500 in 0..1000 gives 127,
  // -1 in 0..255 gives -1 and thus 255, and 256 gives 0.
  const ByteCase cases[] = {
      {500, 0, 1000, 127},  // 127.5 truncates
      {0, 0, 1000, 0},
      {1000, 0, 1000, 255},
      {-1, 0, 255, 255},  // q = -1 wraps
      {256, 0, 255, 0},   // q = 256 wraps
      {-7, -7, -7, 0},    // no range: all zeros
      {42, -7, -7, 0},
      // Ranges too wide for 32-bit products still give the formula's byte.
      {0, -2000000000, 2000000000, 127},
      {2000000000, -2000000000, 2000000000, 255},
      {INT32_MAX, INT32_MIN, INT32_MAX, 255},
      {INT32_MIN, INT32_MIN, INT32_MAX, 0},
  };
  TempDir dir;
  const std::string path = dir.file("one.pgm");
  set_cols_rows_bands(1, 1, 1);
  for (const ByteCase& t : cases) {
    const int32_t sample = static_cast<int32_t>(t.v);
    save_imagen_pgm(path.c_str(), &sample, t.m, t.M);
    EXPECT_EQ(read_file(path), pgm(1, 1, {t.byte})) << t.v << " in " << t.m << ".." << t.M;
  }
}

TEST(SaveBandaPgm, MixedFormTruncatesTheProductThenDivides) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The sample isn't truncated before the product: -3.7 with minimum -3 gives -0.7 * 255 = -178.5,
  // cut to -178, and -178 / 100 is -1, byte 255. Cutting the sample first would have given -3 and
  // byte 0.
  const ByteCase cases[] = {
      {-3.7, -3, 97, 255},  // t = -178, q = -1
      {47.0, -3, 97, 127},
      {97.0, -3, 97, 255},
      {-3.0, -3, 97, 0},
      {5.5, 5, 5, 0},  // no range: all zeros
      {0.0, -2000000000, 2000000000, 127},
      {nan, 0, 10, 0},
  };
  // Band 123 of 124, away from the names the reduction writes.
  const test_support::RunLock lock;  // the name is shared with other runs
  // save_banda_pgm takes a band number and no path, so the test must know the name it writes to.
  const std::string path = "/tmp/pca_banda123.pgm";
  set_cols_rows_bands(1, 1, 124);
  // Every component but the one under test holds a huge value, so a read at the wrong index has
  // nothing plausible to find.
  std::vector<double> pixel(124, 1e300);
  for (const ByteCase& t : cases) {
    pixel[123] = t.v;
    save_banda_pgm(pixel.data(), 123, t.m, t.M);
    EXPECT_EQ(read_file(path), pgm(1, 1, {t.byte})) << t.v << " in " << t.m << ".." << t.M;
  }
  // The file lies outside any TempDir, so nothing else removes it; the lock is still held here.
  std::remove(path.c_str());
}

TEST(SaveBandaPgm, WritesOneComponentOfAPVCubeOfTheCurrentSize) {
  const test_support::RunLock lock;  // the name is shared with other runs
  const std::string path = "/tmp/pca_banda123.pgm";
  set_cols_rows_bands(3, 2, 124);
  std::vector<double> cube(6 * 124, 1e300);
  // Component 123 of each pixel climbs by 10, and on the range 0..50 each step is 10 * 255 / 50 =
  // 51 in the byte.
  for (int p = 0; p < 6; ++p) cube[p * 124 + 123] = 10.0 * p;
  save_banda_pgm(cube.data(), 123, 0, 50);
  EXPECT_EQ(read_file(path), pgm(3, 2, {0, 51, 102, 153, 204, 255}));
  std::remove(path.c_str());
}

TEST(SaveBandaPgmBV, A320By200PreviewIsFourHeaderLinesAnd64000Bytes) {
  TempDir dir;
  const std::string path = dir.file("band.pgm");
  const int rows = 200, cols = 320;
  std::vector<int32_t> cube(2 * rows * cols, -5);  // band 0 never shows
  std::vector<unsigned char> expected;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      // Each pixel has its own value, up to 199 * 1000 + 319 = 199319, which is the maximum passed
      // below; the last byte is therefore 255.
      const int32_t v = r * 1000 + c;
      // Here a whole band precedes the next one, so band 1 starts after rows * cols samples.
      cube[rows * cols + r * cols + c] = v;
      expected.push_back(static_cast<unsigned char>((int64_t{v} * 255) / 199319));
    }
  }
  set_cols_rows_bands(7, 3, 5);  // the globals play no part
  save_banda_pgm_BV(path.c_str(), cube.data(), 1, 0, 199319, rows, cols);
  const std::string file = read_file(path);
  // Whatever precedes the last 64000 bytes must be exactly the header, which checks its length as
  // well as its text.
  EXPECT_EQ(file.substr(0, file.size() - 64000), test_support::pgm_header("q->elo", 320, 200));
  EXPECT_EQ(file, pgm(cols, rows, expected));
}

TEST(SaveBandaPgmPV, WritesOneBandOfTheCurrentSize) {
  TempDir dir;
  const std::string path = dir.file("band.pgm");
  set_cols_rows_bands(3, 2, 2);
  // Bands alternate within a pixel, so band 1 is 100, 90, 80, 70, 60, -10. The last gives -2550 /
  // 100 = -25 after truncation, and its low 8 bits are 256 - 25 = 231.
  const int32_t cube[12] = {0, 100, 1, 90, 2, 80, 3, 70, 4, 60, 5, -10};
  save_banda_pgm_PV(path.c_str(), cube, 1, 0, 100);
  EXPECT_EQ(read_file(path), pgm(3, 2, {255, 229, 204, 178, 153, 256 - 25}));
}

TEST(SaveImagenPgm, WritesTheImageOfTheCurrentSizeRowByRow) {
  TempDir dir;
  const std::string path = dir.file("image.pgm");
  // Nine bands are in force although the image has one plane: only the width and height may shape
  // the output.
  set_cols_rows_bands(3, 2, 9);
  const int32_t image[6] = {0, 10, 20, 30, 40, 50};
  save_imagen_pgm(path.c_str(), image, 0, 50);
  EXPECT_EQ(read_file(path), pgm(3, 2, {0, 51, 102, 153, 204, 255}));
}

TEST(SaveImagenComplex, ScalesTheRealPartsByTheirOwnRange) {
  TempDir dir;
  const std::string path = dir.file("complex.pgm");
  // The real parts run from 10 to 60, so 30 becomes 20 * 255 / 50 = 102. The imaginary parts reach
  // 1e9 either way and would crush the scale if they counted.
  const cplx image[6] = {{30, -1e9}, {10, 5}, {20, 1e9}, {60, 0}, {40, 7}, {50, -3}};
  save_imagen_complex(path.c_str(), image, 3, 2);
  EXPECT_EQ(read_file(path), pgm(3, 2, {102, 0, 51, 255, 153, 204}));

  // Equal real parts leave no range to divide by, and the result must be zeros even though the
  // imaginary parts differ.
  const cplx flat[2] = {{4.5, 1}, {4.5, 2}};
  save_imagen_complex(path.c_str(), flat, 1, 2);
  EXPECT_EQ(read_file(path), pgm(1, 2, {0, 0}));
}

}  // namespace

// A cube read now is handed over with the file's dimensions, which stay
// with it whatever the dimensions in force become.
TEST(ImportedCube, AnImportedCubeCarriesTheFileDimensions) {
  TempDir dir;
  const std::string path = dir.file("cube.mat");
  const std::vector<int32_t> bv = {1, 2, 3, 4, 5, 6, -1, -2, -3, -4, -5, -6};  // 2 rows, 3 columns, 2 bands
  exportMATFile(path.c_str(), bv.data(), 2, 3, 2);
  // Dimensions that fit nothing in the file, so the import itself must bring the file's into force
  // for the check below to hold.
  set_cols_rows_bands(9, 9, 9);
  const ImportedCube cube = ImportedCube::import(path.c_str());
  ASSERT_TRUE(cube.kept());
  EXPECT_EQ(std::vector<int32_t>(cube.samples(), cube.samples() + 12), bv);
  EXPECT_EQ(cube.rows(), 2);
  EXPECT_EQ(cube.cols(), 3);
  EXPECT_EQ(cube.bands(), 2);
  EXPECT_TRUE(cube.dimensions_in_force());

  // Columns and rows still agree with the cube; the band count alone is enough to make the answer
  // false.
  set_cols_rows_bands(3, 2, 9);
  EXPECT_FALSE(cube.dimensions_in_force());
  cube.make_dimensions_current();
  EXPECT_EQ(H, 3);
  EXPECT_EQ(V, 2);
  EXPECT_EQ(B, 2);
}

// A cube of 32-bit samples held in the narrowest integer type of its values,
// which convert back exactly: ranges at each type's limits and just past them.
TEST(ImportedCube, HeldNarrowTheSamplesKeepTheirValues) {
  struct Case {
    std::vector<int32_t> values;
    PixelType type;
  };
  // The signed type is taken when the values fit it, the unsigned one of that width when they
  // exceed it without a negative value. Thus 0..65535 fits kUInt16, while -1..32768 fits neither
  // 16-bit type and stays kInt32.
  const std::vector<Case> cases = {
      {{-128, 0, 127}, PixelType::kInt8},
      {{0, 128, 255}, PixelType::kUInt8},
      {{-129, 5, 127}, PixelType::kInt16},
      {{-32768, 0, 32767}, PixelType::kInt16},
      {{0, 256, 65535}, PixelType::kUInt16},
      {{-1, 0, 32768}, PixelType::kInt32},
      {{0, 1, 65536}, PixelType::kInt32},
      {{INT32_MIN, 0, INT32_MAX}, PixelType::kInt32},
  };
  for (const Case& c : cases) {
    // 2 rows, 3 columns, 2 bands, the values repeated.
    std::vector<int32_t> bv(12);
    // Twelve samples hold the three values four times over, so each band of six contains both
    // extremes.
    for (size_t i = 0; i < bv.size(); ++i) bv[i] = c.values[i % c.values.size()];
    // The cube takes over this block, so it comes from malloc and the test doesn't free it.
    int32_t* samples = static_cast<int32_t*>(std::malloc(bv.size() * sizeof(int32_t)));
    ASSERT_NE(samples, nullptr);
    std::copy(bv.begin(), bv.end(), samples);
    ImportedCube cube(samples, 2, 3, 2);
    cube.hold_in_narrowest_type();
    EXPECT_EQ(cube.type(), c.type) << c.values[0] << ".." << c.values[2];
    std::vector<int32_t> back(12);
    cube.band_as_int32(0, back.data());
    cube.band_as_int32(1, back.data() + 6);
    EXPECT_EQ(back, bv) << c.values[0] << ".." << c.values[2];
    EXPECT_EQ(cube.view().type, c.type);
    // The stride counts samples, not bytes: 2 x 3 = 6 whatever the type held.
    EXPECT_EQ(cube.view().band_stride, 6);
  }
}

// A cube larger than the first round of the narrowing, on four threads:
// every sample in place, then band 0 alone kept.
TEST(ImportedCube, ALargeCubeNarrowsInPlaceOnThreads) {
  constexpr int32_t kRows = 301;
  constexpr int32_t kCols = 257;
  constexpr int32_t kBands = 7;
  const int64_t count = int64_t{kRows} * kCols * kBands;
  std::vector<int32_t> bv(static_cast<size_t>(count));
  // The values cover -30000 to 30000, which needs 16 bits, and neighbours differ by thousands, so
  // a misplaced sample shows. The product passes the 32-bit limit near the end, hence the 64-bit
  // index.
  for (int64_t i = 0; i < count; ++i) bv[i] = static_cast<int32_t>((i * 7919) % 60001) - 30000;
  int32_t* samples = static_cast<int32_t*>(std::malloc(bv.size() * sizeof(int32_t)));
  ASSERT_NE(samples, nullptr);
  std::copy(bv.begin(), bv.end(), samples);
  const int threads = velkaro::fast::thread_count();
  velkaro::fast::set_thread_count(4);
  ImportedCube cube(samples, kRows, kCols, kBands);
  cube.hold_in_narrowest_type();
  // The thread count is global to the program; it is restored before the first check that could
  // leave the test early.
  velkaro::fast::set_thread_count(threads);
  ASSERT_EQ(cube.type(), PixelType::kInt16);
  const int64_t pixels = int64_t{kRows} * kCols;
  std::vector<int32_t> back(static_cast<size_t>(count));
  for (int32_t b = 0; b < kBands; ++b) cube.band_as_int32(b, back.data() + b * pixels);
  EXPECT_EQ(back, bv);
  // The cut is made on the narrowed block, so it must reckon with two bytes per sample; band 0 is
  // read back below.
  cube.keep_first_band_only();
  EXPECT_EQ(cube.bands(), 1);
  std::vector<int32_t> band0(static_cast<size_t>(pixels));
  cube.band_as_int32(0, band0.data());
  EXPECT_TRUE(std::equal(band0.begin(), band0.end(), bv.begin()));
}

TEST(ImportedCube, KeepingTheFirstBandLeavesARowsByColsByOneCube) {
  const std::vector<int32_t> bv = {1, 2, 3, 4, 5, 6, -1, -2, -3, -4, -5, -6};  // 2 rows, 3 columns, 2 bands
  int32_t* samples = static_cast<int32_t*>(std::malloc(bv.size() * sizeof(int32_t)));
  ASSERT_NE(samples, nullptr);
  std::copy(bv.begin(), bv.end(), samples);
  ImportedCube cube(samples, 2, 3, 2);
  set_cols_rows_bands(9, 9, 9);
  cube.keep_first_band_only();
  // Bands are stored one after another, so band 0 is simply the first six samples.
  EXPECT_EQ(std::vector<int32_t>(cube.samples(), cube.samples() + 6), std::vector<int32_t>(bv.begin(), bv.begin() + 6));
  EXPECT_EQ(cube.rows(), 2);
  EXPECT_EQ(cube.cols(), 3);
  EXPECT_EQ(cube.bands(), 1);
  EXPECT_EQ(H, 9);  // the dimensions in force are not touched
}

// A cube without pixels has no band to shrink to: it keeps its block rather
// than pointing at one that a shrink to no bytes freed.
TEST(ImportedCube, ACubeWithoutPixelsSurvivesKeepingTheFirstBand) {
  // One element is allocated because a request for no bytes may return null, and the test needs a
  // real pointer to compare.
  int32_t* empty = static_cast<int32_t*>(std::calloc(1, sizeof(int32_t)));
  ASSERT_NE(empty, nullptr);
  ImportedCube cube(empty, 3, 0, 2);
  cube.keep_first_band_only();
  EXPECT_EQ(cube.samples(), empty);
  EXPECT_EQ(cube.rows(), 3);
  EXPECT_EQ(cube.bands(), 1);
}

// A kept cube goes on as it is, without a read; a cube not kept, or one
// moved away, is read from its file.
TEST(ImportedCube, OnlyACubeNotKeptIsReadAgain) {
  TempDir dir;
  const std::string path = dir.file("cube.mat");
  const std::vector<int32_t> bv = {7, 8, 9, 10};
  exportMATFile(path.c_str(), bv.data(), 2, 2, 1);

  // Zeros, unlike the file's 7 to 10, so the two sources can't be confused.
  int32_t* samples = static_cast<int32_t*>(std::calloc(4, sizeof(int32_t)));
  ASSERT_NE(samples, nullptr);
  ImportedCube kept(samples, 2, 2, 1);
  // The path names no file, so an attempt to read it could not give back this cube.
  const ImportedCube same = kept_or_imported(std::move(kept), dir.file("missing.mat").c_str());
  EXPECT_EQ(same.samples(), samples);
  // The moved-from cube is used again below, so its state matters: not kept, with its dimensions
  // back at zero.
  EXPECT_FALSE(kept.kept());
  EXPECT_EQ(kept.rows(), 0);

  // A null block makes a cube that isn't kept even though its dimensions are given.
  const ImportedCube read = kept_or_imported(ImportedCube(nullptr, 2, 2, 1), path.c_str());
  ASSERT_TRUE(read.kept());
  EXPECT_EQ(std::vector<int32_t>(read.samples(), read.samples() + 4), bv);
  // The emptied cube reports 0 rows, so the 2 can only come from the file.
  EXPECT_EQ(kept_or_imported(std::move(kept), path.c_str()).rows(), 2);
}
