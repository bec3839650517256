// GeoTIFF and ENVI outputs written through GDAL: whatever the thread count
// that deflates the GeoTIFF's tiles, both decode (read by GDAL's Python
// bindings) to the cube's samples as floats, NaN where no target pixel lies;
// a write cut short by a full disk gives its one line and leaves no file.
#include <gtest/gtest.h>
#include <omp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "death_support.h"
#include "failure.h"
#include "raster_export.h"
#include "test_support.h"

namespace {

using formats::CubeFormat;
using test_support::run_command;
using test_support::shell_quote;
using test_support::TempDir;

// Two full strips of GeoTIFF tiles and a partial one, partial tiles at the
// right, and more than one strip of an ENVI file (4 MiB of floats).
constexpr int32_t kRows = 1100;
constexpr int32_t kCols = 1000;
constexpr int32_t kBands = 2;
constexpr double kScale = 8.0;

struct TestCube {
  std::vector<int32_t> samples;
  std::vector<uint8_t> no_data;
};

// Samples of both signs, some beyond 2^24 (rounded as floats), and no-data
// pixels scattered over the tiles.
const TestCube& test_cube() {
  static const TestCube cube = [] {
    TestCube made;
    const int64_t pixels = int64_t{kRows} * kCols;
    made.samples.resize(static_cast<size_t>(pixels * kBands));
    made.no_data.resize(static_cast<size_t>(pixels));
    for (int64_t i = 0; i < pixels * kBands; ++i) {
      const int64_t mixed = (i * 2654435761LL) % 100003;
      made.samples[static_cast<size_t>(i)] = static_cast<int32_t>(i % 7 == 0 ? mixed * 977 : mixed - 50000);
    }
    for (int64_t i = 0; i < pixels; ++i) made.no_data[static_cast<size_t>(i)] = (i % 37 == 0) ? 1 : 0;
    return made;
  }();
  return cube;
}

// What the file must decode to, written band after band as native floats.
void write_expected(const std::string& path) {
  const TestCube& cube = test_cube();
  const int64_t pixels = int64_t{kRows} * kCols;
  std::vector<float> values(cube.samples.size());
  for (size_t i = 0; i < values.size(); ++i) {
    values[i] = cube.no_data[i % static_cast<size_t>(pixels)] != 0 ? std::numeric_limits<float>::quiet_NaN()
                                                                   : static_cast<float>(cube.samples[i] / kScale);
  }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite(values.data(), sizeof(float), values.size(), file), values.size());
  ASSERT_EQ(std::fclose(file), 0);
}

void export_on(int threads, const std::string& path, CubeFormat format) {
  const int saved = omp_get_max_threads();
  omp_set_num_threads(threads);
  formats::RasterMetadata metadata;
  metadata.sample_scale = kScale;
  const TestCube& cube = test_cube();
  formats::export_raster_cube(path.c_str(), format, cube.samples.data(), kRows, kCols, kBands, metadata,
                              &cube.no_data);
  omp_set_num_threads(saved);
}

std::string python_check(const std::string& script, const std::string& arguments) {
  const test_support::CommandResult run =
      run_command("/usr/bin/python3 " + shell_quote(std::string(SCRIPTS_DIR) + "/" + script) + " " + arguments);
  return run.out + run.err;
}

bool have_gdal_bindings() { return run_command("/usr/bin/python3 -c 'from osgeo import gdal'").status == 0; }

TEST(RasterExport, DecodesToTheSamplesOnOneThreadAndOnSeveral) {
  if (!have_gdal_bindings()) GTEST_SKIP() << "no GDAL bindings for /usr/bin/python3";
  TempDir dir;
  write_expected(dir.file("expected.f32"));
  std::string files;
  for (int threads : {1, 2, 5}) {
    for (const char* name : {"out.tif", "out.img"}) {
      const std::string path = dir.file(std::to_string(threads) + name);
      export_on(threads, path, std::string(name) == "out.tif" ? CubeFormat::kGeoTiff : CubeFormat::kEnvi);
      files += " " + shell_quote(path);
    }
  }
  EXPECT_EQ(python_check("same_raster_content.py", shell_quote(dir.file("expected.f32")) + " " +
                                                       std::to_string(kRows) + " " + std::to_string(kCols) + " " +
                                                       std::to_string(kBands) + files),
            "ok\n");
}

// The GeoTIFF keeps its layout on several threads: 256 x 256 tiles, DEFLATE
// with the floating-point predictor, one plane per band, NaN as no data.
TEST(RasterExport, GeoTiffOnSeveralThreadsKeepsItsLayout) {
  if (!have_gdal_bindings()) GTEST_SKIP() << "no GDAL bindings for /usr/bin/python3";
  TempDir dir;
  export_on(4, dir.file("out.tif"), CubeFormat::kGeoTiff);
  const std::string script =
      "from osgeo import gdal\n"
      "import math, sys\n"
      "d = gdal.Open(sys.argv[1])\n"
      "s = d.GetMetadata('IMAGE_STRUCTURE')\n"
      "b = d.GetRasterBand(2)\n"
      "print(b.GetBlockSize(), s.get('COMPRESSION'), s.get('PREDICTOR'), s.get('INTERLEAVE'),"
      " math.isnan(b.GetNoDataValue()))\n";
  TempDir scratch;
  test_support::write_file(scratch.file("layout.py"), script);
  const test_support::CommandResult run =
      run_command("/usr/bin/python3 " + shell_quote(scratch.file("layout.py")) + " " + shell_quote(dir.file("out.tif")));
  EXPECT_EQ(run.out, "[256, 256] DEFLATE 3 BAND True\n") << run.err;
}

// Written from its bands as they are made, a few at a time, the file is
// byte for byte the one of the whole cube; the bands are made once, in order.
TEST(RasterExport, FromItsBandsTheFileIsTheWholeCubes) {
  const TestCube& cube = test_cube();
  const int64_t pixels = int64_t{kRows} * kCols;
  formats::RasterMetadata metadata;
  metadata.sample_scale = kScale;
  TempDir dir;
  for (const char* name : {"tif", "img"}) {
    const CubeFormat format = std::string(name) == "tif" ? CubeFormat::kGeoTiff : CubeFormat::kEnvi;
    const std::string whole = dir.file(std::string("whole.") + name);
    const std::string made = dir.file(std::string("bands.") + name);
    formats::export_raster_cube(whole.c_str(), format, cube.samples.data(), kRows, kCols, kBands, metadata,
                                &cube.no_data);
    std::vector<int64_t> asked;
    BandSource source;
    source.bands_at_once = 1;
    source.fill = [&](int64_t first, int64_t count, int32_t* out) {
      for (int64_t b = first; b < first + count; ++b) asked.push_back(b);
      std::copy_n(cube.samples.data() + first * pixels, count * pixels, out);
    };
    formats::export_raster_cube(made.c_str(), format, source, kRows, kCols, kBands, metadata, &cube.no_data);
    EXPECT_TRUE(test_support::read_file(made) == test_support::read_file(whole)) << name;
    EXPECT_EQ(asked, (std::vector<int64_t>{0, 1})) << name;
  }
}

// A memory failure met while the source makes a later band, thrown as the
// programs throw their failures: it reaches the caller with its message
// and status, and neither the output nor any temporary (GDAL's ENVI header
// beside the data file included) stays behind.
TEST(RasterExport, AFailureOfALaterBandLeavesNoFile) {
  const TestCube& cube = test_cube();
  const int64_t pixels = int64_t{kRows} * kCols;
  formats::RasterMetadata metadata;
  metadata.sample_scale = kScale;
  for (const char* name : {"out.tif", "out.img"}) {
    TempDir dir;
    BandSource source;
    source.bands_at_once = 1;
    source.fill = [&](int64_t first, int64_t count, int32_t* out) {
      if (first > 0) fail_stdout(kStatusFatal, "error al reservar memoria2\n");
      std::copy_n(cube.samples.data() + first * pixels, count * pixels, out);
    };
    const CubeFormat format = std::string(name) == "out.tif" ? CubeFormat::kGeoTiff : CubeFormat::kEnvi;
    const ThrowFailures failures_throw;
    try {
      formats::export_raster_cube(dir.file(name).c_str(), format, source, kRows, kCols, kBands, metadata,
                                  &cube.no_data);
      ADD_FAILURE() << name << ": no failure";
    } catch (const velkaro::Error& error) {
      EXPECT_EQ(error.message(), "error al reservar memoria2\n") << name;
      EXPECT_EQ(error.status(), kStatusFatal) << name;
    }
    EXPECT_EQ(test_support::directory_entries(dir.path()), std::vector<std::string>{}) << name;
  }
}

// Runs `call` in a fresh child (GDAL's threads rule out a plain fork; the
// test sets the "threadsafe" style first) whose standard output is checked
// against `line`.
void expect_export_failure(const std::function<void()>& call, const std::string& line) {
  EXPECT_EXIT(
      {
        std::fflush(stdout);
        if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) std::_Exit(90);
        call();
        std::_Exit(91);
      },
      ::testing::ExitedWithCode(kStatusFailure), line);
}

using test_support::SharedDir;

// A file size limit cuts the write as a full disk would: in the header, among
// the tiles or bands, and a few bytes short of the whole file.
TEST(RasterExportDeathTest, AFullDiskGivesTheWriteErrorAndLeavesNoFile) {
  // Before any SharedDir, which asks whether this is a child of that style.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  int number = 0;
  for (CubeFormat format : {CubeFormat::kGeoTiff, CubeFormat::kEnvi}) {
    const char* name = format == CubeFormat::kGeoTiff ? "out.tif" : "out.img";
    TempDir whole;
    export_on(4, whole.file(name), format);
    const long size = static_cast<long>(test_support::read_file(whole.file(name)).size());
    for (long limit : {200L, size / 2, size - 3}) {
      SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(limit));
      const SharedDir dir(number++);
      const std::string path = dir.path() + "/" + name;
      expect_export_failure(
          [&] {
            test_support::limit_file_size(limit);
            export_on(4, path, format);
          },
          "^Error writing raster file " + path + ": [^\n]+\n$");
      EXPECT_TRUE(test_support::directory_entries(dir.path()).empty());
    }
  }
}

}  // namespace
