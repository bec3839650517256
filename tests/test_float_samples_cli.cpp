// Floating-point rasters as a user gives them: reflectance twins of the
// integer fixtures (written by scripts/make_float_fixtures.py) register as
// their integer twins do, under the default scale rule and under
// --float-samples scale; truncate gives the historic all-zero cube; the
// factor and the outliers left out are in the record; bad values are refused
// with their messages. MAT files of doubles and singles (written by
// scripts/make_mat_float_fixtures.py) truncate by default and are scaled
// under --float-samples scale, their registered MAT cube in their own class
// and units.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace {

using test_support::CommandResult;
using test_support::directory_entries;
using test_support::run_program;
using test_support::TempDir;

std::string raster(const std::string& name) { return test_support::fixture_path("raster/" + name); }
std::string float_raster(const std::string& name) { return raster("float/" + name); }
std::string float_mat(const std::string& name) { return test_support::fixture_path("mat_float/" + name); }

CommandResult velkaro(const TempDir& dir, const std::vector<std::string>& args) {
  return run_program(test_support::velkaro_binary(), args, dir.path());
}

// The value after `label` on the line of standard output that holds it.
double block_value(const std::string& out, const std::string& label) {
  const size_t at = out.find(label, out.find("Refined:"));
  return at == std::string::npos ? -1e300 : std::strtod(out.c_str() + at + label.size(), nullptr);
}

std::string result_block(const std::string& out) { return out.substr(0, out.find("Refined:")); }

struct TwinCase {
  const char* name;
  std::vector<std::string> options;
  std::string reference;
  std::string target;
  std::string integer_reference;
  std::string integer_target;
};

class FloatTwin : public ::testing::TestWithParam<TwinCase> {};

// The Result block of the integer twins, and refined values within 0.01 px
// and 0.01 degrees of theirs.
TEST_P(FloatTwin, RegistersAsItsIntegerTwin) {
  const TwinCase& c = GetParam();
  TempDir integer_dir;
  const CommandResult integer = velkaro(integer_dir, {"--refine", c.integer_reference, c.integer_target});
  ASSERT_EQ(integer.status, 0) << integer.err;
  TempDir dir;
  std::vector<std::string> args = c.options;
  args.insert(args.end(), {"--refine", c.reference, c.target});
  const CommandResult run = velkaro(dir, args);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(result_block(run.out), result_block(integer.out));
  constexpr double kPixels = 0.01;
  EXPECT_NEAR(block_value(run.out, "DY:"), block_value(integer.out, "DY:"), kPixels);
  EXPECT_NEAR(block_value(run.out, "DX:"), block_value(integer.out, "DX:"), kPixels);
  EXPECT_NEAR(block_value(run.out, "Rot:"), block_value(integer.out, "Rot:"), 0.01);
  EXPECT_NEAR(block_value(run.out, "Scal:"), block_value(integer.out, "Scal:"), 1e-4);
}

INSTANTIATE_TEST_SUITE_P(
    FloatSamples, FloatTwin,
    ::testing::Values(
        TwinCase{"float32_reflectance", {}, float_raster("scene_reflectance.tif"), float_raster("target_reflectance.tif"),
                 raster("scene.tif"), raster("target.img")},
        TwinCase{"scale_given", {"--float-samples", "scale"}, float_raster("scene_reflectance.tif"),
                 float_raster("target_reflectance.tif"), raster("scene.tif"), raster("target.img")},
        TwinCase{"float64_and_whole_numbers", {}, float_raster("scene_reflectance64.tif"),
                 float_raster("target_whole.tif"), raster("scene.mat"), raster("target.mat")},
        TwinCase{"nan_border", {}, float_raster("scene_reflectance.tif"), float_raster("target_nan_border.tif"),
                 raster("scene.tif"), float_raster("target_int_border.tif")},
        TwinCase{"undeclared_fill_border", {}, float_raster("scene_reflectance.tif"),
                 float_raster("target_fill_border.tif"), raster("scene.tif"), float_raster("target_int_border.tif")},
        TwinCase{"mat_double", {"--float-samples", "scale"}, float_mat("scene_reflectance.mat"),
                 float_mat("target_reflectance.mat"), raster("scene.mat"), raster("target.mat")},
        TwinCase{"mat_single", {"--float-samples", "scale"}, float_mat("scene_reflectance.mat"),
                 float_mat("target_reflectance_single.mat"), raster("scene.mat"), raster("target.mat")},
        TwinCase{"mat_nan_border", {"--float-samples", "scale"}, float_mat("scene_reflectance.mat"),
                 float_mat("target_nan_border.mat"), raster("scene.tif"), float_raster("target_int_border.tif")},
        TwinCase{"mat_undeclared_fill_border", {"--float-samples", "scale"}, float_mat("scene_reflectance.mat"),
                 float_mat("target_fill_border.mat"), raster("scene.tif"), float_raster("target_int_border.tif")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FloatSamples, TruncateGivesTheAllZeroCubeOfBefore) {
  TempDir dir;
  const CommandResult run = velkaro(dir, {"--float-samples", "truncate", float_raster("scene_reflectance.tif"),
                                          float_raster("target_reflectance.tif")});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("velkaro: no trial correlates the target with the reference; no transformation can be "
                         "told; the reduced reference and target are all zeros\n"),
            std::string::npos)
      << run.err;
}

std::string file_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The largest reflectance is 0.8847: 2^24 maps it into [2^23, 2^24). The
// fill value -9999 of the two edges (5 rows, 5 columns, 6 bands) is left out.
TEST(FloatSamples, RecordHoldsEachFactorAndTheOutliersLeftOut) {
  TempDir dir;
  const CommandResult run = velkaro(dir, {"--json", "run.json", "--float-samples", "scale",
                                          float_raster("scene_reflectance.tif"),
                                          float_raster("target_fill_border.tif")});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string record = file_text(dir.file("run.json"));
  EXPECT_NE(record.find("\"float_samples\": \"scale\""), std::string::npos) << record;
  EXPECT_NE(record.find("\"sample_scale\": 16777216.0,\n      \"outliers_as_no_data\": 0\n"), std::string::npos)
      << record;
  EXPECT_NE(record.find("\"sample_scale\": 16777216.0,\n      \"outliers_as_no_data\": 2730\n"), std::string::npos)
      << record;
  // Integer inputs carry no factor.
  const CommandResult integer = velkaro(dir, {"--json", "int.json", raster("scene.tif"), raster("target.img")});
  ASSERT_EQ(integer.status, 0) << integer.err;
  EXPECT_EQ(file_text(dir.file("int.json")).find("sample_scale"), std::string::npos);
}

// The GeoTIFF of a reflectance run holds reflectances: the integer twin's
// registered samples divided by 10 000, to within the resampling of
// differently truncated samples.
TEST(FloatSamples, RegisteredRasterHoldsTheValuesInTheirOwnUnits) {
  TempDir dir;
  const CommandResult run = velkaro(dir, {"--output", "float.tif", float_raster("scene_reflectance.tif"),
                                          float_raster("target_reflectance.tif")});
  ASSERT_EQ(run.status, 0) << run.err;
  const CommandResult integer = velkaro(dir, {"--output", "int.tif", raster("scene.tif"), raster("target.img")});
  ASSERT_EQ(integer.status, 0) << integer.err;
  const std::string script =
      "import sys, numpy as np\n"
      "from osgeo import gdal\n"
      "f = gdal.Open(sys.argv[1]).ReadAsArray().astype(np.float64)\n"
      "i = gdal.Open(sys.argv[2]).ReadAsArray().astype(np.float64) / 10000.0\n"
      "same_mask = bool((np.isnan(f) == np.isnan(i)).all())\n"
      "inside = ~np.isnan(i)\n"
      "print(same_mask, inside.sum() > 0, float(np.abs(f[inside] - i[inside]).max()) < 2e-4)\n";
  const CommandResult check = test_support::run_command(
      "/usr/bin/python3 -c " + test_support::shell_quote(script) + " " +
      test_support::shell_quote(dir.file("float.tif")) + " " + test_support::shell_quote(dir.file("int.tif")));
  EXPECT_EQ(check.out, "True True True\n") << check.err;
}

TEST(FloatSamples, RefusalsTellTheirReasonAndWriteNothing) {
  TempDir dir;
  const CommandResult bad = velkaro(dir, {"--float-samples", "round", "missing.mat", "missing.mat"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err.substr(0, bad.err.find('\n')), "velkaro: --float-samples needs scale or truncate, not 'round'");
  const CommandResult missing = velkaro(dir, {"--float-samples"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err.substr(0, missing.err.find('\n')), "velkaro: --float-samples needs a value");
  EXPECT_EQ(directory_entries(dir.path()), std::vector<std::string>{});
}

// MAT files of floats truncate by default, as they always did: the
// reflectances are all-zero cubes, with the warning for each file.
TEST(FloatSamples, MatFilesOfFloatsTruncateByDefault) {
  TempDir dir;
  const std::string scene = float_mat("scene_reflectance.mat");
  const std::string target = float_mat("target_reflectance.mat");
  const CommandResult run = velkaro(dir, {scene, target});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.out, "");
  for (const std::string& path : {scene, target}) {
    EXPECT_NE(run.err.find("Warning: every sample of " + path + " truncated to 0"), std::string::npos) << run.err;
  }
}

// The record of a scaled MAT run holds each factor and the fill values left
// out; the whole-number integer twins hold none.
TEST(FloatSamples, RecordHoldsTheFactorOfScaledMatFiles) {
  TempDir dir;
  const CommandResult run = velkaro(dir, {"--json", "run.json", "--float-samples", "scale",
                                          float_mat("scene_reflectance.mat"), float_mat("target_fill_border.mat")});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string record = file_text(dir.file("run.json"));
  EXPECT_NE(record.find("\"class\": \"double\",\n      \"sample_scale\": 16777216.0,\n      \"outliers_as_no_data\": 0\n"),
            std::string::npos)
      << record;
  EXPECT_NE(record.find("\"sample_scale\": 16777216.0,\n      \"outliers_as_no_data\": 2730\n"), std::string::npos)
      << record;
  const CommandResult integer = velkaro(dir, {"--json", "int.json", "--float-samples", "scale", raster("scene.mat"),
                                              raster("target.mat")});
  ASSERT_EQ(integer.status, 0) << integer.err;
  EXPECT_EQ(file_text(dir.file("int.json")).find("sample_scale"), std::string::npos);
}

struct MatOutputCase {
  const char* name;
  std::string target;
  // The integer twin registered with the same reference into a MAT file.
  std::string integer_reference;
  std::string integer_target;
  const char* dtype;  // the registered variable's class, as numpy names it
  // Whether the twin's footprint is the target's: a twin whose no data is
  // declared in a raster writes its samples in a MAT file all the same.
  bool same_footprint;
};

class ScaledMatOutput : public ::testing::TestWithParam<MatOutputCase> {};

// Read back by scipy: the registered variable has the target's class, holds
// reflectances (the integer twin's samples / 10 000, to within the resampling
// of differently truncated samples), NaN outside the footprint (where the
// twin of the same footprint holds 0), and no infinity.
TEST_P(ScaledMatOutput, HoldsTheValuesInTheInputsClassAndUnits) {
  const MatOutputCase& c = GetParam();
  TempDir dir;
  const CommandResult run = velkaro(dir, {"--float-samples", "scale", "--refine", "--output", "float.mat",
                                          float_mat("scene_reflectance.mat"), c.target});
  ASSERT_EQ(run.status, 0) << run.err;
  const CommandResult integer =
      velkaro(dir, {"--refine", "--output", "int.mat", c.integer_reference, c.integer_target});
  ASSERT_EQ(integer.status, 0) << integer.err;
  const std::string script =
      "import sys, numpy as np, scipy.io as sio\n"
      "f = sio.loadmat(sys.argv[1])['Quendarix']\n"
      "i = sio.loadmat(sys.argv[2])['Quendarix'].astype(np.float64) / 10000.0\n"
      "inside = ~np.isnan(f)\n"
      "zero = sys.argv[3] == 'no' or bool((i[~inside] == 0).all())\n"
      "print(f.dtype, f.shape == i.shape, 0 < inside.sum() < f.size, zero,\n"
      "      bool(np.isfinite(f[inside]).all()), float(np.abs(f[inside] - i[inside]).max()) < 2e-4)\n";
  const CommandResult check = test_support::run_command(
      "/usr/bin/python3 -c " + test_support::shell_quote(script) + " " +
      test_support::shell_quote(dir.file("float.mat")) + " " + test_support::shell_quote(dir.file("int.mat")) +
      (c.same_footprint ? " yes" : " no"));
  EXPECT_EQ(check.out, std::string(c.dtype) + " True True True True True\n") << check.err;
}

INSTANTIATE_TEST_SUITE_P(
    FloatSamples, ScaledMatOutput,
    ::testing::Values(MatOutputCase{"double", float_mat("target_reflectance.mat"), raster("scene.mat"),
                                    raster("target.mat"), "float64", true},
                      MatOutputCase{"single", float_mat("target_reflectance_single.mat"), raster("scene.mat"),
                                    raster("target.mat"), "float32", true},
                      // A floating-point raster written to a MAT file, in its own class.
                      MatOutputCase{"float32_raster", float_raster("target_reflectance.tif"), raster("scene.mat"),
                                    raster("target.mat"), "float32", true},
                      // The twin with its border as declared no data.
                      MatOutputCase{"nan_border", float_mat("target_nan_border.mat"), raster("scene.tif"),
                                    float_raster("target_int_border.tif"), "float64", false}),
    [](const auto& info) { return std::string(info.param.name); });

// An infinity in one band makes its pixel no data in every band: the
// registered cube holds NaN around it in each band alike, and no infinity.
TEST(FloatSamples, OneInfiniteSampleLeavesItsPixelOutInEveryBand) {
  TempDir dir;
  for (const auto& [target, output] : {std::pair<std::string, std::string>{"target_reflectance.mat", "plain.mat"},
                                       {"target_one_infinity.mat", "infinity.mat"}}) {
    const CommandResult run = velkaro(dir, {"--float-samples", "scale", "--output", output,
                                            float_mat("scene_reflectance.mat"), float_mat(target)});
    ASSERT_EQ(run.status, 0) << run.err;
  }
  const std::string script =
      "import sys, numpy as np, scipy.io as sio\n"
      "p = sio.loadmat(sys.argv[1])['Quendarix']\n"
      "g = sio.loadmat(sys.argv[2])['Quendarix']\n"
      "extra = np.isnan(g) & ~np.isnan(p)\n"
      "print(bool(extra.any()), bool((extra == extra[:, :, :1]).all()), bool(np.isinf(g).any()))\n";
  const CommandResult check = test_support::run_command(
      "/usr/bin/python3 -c " + test_support::shell_quote(script) + " " +
      test_support::shell_quote(dir.file("plain.mat")) + " " + test_support::shell_quote(dir.file("infinity.mat")));
  EXPECT_EQ(check.out, "True True False\n") << check.err;
}

}  // namespace
