// Rasters as a user gives them to both programs, and the outputs they ask
// for: the same Result block from ENVI and GeoTIFF as from MAT files, written
// GeoTIFF and ENVI files checked with GDAL's Python bindings, refused
// rasters and output names, the quick look.
#include <gdal.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "mat_cube.h"
#include "test_support.h"

namespace {

using test_support::CommandResult;
using test_support::directory_entries;
using test_support::file_exists;
using test_support::run_program;
using test_support::TempDir;

// Fixture paths go through this helper both as arguments and inside expected messages, so a
// refusal that quotes the path can be compared as whole text.
std::string raster(const std::string& name) { return test_support::fixture_path("raster/" + name); }

// The temporary directory is passed to run_program, and outputs given by bare name, like the
// default registered.mat, are then looked up in it. One TempDir per run therefore keeps the
// directory listings free of other runs' files.
CommandResult velkaro(const TempDir& dir, const std::vector<std::string>& args) {
  return run_program(test_support::velkaro_binary(), args, dir.path());
}

CommandResult dristel(const TempDir& dir, const std::vector<std::string>& args) {
  return run_program(test_support::dristel_binary(), args, dir.path());
}

// The three previews that a registration leaves next to its cube, whatever the output format.
// dristel leaves none, so its listings are compared without them.
const std::vector<std::string> kPreviews = {"reference-band0.pgm", "registered-band0.pgm", "target-band0.pgm"};

// Takes the list by value, so the caller's names stay as they were. The sort matters because the
// listings are compared element by element: {"out.tif"} becomes out.tif, reference-band0.pgm,
// registered-band0.pgm, target-band0.pgm.
std::vector<std::string> with_previews(std::vector<std::string> names) {
  names.insert(names.end(), kPreviews.begin(), kPreviews.end());
  std::sort(names.begin(), names.end());
  return names;
}

// The MAT pair's run, once: its Result block and registered cube.
struct MatRun {
  // Standard output whole, not only the figures, so that other formats must match it character for
  // character.
  std::string out;
  test_support::Cube registered;
};

// The static local is filled on the first call and shared by later tests in the same process,
// whichever of them runs first. A failure of this run is reported in the test that happened to
// call it first; the others then compare against whatever it produced.
const MatRun& mat_run() {
  static const MatRun run = [] {
    TempDir dir;
    const CommandResult result = velkaro(dir, {raster("scene.mat"), raster("target.mat")});
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this lambda must
    // return a MatRun.
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    // The cube is read into memory here, while dir is still in scope; the returned value no longer
    // needs the file.
    return MatRun{result.out, test_support::import_cube(dir.file("registered.mat"))};
  }();
  return run;
}

// The fields hold bare fixture names; the test adds the directory with raster(). The name becomes
// the test's suffix, where googletest accepts only letters, digits and underscores, and each must
// be unique within the suite.
struct PairCase {
  const char* name;
  const char* reference;
  const char* target;
};

class RasterPair : public ::testing::TestWithParam<PairCase> {};

// ENVI by data file or header, BIL or BIP, and GeoTIFF give the MAT pair's run.
TEST_P(RasterPair, GivesTheResultAndCubeOfTheMatPair) {
  TempDir dir;
  const CommandResult result = velkaro(dir, {raster(GetParam().reference), raster(GetParam().target)});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, mat_run().out);
  EXPECT_EQ(result.err, "");
  // With no --output the cube goes to registered.mat even for raster inputs, so both sides come
  // through the same import and can be compared as cubes.
  EXPECT_EQ(test_support::import_cube(dir.file("registered.mat")), mat_run().registered);
  EXPECT_EQ(directory_entries(dir.path()), with_previews({"registered.mat"}));
}

// The last two cases mix formats within a pair, which shows that reference and target are read
// independently of each other. The ENVI cases name the same rasters once by data file and once by
// header.
INSTANTIATE_TEST_SUITE_P(Formats, RasterPair,
                         ::testing::Values(PairCase{"envi_data_files", "scene.img", "target.img"},
                                           PairCase{"envi_headers", "scene.hdr", "target.hdr"},
                                           PairCase{"geotiff_and_envi", "scene.tif", "target.hdr"},
                                           PairCase{"mat_and_envi", "scene.mat", "target.img"}),
                         [](const auto& info) { return std::string(info.param.name); });

// An ENVI output is two files whichever of them the option names, so the files expected can be
// more than the argument given.
struct OutputCase {
  const char* name;
  const char* output;                    // the --output argument
  std::vector<std::string> files;        // what the run leaves besides the previews
};

class RasterOutput : public ::testing::TestWithParam<OutputCase> {};

// The written file carries the reference's grid, the target's bands, NaN
// outside the footprint and registered.mat's samples.
TEST_P(RasterOutput, CarriesTheGridTheBandsAndTheRegisteredSamples) {
  TempDir dir;
  const CommandResult result =
      velkaro(dir, {"--output", GetParam().output, raster("scene.tif"), raster("target.hdr")});
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(result.out, mat_run().out);
  // This listing has to come before the export below, which adds a registered.mat that the run
  // itself must not have written.
  EXPECT_EQ(directory_entries(dir.path()), with_previews(GetParam().files));
  // The cube of the MAT pair is written out again so that the Python script can read it as the
  // expected samples. It comes from mat_run(), not from this run, which makes the check a
  // comparison across formats.
  test_support::export_cube(mat_run().registered, dir.file("registered.mat"));
  // The script's arguments are positional: the written file, the reference for the grid, the
  // target for the bands, the cube for the samples. Each path is quoted for the shell because
  // run_command takes one command string. For an ENVI output named by its header, the script is
  // handed the .hdr name as the user gave it.
  const CommandResult check = test_support::run_command(
      "/usr/bin/python3 " + test_support::shell_quote(std::string(SCRIPTS_DIR) + "/check_raster_output.py") + " " +
      test_support::shell_quote(dir.file(GetParam().output)) + " " + test_support::shell_quote(raster("scene.tif")) +
      " " + test_support::shell_quote(raster("target.hdr")) + " " +
      test_support::shell_quote(dir.file("registered.mat")));
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  // The script answers "ok" and a number. Taking three characters from position 0 is valid for
  // shorter or empty output too, which then simply fails the comparison.
  EXPECT_EQ(check.out.substr(0, 3), "ok ") << check.out;
  // A count of 0 would mean that no pixel lay outside the footprint, and the no-data rule would
  // have passed without being exercised.
  EXPECT_NE(check.out, "ok 0\n") << "the target's footprint leaves some pixels of the reference uncovered";
}

INSTANTIATE_TEST_SUITE_P(Formats, RasterOutput,
                         ::testing::Values(OutputCase{"geotiff", "out.tif", {"out.tif"}},
                                           OutputCase{"envi_data_file", "out.img", {"out.hdr", "out.img"}},
                                           OutputCase{"envi_header", "out.hdr", {"out.hdr", "out.img"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// This plain test belongs to the suite RasterOutput, while the parameterized ones above run as
// Formats/RasterOutput, so a test filter has to name both.
TEST(RasterOutput, MatOutputNamedByTheOptionIsTheDefaultFile) {
  TempDir dir;
  const CommandResult result = velkaro(dir, {"--output", "other.mat", raster("scene.img"), raster("target.img")});
  ASSERT_EQ(result.status, 0) << result.err;
  // The listing holds other.mat but no registered.mat: the option replaces the default file
  // instead of adding a second one.
  EXPECT_EQ(directory_entries(dir.path()), with_previews({"other.mat"}));
  EXPECT_EQ(test_support::import_cube(dir.file("other.mat")), mat_run().registered);
}

// --refine reads the rasters as it reads MAT files, and the GeoTIFF holds its cube.
TEST(RasterOutput, RefinedRunOfRastersIsTheMatPairs) {
  // Both runs share this directory. The first leaves registered.mat, the second only adds out.tif
  // and writes the previews again, so the cube is imported before the second run starts.
  TempDir dir;
  const CommandResult mat = velkaro(dir, {"--refine", raster("scene.mat"), raster("target.mat")});
  ASSERT_EQ(mat.status, 0) << mat.err;
  const test_support::Cube registered = test_support::import_cube(dir.file("registered.mat"));
  const CommandResult result =
      velkaro(dir, {"--refine", "--output", "out.tif", raster("scene.tif"), raster("target.hdr")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, mat.out);
  // Equal outputs alone would also pass if neither run had refined anything; this makes sure that
  // the refined block is there.
  EXPECT_NE(result.out.find("Refined:"), std::string::npos);
  int rows = 0, cols = 0, bands = 0;
  // Drivers must be registered before GDALOpen can recognise a file. This concerns the test
  // process only, since velkaro runs as a program of its own; calling it again in other tests does
  // no harm.
  GDALAllRegister();
  GDALDatasetH tif = GDALOpen(dir.file("out.tif").c_str(), GA_ReadOnly);
  ASSERT_NE(tif, nullptr);
  rows = GDALGetRasterYSize(tif);
  cols = GDALGetRasterXSize(tif);
  bands = GDALGetRasterCount(tif);
  // Must stay ahead of the reads: the buffer is sized from the MAT cube but filled by the
  // GeoTIFF's dimensions, so a larger file would write past its end.
  ASSERT_EQ(rows * cols * bands, static_cast<int>(registered.samples.size()));
  std::vector<float> values(registered.samples.size());
  // GDAL counts bands from 1, the buffer from 0. Band b + 1 lands at offset b * rows * cols, so
  // the second band of a 48 x 48 raster starts at 2304. This band after band order is also that of
  // the cube's samples, which lets one index serve both below.
  for (int b = 0; b < bands; ++b) {
    ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(tif, b + 1), GF_Read, 0, 0, cols, rows,
                           values.data() + static_cast<size_t>(b) * rows * cols, cols, rows, GDT_Float32, 0, 0),
              CE_None);
  }
  GDALClose(tif);
  // The two formats mark uncovered pixels differently: NaN in the GeoTIFF, 0 in the MAT cube. NaN
  // has to be tested for first, as it compares unequal to everything, itself included.
  size_t outside = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    if (std::isnan(values[i])) {
      ++outside;
      ASSERT_EQ(registered.samples[i], 0) << i;
    } else {
      // The cube is narrowed to float before comparing, because the file was read as 32-bit
      // values; the match must then be exact.
      ASSERT_EQ(values[i], static_cast<float>(registered.samples[i])) << i;
    }
  }
  // Without an uncovered pixel the NaN branch above would never have run.
  EXPECT_GT(outside, 0u);
}

// The problem is a std::string because some messages contain fixture paths that are put together
// at run time.
struct RefusalCase {
  const char* name;
  const char* file;
  std::string problem;  // what follows "Error reading raster file PATH: "
};

class RefusedRaster : public ::testing::TestWithParam<RefusalCase> {};

// One line on standard output naming the file and the problem, status 1,
// nothing written; dristel refuses the same way.
TEST_P(RefusedRaster, EndsWithOneLineAndNoOutput) {
  const std::string path = raster(GetParam().file);
  const std::string line = "Error reading raster file " + path + ": " + GetParam().problem + "\n";
  TempDir dir;
  // The reference is a good raster, so the refusal is about the second argument. In the dristel
  // run the same file is the only input.
  const CommandResult run = velkaro(dir, {raster("scene.tif"), path});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, line);
  EXPECT_EQ(run.err, "");
  const CommandResult generated = dristel(dir, {"--output", "t.tif", path, "1.5", "10"});
  EXPECT_EQ(generated.status, 1);
  EXPECT_EQ(generated.out, line);
  // One directory serves both programs, so this covers the two runs together: not even a preview
  // or an empty t.tif may remain.
  EXPECT_EQ(directory_entries(dir.path()), std::vector<std::string>{});
}

// The wording follows what the user named: short.hdr gives "its data file PATH holds 74 bytes",
// short.img gives "it holds 74 bytes", since the path already opens the line. Some problems, such
// as the data_type and IReadBlock texts, are passed on from GDAL, so a different GDAL release may
// word them differently and need new expectations here.
INSTANTIATE_TEST_SUITE_P(
    Rasters, RefusedRaster,
    ::testing::Values(
        RefusalCase{"missing_data_file", "no_data_file.hdr", "the data file of this ENVI header is missing"},
        RefusalCase{"short_data_file", "short.hdr",
                    ("its data file " + raster("short.img") +
                     " holds 74 bytes, shorter than the 80 bytes its header announces")},
        RefusalCase{"unknown_interleave", "bad_interleave.img",
                    "its header gives the interleave 'bsx', which is none of bsq, bil and bip"},
        RefusalCase{"unknown_data_type", "bad_type.hdr",
                    "The file does not have a value for the data_type that is recognised by the GDAL ENVI driver."},
        RefusalCase{"complex_bands", "complex.img",
                    "band 1 holds complex numbers (only real bands are read, as in MAT files)"},
        // The data file of a detached header, empty, given as itself or by its header.
        RefusalCase{"empty_data_file_by_header", "fake_snodas.hdr",
                    ("its data file " + raster("fake_snodas.dat") +
                     " holds 0 bytes, shorter than the 46478370 bytes its header announces")},
        RefusalCase{"empty_data_file_itself", "fake_snodas.dat",
                    "it holds 0 bytes, shorter than the 46478370 bytes its header announces"},
        RefusalCase{"short_envi_data_file_itself", "short.img",
                    "it holds 74 bytes, shorter than the 80 bytes its header announces"},
        RefusalCase{"subdatasets_only", "two_vars_scale_offset.nc",
                    ("it holds no bands of its own but 2 subdatasets; name one as GDAL does, such as NETCDF:\"" +
                     raster("two_vars_scale_offset.nc") + "\":z")},
        RefusalCase{"cut_geotiff_tile", "cut.tif",
                    "band 1 cannot be read: IReadBlock failed at X offset 0, Y offset 1: TIFFReadEncodedTile() "
                    "failed."}),
    [](const auto& info) { return std::string(info.param.name); });

// The file is a complete argument, not a fixture name, because a netCDF subdataset is named by a
// driver prefix and a variable around the path.
struct GdalRasterCase {
  const char* name;
  std::string file;  // as given on the command line
};

class RasterOfAnotherDriver : public ::testing::TestWithParam<GdalRasterCase> {};

// Raw rasters whose layout GDAL gives without naming the data file (PNM, ERS,
// MFF), detached headers' data files, and a netCDF subdataset named as GDAL
// names it: each registers onto itself, with and without a GeoTIFF output.
TEST_P(RasterOfAnotherDriver, RegistersOntoItself) {
  for (const bool geotiff : {false, true}) {
    TempDir dir;
    std::vector<std::string> args = {GetParam().file, GetParam().file};
    // The option goes in front of the two inputs; without it the run falls back to registered.mat.
    if (geotiff) args.insert(args.begin(), {"--output", "out.tif"});
    const CommandResult result = velkaro(dir, args);
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    // rfind with position 0 can only match at the start, so this is a prefix test and text after
    // the block is allowed. A raster registered onto itself must give the identity: scale 1, no
    // rotation, no shift.
    EXPECT_EQ(result.out.rfind("Result:\n\tPeak:  0\n\tScal: 1.000\n\tRot:   0.000\n\tDY:  0\n\tDX:  0\n", 0), 0u)
        << result.out;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(directory_entries(dir.path()), with_previews({geotiff ? "out.tif" : "registered.mat"}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, RasterOfAnotherDriver,
    ::testing::Values(GdalRasterCase{"pnm", raster("byte.pgm")}, GdalRasterCase{"ers_header", raster("8s.ers")},
                      GdalRasterCase{"ers_data_file", raster("8s")},
                      GdalRasterCase{"mff_header", raster("bytemff.hdr")},
                      GdalRasterCase{"mff_data_file", raster("bytemff.b00")},
                      GdalRasterCase{"netcdf_subdataset", "NETCDF:\"" + raster("two_vars_scale_offset.nc") + "\":z"}),
    [](const auto& info) { return std::string(info.param.name); });

// GDAL's hundreds of warnings about a damaged TIFF: one line with their
// count before the refusal, the path named once in all.
TEST(RasterInput, WarningsAboutOneFileAreOneLine) {
  const std::string path = raster("packbits-not-enough-data.tif");
  TempDir dir;
  // The damaged file is the target, and the two streams are checked apart: the refusal on standard
  // output, the collected warnings on standard error.
  const CommandResult run = velkaro(dir, {raster("scene.tif"), path});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "Error reading raster file " + path +
                         ": band 1 cannot be read: IReadBlock failed at X offset 0, Y offset 233: band 1: "
                         "TIFFReadScanline() failed.\n");
  // The first warning is quoted and the rest are counted, so 1 + 213 stands for 214 in all. The
  // text and the count come from GDAL's TIFF reading and can change with its release.
  EXPECT_EQ(run.err,
            "GDAL warning: TIFFReadDirectoryCheckOrder:Invalid TIFF directory; tags are not sorted in ascending "
            "order (and 213 more)\n");
  EXPECT_EQ(directory_entries(dir.path()), std::vector<std::string>{});
}

// A file that neither GDAL nor a raster beside it takes for a raster gets
// the MAT import's refusal, as before rasters were read.
TEST(RasterInput, AFileGdalCannotOpenGetsTheMatRefusal) {
  TempDir dir;
  // The reference can be read, so the refusal concerns the second file. The message is the MAT
  // import's own and names no path, unlike the "Error reading raster file" lines above.
  const CommandResult run = velkaro(dir, {raster("scene.mat"), raster("nitf59.nfw")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "Error opening MAT file. Maybe the format is wrong.\n");
  EXPECT_EQ(run.err, "");
}

// A flat EHdr raster, given by its header: its reduction is all zeros, which
// the line that stops the run tells.
TEST(RasterInput, AnAllZeroReductionIsToldAsTheReasonNothingCorrelates) {
  TempDir dir;
  const CommandResult run = velkaro(dir, {raster("ehdr10.hdr"), raster("ehdr10.bil")});
  // Status 3 sets a run that found no transformation apart from refused input, which ends with 1.
  // The streams differ as well: here the reason is on standard error and standard output stays
  // empty.
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "velkaro: no trial correlates the target with the reference; no transformation can be told; the reduced "
            "reference and target are all zeros\n");
  EXPECT_EQ(directory_entries(dir.path()), std::vector<std::string>{});
}

TEST(RasterInput, FractionalSamplesGiveTheWarningOnce) {
  TempDir dir;
  const CommandResult result = dristel(dir, {raster("fractions.tif"), "1", "0"});
  EXPECT_EQ(result.status, 0);
  // The whole of standard error is compared, so a warning repeated for each band or sample would
  // fail. Status 0 shows that it does not stop the run.
  EXPECT_EQ(result.err, "Warning: every sample of " + raster("fractions.tif") +
                            " truncated to 0 (its values lie between -1 and 1); scale the data to integers first, "
                            "e.g. multiply it by 10000.\n");
}

// Refused before any work: nothing read, nothing written.
TEST(OutputNames, AnUnknownExtensionIsRefusedBeforeAnyWork) {
  TempDir dir;
  // The inputs do not exist on purpose. If the program opened them before checking the output's
  // name, the message would be about missing.mat instead.
  const CommandResult run = velkaro(dir, {"--output", "out.png", "missing.mat", "missing.mat"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  // Only the first line is compared, so further text may follow it. If there is no newline, find
  // gives npos and substr takes the whole string. The dristel message below is compared in full.
  EXPECT_EQ(run.err.substr(0, run.err.find('\n')),
            "velkaro: --output 'out.png': the output's name must end in .mat (MAT), .tif or .tiff (GeoTIFF), or "
            ".img or .hdr (ENVI)");
  const CommandResult quicklook = velkaro(dir, {"--quicklook", "look.jpg", "missing.mat", "missing.mat"});
  EXPECT_EQ(quicklook.status, 1);
  EXPECT_EQ(quicklook.err.substr(0, quicklook.err.find('\n')),
            "velkaro: --quicklook 'look.jpg': the name must end in .png");
  const CommandResult generated = dristel(dir, {"--output", "t.bsq", "missing.mat", "2", "0"});
  EXPECT_EQ(generated.status, 1);
  EXPECT_EQ(generated.out, "");
  EXPECT_EQ(generated.err,
            "dristel: --output 't.bsq': the output's name must end in .mat (MAT), .tif or .tiff (GeoTIFF), or .img "
            "or .hdr (ENVI)\n");
  EXPECT_EQ(directory_entries(dir.path()), std::vector<std::string>{});
}

// The raster's samples as doubles, band after band; empty when it cannot be read.
std::vector<double> raster_samples(const std::string& path, int& rows, int& cols, int& bands) {
  GDALAllRegister();
  GDALDatasetH dataset = GDALOpen(path.c_str(), GA_ReadOnly);
  if (dataset == nullptr) return {};
  rows = GDALGetRasterYSize(dataset);
  cols = GDALGetRasterXSize(dataset);
  bands = GDALGetRasterCount(dataset);
  // The cast comes first so that the whole product is computed as size_t and not as int.
  std::vector<double> values(static_cast<size_t>(rows) * cols * bands);
  for (int b = 0; b < bands; ++b) {
    if (GDALRasterIO(GDALGetRasterBand(dataset, b + 1), GF_Read, 0, 0, cols, rows,
                     values.data() + static_cast<size_t>(b) * rows * cols, cols, rows, GDT_Float64, 0, 0) != CE_None) {
      values.clear();
    }
  }
  double geotransform[6];
  // GDALGetGeoTransform returns CE_None only if the file has a geotransform. Such a file yields an
  // empty result here, so the caller's size check also proves that the output carries no grid.
  if (GDALGetGeoTransform(dataset, geotransform) == CE_None) values.clear();  // dristel moves the grid
  GDALClose(dataset);
  return values;
}

TEST(DristelOutput, GeoTiffAndEnviHoldTheMatOutputWithoutAGrid) {
  TempDir dir;
  ASSERT_EQ(dristel(dir, {raster("scene.img"), "1.25", "30"}).status, 0);
  // The default MAT output is the yardstick; the two runs below repeat its arguments and change
  // only the output's name.
  const test_support::Cube expected = test_support::import_cube(dir.file("dristel_out.mat"));
  for (const char* output : {"t.tif", "t.hdr"}) {
    const CommandResult result = dristel(dir, {"--output", output, raster("scene.img"), "1.25", "30"});
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    int rows = 0, cols = 0, bands = 0;
    const std::vector<double> values =
        raster_samples(dir.file(std::string(output) == "t.hdr" ? "t.img" : output), rows, cols, bands);
    // Guards the loop below, which indexes both vectors up to values.size().
    ASSERT_EQ(values.size(), expected.samples.size()) << output;
    EXPECT_EQ(rows, expected.rows);
    EXPECT_EQ(cols, expected.cols);
    EXPECT_EQ(bands, expected.bands);
    for (size_t i = 0; i < values.size(); ++i) ASSERT_EQ(values[i], expected.samples[i]) << output << " " << i;
  }
  // The extra parentheses keep the preprocessor from splitting the braced list at its commas. The
  // three runs share the directory, so the listing holds the outputs of all of them.
  EXPECT_EQ(directory_entries(dir.path()), (std::vector<std::string>{"dristel_out.mat", "t.hdr", "t.img", "t.tif"}));
}

TEST(Quicklook, IsAnEightBitPictureOfTheReferenceSize) {
  TempDir dir;
  const CommandResult result = velkaro(dir, {"--quicklook", "look.png", raster("scene.tif"), raster("target.hdr")});
  ASSERT_EQ(result.status, 0) << result.err;
  // Asking for the picture must change neither the Result block nor the cube, so both are compared
  // with the run that did without it.
  EXPECT_EQ(result.out, mat_run().out);
  EXPECT_EQ(directory_entries(dir.path()), with_previews({"look.png", "registered.mat"}));
  EXPECT_EQ(test_support::import_cube(dir.file("registered.mat")), mat_run().registered);
  GDALAllRegister();
  GDALDatasetH png = GDALOpen(dir.file("look.png").c_str(), GA_ReadOnly);
  ASSERT_NE(png, nullptr);
  EXPECT_EQ(GDALGetRasterXSize(png), 48);
  EXPECT_EQ(GDALGetRasterYSize(png), 48);
  // Band 1 is fetched right after this, so a wrong band count has to end the test here.
  ASSERT_EQ(GDALGetRasterCount(png), 1);
  EXPECT_EQ(GDALGetRasterDataType(GDALGetRasterBand(png, 1)), GDT_Byte);
  std::vector<uint8_t> bytes(48 * 48);
  ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(png, 1), GF_Read, 0, 0, 48, 48, bytes.data(), 48, 48, GDT_Byte, 0, 0),
            CE_None);
  GDALClose(png);
  // Each image is stretched over the full byte range.
  EXPECT_EQ(*std::min_element(bytes.begin(), bytes.end()), 0);
  // With the minimum of 0 this shows that the grey levels reach both ends of the byte range, so a
  // blank or unstretched picture would fail.
  EXPECT_EQ(*std::max_element(bytes.begin(), bytes.end()), 255);
}

}  // namespace

namespace {

// Neither program links GDAL: its raster support is a module loaded on the
// first raster. A copy of the program without its module runs MAT files as
// before and names the missing module, with status 1, for a raster.
TEST(RasterModule, ProgramsLoadGdalOnlyForRasters) {
  // readelf -d lists the shared libraries a binary is linked to. Finding libmatio there shows that
  // the listing is real; otherwise the absence of libgdal could come from empty output.
  for (const std::string& binary : {test_support::velkaro_binary(), test_support::dristel_binary()}) {
    const CommandResult needed = test_support::run_command("readelf -d " + test_support::shell_quote(binary));
    ASSERT_EQ(needed.status, 0) << needed.err;
    EXPECT_NE(needed.out.find("libmatio"), std::string::npos) << needed.out;
    EXPECT_EQ(needed.out.find("libgdal"), std::string::npos) << binary << " links GDAL";
  }
  // The copy's module would lie in dir/lib/velkaro, which does not exist.
  TempDir dir;
  // The copy sits in a bin directory because the module is looked up relative to the program, at
  // ../lib/velkaro.
  const std::string alone = dir.file("bin/velkaro");
  ASSERT_EQ(test_support::run_command("mkdir " + test_support::shell_quote(dir.file("bin")) + " && cp " +
                                      test_support::shell_quote(test_support::velkaro_binary()) + " " +
                                      test_support::shell_quote(alone))
                .status,
            0);
  // Each run of the copy gets its own work directory, apart from the one that holds the program,
  // so the last listing shows what the refused run alone left behind.
  TempDir mat_work;
  const CommandResult mat = run_program(alone, {raster("scene.mat"), raster("target.mat")}, mat_work.path());
  EXPECT_EQ(mat.status, 0) << mat.out << mat.err;
  EXPECT_EQ(mat.out, mat_run().out);
  // The record asks the inputs for a georeferencing, which MAT files have not.
  TempDir record_work;
  const std::string record = record_work.file("run.json");
  const CommandResult recorded =
      run_program(alone, {"--json", record, raster("scene.mat"), raster("target.mat")}, record_work.path());
  EXPECT_EQ(recorded.status, 0) << recorded.out << recorded.err;
  EXPECT_EQ(recorded.out, mat_run().out);
  const std::string written = test_support::read_file(record);
  // With no georeferencing to ask for, the record holds null and the run succeeds, even though the
  // module is absent.
  EXPECT_NE(written.find("\"affine_map\": null"), std::string::npos) << written;

  TempDir raster_work;
  // One raster among the two inputs is enough to need the module.
  const CommandResult tif = run_program(alone, {raster("scene.tif"), raster("target.mat")}, raster_work.path());
  EXPECT_EQ(tif.status, 1) << tif.out << tif.err;
  // The path is compared as plain text, so the ".." has to stay unresolved, just as the message
  // shows it.
  const std::string module = dir.path() + "/bin/../lib/velkaro/libvelkaro_raster.so";
  // Only the start is fixed; what follows the colon is the reason for the failed load, which can
  // differ between systems. The count of newlines then makes sure that it is still a single line.
  EXPECT_EQ(tif.out.rfind("Error loading the raster support " + module + ": ", 0), 0u)
      << tif.out;
  EXPECT_EQ(std::count(tif.out.begin(), tif.out.end(), '\n'), 1) << tif.out;
  EXPECT_TRUE(directory_entries(raster_work.path()).empty());
}

}  // namespace
