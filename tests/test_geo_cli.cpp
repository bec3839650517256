// --geo as a user runs it, on pairs cut and warped from one georeferenced
// scene by GDAL's tools (scripts/make_geo_fixtures.sh): the refusals with
// their messages and no output; a shifted target, one at twice the pixel
// size and one in the neighbouring UTM zone registered near the identity,
// the registered cube on the reference's whole grid with its
// georeferencing, the reference's samples over the overlap, no data around;
// the record's window and maps; the same file on any thread count.
#include <gdal.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "param_names.h"
#include "test_support.h"

namespace {

using test_support::CommandResult;
using test_support::directory_entries;
using test_support::file_exists;
using test_support::TempDir;

std::string geo(const std::string& name) { return test_support::fixture_path("geo/" + name); }

std::string checker() { return std::string("/usr/bin/python3 ") + SCRIPTS_DIR + "/check_geo.py"; }

CommandResult velkaro(const TempDir& dir, const std::vector<std::string>& args, const std::string& prefix = "") {
  std::vector<std::string> all = {"--workdir", dir.path()};
  all.insert(all.end(), args.begin(), args.end());
  return test_support::run_program(test_support::velkaro_binary(), all, dir.path(), prefix);
}

// The value after `label` in the block that starts at `block`.
double block_value(const std::string& out, const std::string& block, const std::string& label) {
  const size_t start = out.find(block);
  const size_t at = start == std::string::npos ? start : out.find(label, start);
  return at == std::string::npos ? -1e300 : std::strtod(out.c_str() + at + label.size(), nullptr);
}

struct Raster {
  int rows = 0;
  int cols = 0;
  int bands = 0;
  double geotransform[6] = {0, 0, 0, 0, 0, 0};
  std::string projection;
  std::vector<double> samples;  // BV
  double at(int b, int r, int c) const { return samples[(static_cast<size_t>(b) * rows + r) * cols + c]; }
};

Raster read_raster(const std::string& path) {
  Raster raster;
  GDALAllRegister();
  GDALDatasetH dataset = GDALOpen(path.c_str(), GA_ReadOnly);
  if (dataset == nullptr) return raster;
  raster.rows = GDALGetRasterYSize(dataset);
  raster.cols = GDALGetRasterXSize(dataset);
  raster.bands = GDALGetRasterCount(dataset);
  GDALGetGeoTransform(dataset, raster.geotransform);
  raster.projection = GDALGetProjectionRef(dataset);
  raster.samples.resize(static_cast<size_t>(raster.rows) * raster.cols * raster.bands);
  for (int b = 0; b < raster.bands; ++b) {
    double* band = raster.samples.data() + static_cast<size_t>(b) * raster.rows * raster.cols;
    if (GDALRasterIO(GDALGetRasterBand(dataset, b + 1), GF_Read, 0, 0, raster.cols, raster.rows, band, raster.cols,
                     raster.rows, GDT_Float64, 0, 0) != CE_None) {
      raster.rows = 0;
    }
  }
  GDALClose(dataset);
  return raster;
}

struct RefusalCase {
  const char* name;
  std::vector<std::string> args;  // after --geo
  std::string message;            // standard error, whole
};

class GeoRefusal : public ::testing::TestWithParam<RefusalCase> {};

// One line on standard error, status 1, before any registration: no Result
// block, no registered cube, no file of the window left.
TEST_P(GeoRefusal, RefusesWithOneLine) {
  const RefusalCase& c = GetParam();
  TempDir dir;
  std::vector<std::string> args = {"--geo"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const CommandResult run = velkaro(dir, args);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, c.message);
  for (const std::string& entry : directory_entries(dir.path())) {
    EXPECT_TRUE(entry == "velkaro.lock") << entry;
  }
}

const std::string kNoGeoReference = geo("target_no_geo.tif");
const std::string kSamson = test_support::data_path("samson.mat");

INSTANTIATE_TEST_SUITE_P(
    Geo, GeoRefusal,
    ::testing::Values(
        RefusalCase{"reference_without_georeferencing",
                    {kNoGeoReference, geo("target.tif")},
                    "velkaro: --geo needs a georeferenced reference, but " + kNoGeoReference +
                        " has no geotransform and projection\n"},
        RefusalCase{"target_without_georeferencing",
                    {geo("reference.tif"), geo("target_no_geo.tif")},
                    "velkaro: --geo needs a georeferenced target, but " + geo("target_no_geo.tif") +
                        " has no geotransform and projection\n"},
        RefusalCase{"mat_target",
                    {geo("reference.tif"), kSamson},
                    "velkaro: --geo needs a georeferenced target, but " + kSamson +
                        " has no geotransform and projection\n"},
        RefusalCase{"no_overlap",
                    {geo("reference.tif"), geo("target_far.tif")},
                    "velkaro: --geo: the footprint of the target " + geo("target_far.tif") +
                        " does not overlap the reference " + geo("reference.tif") + "\n"},
        RefusalCase{"sliver",
                    {geo("reference.tif"), geo("target_sliver.tif")},
                    "velkaro: --geo: the target " + geo("target_sliver.tif") + " overlaps the reference " +
                        geo("reference.tif") + " over 80 x 20 pixels, fewer than 32 x 32\n"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// Options that --geo does not take in this form: told as a bad command line.
TEST(GeoOptions, ConflictsAreBadCommandLines) {
  struct Conflict {
    std::vector<std::string> args;
    std::string first_line;
  };
  const std::vector<Conflict> conflicts = {
      {{"--geo", "--apply", "run.json"},
       "velkaro: --geo and --apply do not go together: --apply takes the transform as its record gives it"},
  };
  for (const Conflict& conflict : conflicts) {
    TempDir dir;
    std::vector<std::string> args = conflict.args;
    args.insert(args.end(), {geo("reference.tif"), geo("target.tif")});
    const CommandResult run = velkaro(dir, args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), conflict.first_line);
  }
}

struct PairCase {
  const char* name;
  std::string target;
  bool same_projection;
  // The largest difference from the reference's samples over the overlap's
  // inside, relative to the reference's median there: 0 for the target on
  // the reference's very grid, else the resampling's error.
  double median_error;
};

class GeoPair : public ::testing::TestWithParam<PairCase> {};

// Over the pixels of the window whose 3-pixel neighbourhood is registered
// everywhere: the median of |registered - reference| / reference.
double median_relative_error(const Raster& out, const Raster& reference) {
  std::vector<double> errors;
  for (int b = 0; b < out.bands; ++b) {
    for (int r = 3; r < out.rows - 3; ++r) {
      for (int c = 3; c < out.cols - 3; ++c) {
        bool inside = true;
        for (int dr = -3; dr <= 3 && inside; ++dr) {
          for (int dc = -3; dc <= 3 && inside; ++dc) inside = !std::isnan(out.at(0, r + dr, c + dc));
        }
        if (inside) errors.push_back(std::fabs(out.at(b, r, c) - reference.at(b, r, c)) / reference.at(b, r, c));
      }
    }
  }
  if (errors.empty()) return 1e300;
  std::nth_element(errors.begin(), errors.begin() + errors.size() / 2, errors.end());
  return errors[errors.size() / 2];
}

TEST_P(GeoPair, RegistersNearTheIdentityOnTheReferencesGrid) {
  const PairCase& c = GetParam();
  TempDir dir;
  const CommandResult run =
      velkaro(dir, {"--geo", "--refine", "--json", "run.json", "--output", "out.tif", geo("reference.tif"), c.target});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  // Result and Refined: the warped target on the reference's grid.
  EXPECT_NE(run.out.find("\tScal: 1.000\n\tRot:   0.000\n\tDY:  0\n\tDX:  0\n"), std::string::npos) << run.out;
  constexpr double kPixels = 0.25;
  EXPECT_LT(std::fabs(block_value(run.out, "Refined:", "DY:")), kPixels) << run.out;
  EXPECT_LT(std::fabs(block_value(run.out, "Refined:", "DX:")), kPixels) << run.out;
  EXPECT_LT(std::fabs(block_value(run.out, "Refined:", "Scal:") - 1.0), kPixels / 80) << run.out;

  const Raster reference = read_raster(geo("reference.tif"));
  const Raster out = read_raster(dir.file("out.tif"));
  ASSERT_EQ(out.rows, reference.rows);
  ASSERT_EQ(out.cols, reference.cols);
  ASSERT_EQ(out.bands, reference.bands);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(out.geotransform[i], reference.geotransform[i]);
  EXPECT_EQ(out.projection, reference.projection);
  // The target lies right of column 14 and below row 10 in every pair: no data there.
  for (int r = 0; r < out.rows; ++r) {
    for (int c2 = 0; c2 < 8; ++c2) EXPECT_TRUE(std::isnan(out.at(1, r, c2))) << r << "," << c2;
  }
  EXPECT_FALSE(std::isnan(out.at(0, 40, 40)));
  EXPECT_LE(median_relative_error(out, reference), c.median_error);

  const nlohmann::json record = nlohmann::json::parse(test_support::read_file(dir.file("run.json")));
  EXPECT_EQ(record["geo"]["same_projection"], c.same_projection);
  EXPECT_EQ(record["inputs"]["target"]["path"], c.target);
  // affine_map near the identity over the window, in reference pixels (2 m), across projections too.
  const nlohmann::json& map = record["affine_map"];
  const nlohmann::json& window = record["geo"]["window"];
  const double* g = reference.geotransform;
  for (int corner = 0; corner < 4; ++corner) {
    const double column = window["column"].get<double>() + (corner & 1 ? window["columns"].get<double>() : 0);
    const double row = window["row"].get<double>() + (corner & 2 ? window["rows"].get<double>() : 0);
    const double x = g[0] + column * g[1] + row * g[2], y = g[3] + column * g[4] + row * g[5];
    const double x2 = map[0][0].get<double>() * x + map[0][1].get<double>() * y + map[0][2].get<double>();
    const double y2 = map[1][0].get<double>() * x + map[1][1].get<double>() * y + map[1][2].get<double>();
    EXPECT_LT(std::hypot(x2 - x, y2 - y) / g[1], kPixels) << corner;
  }
  // affine_pixel is exact on one CRS; across zones the fit's deviation is a small part of a pixel.
  if (c.same_projection) {
    EXPECT_EQ(record["affine_pixel_deviation"], 0.0);
  } else {
    EXPECT_GT(record["affine_pixel_deviation"].get<double>(), 0.0);
    EXPECT_LT(record["affine_pixel_deviation"].get<double>(), 0.01);
  }
  // One resampling of the original target: GDAL's own warper, reading it through affine_map, gives the
  // registered cube; affine_pixel lies within its deviation of that map.
  const CommandResult check = test_support::run_command(
      checker() + " run.json out.tif " + geo("reference.tif") + " " + c.target, dir.path());
  EXPECT_EQ(check.out.substr(0, 3), "ok ") << check.out << check.err;
  // The window's files are removed once the run is done.
  for (const std::string& entry : directory_entries(dir.path())) EXPECT_EQ(entry.find("geo-"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Geo, GeoPair,
    ::testing::Values(PairCase{"shifted", geo("target.tif"), true, 0.0},
                      PairCase{"twice_the_pixel_size", geo("target_4m.tif"), true, 0.06},
                      PairCase{"neighbouring_utm_zone", geo("target_utm34.tif"), false, 0.03}),
    [](const ::testing::TestParamInfo<PairCase>& info) { return std::string(info.param.name); });

// The other options of a registration run on the window as on any pair.
TEST(GeoOptions, TakeTheRegistrationsOptions) {
  const std::vector<std::vector<std::string>> option_sets = {
      {"--cross-sensor"}, {"--ref-bands", "2", "--tgt-bands", "2"}, {"--search-side", "64"}};
  for (const std::vector<std::string>& options : option_sets) {
    TempDir dir;
    std::vector<std::string> args = {"--geo", "--output", "out.tif"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {geo("reference.tif"), geo("target_utm34.tif")});
    const CommandResult run = velkaro(dir, args);
    ASSERT_EQ(run.status, 0) << options[0] << run.err;
    EXPECT_EQ(run.out, "Result:\n\tPeak:  0\n\tScal: 1.000\n\tRot:   0.000\n\tDY:  0\n\tDX:  0\n") << options[0];
    EXPECT_EQ(read_raster(dir.file("out.tif")).bands, 2) << options[0];
  }
}

// `path` copied to `copy` with a centre wavelength on each band.
void copy_with_wavelengths(const std::string& path, const std::string& copy, const std::vector<const char*>& nm) {
  GDALAllRegister();
  GDALDatasetH source = GDALOpen(path.c_str(), GA_ReadOnly);
  ASSERT_NE(source, nullptr) << path;
  GDALDatasetH out = GDALCreateCopy(GDALGetDriverByName("GTiff"), copy.c_str(), source, FALSE, nullptr, nullptr,
                                    nullptr);
  ASSERT_NE(out, nullptr) << copy;
  ASSERT_EQ(GDALGetRasterCount(out), static_cast<int>(nm.size()));
  for (int b = 1; b <= GDALGetRasterCount(out); ++b) {
    GDALSetMetadataItem(GDALGetRasterBand(out, b), "wavelength", nm[static_cast<size_t>(b - 1)], nullptr);
    GDALSetMetadataItem(GDALGetRasterBand(out, b), "wavelength_units", "Nanometers", nullptr);
  }
  GDALClose(out);
  GDALClose(source);
}

// Wavelength ranges pick the bands of the warped target that they pick of
// the target itself: the run equals the one that names the same bands.
TEST(GeoOptions, WavelengthRangesPickTheBandsTheyNameInTheTarget) {
  TempDir dir;
  copy_with_wavelengths(geo("reference.tif"), dir.file("reference.tif"), {"500", "600"});
  copy_with_wavelengths(geo("target_utm34.tif"), dir.file("target.tif"), {"510", "610"});
  const std::vector<std::vector<std::string>> choices = {
      {"--ref-wavelengths", "550-650", "--tgt-wavelengths", "560-660"}, {"--ref-bands", "2", "--tgt-bands", "2"}};
  std::vector<CommandResult> runs;
  std::vector<Raster> outputs;
  for (size_t i = 0; i < choices.size(); ++i) {
    TempDir work;
    std::vector<std::string> args = {"--geo", "--refine", "--output", dir.file("out" + std::to_string(i) + ".tif")};
    args.insert(args.end(), choices[i].begin(), choices[i].end());
    args.insert(args.end(), {dir.file("reference.tif"), dir.file("target.tif")});
    runs.push_back(velkaro(work, args));
    ASSERT_EQ(runs.back().status, 0) << runs.back().err;
    outputs.push_back(read_raster(dir.file("out" + std::to_string(i) + ".tif")));
  }
  EXPECT_EQ(runs[0].out, runs[1].out);
  EXPECT_EQ(runs[0].err, runs[1].err);
  ASSERT_EQ(outputs[0].samples.size(), outputs[1].samples.size());
  for (size_t i = 0; i < outputs[0].samples.size(); ++i) {
    const double a = outputs[0].samples[i], b = outputs[1].samples[i];
    ASSERT_TRUE((std::isnan(a) && std::isnan(b)) || a == b) << i;
  }
}

// The warper's threads share the rows: the registered file is the same for any count.
TEST(GeoThreads, SameFileOnOneThreadAndOnThree) {
  TempDir one, three;
  const std::vector<std::string> args = {"--geo", "--refine", "--output", "out.tif", geo("reference.tif"),
                                         geo("target_utm34.tif")};
  const CommandResult a = velkaro(one, args, "OMP_NUM_THREADS=1 ");
  const CommandResult b = velkaro(three, args, "OMP_NUM_THREADS=3 ");
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(a.out, b.out);
  EXPECT_EQ(test_support::read_file(one.file("out.tif")), test_support::read_file(three.file("out.tif")));
}

// A MAT output holds the whole grid in the warped samples' class and the target's units, NaN around the
// target's footprint.
TEST(GeoRecord, MatOutputOnTheWholeGrid) {
  TempDir dir;
  const CommandResult run = velkaro(dir, {"--geo", "--json", "run.json", geo("reference.tif"), geo("target.tif")});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_TRUE(file_exists(dir.file("registered.mat")));
  const CommandResult mat_info = test_support::run_command(
      "/usr/bin/python3 -c \"import scipy.io as s; q = s.loadmat('registered.mat')['Quendarix']; "
      "import numpy as n; print(q.shape, q.dtype, n.isnan(q[:10, :, :]).all(), n.isnan(q[:, :14, :]).all(), "
      "n.nanmin(q[10:, 14:, :]) > 0)\"",
      dir.path());
  EXPECT_EQ(mat_info.out, "(80, 80, 2) float32 True True True\n") << mat_info.err;
}

// --apply of a --geo record reads the target through the record's affine_map: on the run's own pair it gives
// the run's file; a target in another zone, the record's own or that of a pair on one grid, is read through
// its own georeferencing, as GDAL's warper reads it.
TEST(GeoApply, RecordAppliesThroughTheMaps) {
  TempDir dir;
  for (const char* target : {"target.tif", "target_utm34.tif"}) {
    const std::string run_record = std::string(target) + ".json";
    const CommandResult run = velkaro(dir, {"--geo", "--refine", "--json", run_record, "--output", "run-" + std::string(target),
                                            geo("reference.tif"), geo(target)});
    ASSERT_EQ(run.status, 0) << run.err;
    const CommandResult apply = velkaro(dir, {"--apply", run_record, "--json", "apply.json", "--output",
                                              "apply.tif", geo("reference.tif"), geo(target)});
    ASSERT_EQ(apply.status, 0) << apply.err;
    EXPECT_EQ(apply.out, run.out) << target;
    EXPECT_EQ(apply.err, "");
    const CommandResult check = test_support::run_command(
        checker() + " apply.json apply.tif " + geo("reference.tif") + " " + geo(target), dir.path());
    EXPECT_EQ(check.out.substr(0, 3), "ok ") << target << check.out << check.err;
  }
  // The record of the pair on one grid applied to the same scene in the neighbouring zone: read through that
  // target's own georeferencing.
  const CommandResult across = velkaro(dir, {"--apply", "target.tif.json", "--json", "across.json", "--output",
                                             "across.tif", geo("reference.tif"), geo("target_utm34.tif")});
  ASSERT_EQ(across.status, 0) << across.err;
  const CommandResult across_check = test_support::run_command(
      checker() + " across.json across.tif " + geo("reference.tif") + " " + geo("target_utm34.tif"), dir.path());
  EXPECT_EQ(across_check.out.substr(0, 3), "ok ") << across_check.out << across_check.err;
  const nlohmann::json across_record = nlohmann::json::parse(test_support::read_file(dir.file("across.json")));
  EXPECT_GT(across_record["affine_pixel_deviation"].get<double>(), 0.0);
  // target.tif's samples are whole numbers and its grid the reference's: the same samples bit for bit.
  const CommandResult same = velkaro(dir, {"--apply", "target.tif.json", "--output", "again.tif",
                                           geo("reference.tif"), geo("target.tif")});
  ASSERT_EQ(same.status, 0) << same.err;
  const Raster a = read_raster(dir.file("again.tif"));
  const Raster b = read_raster(dir.file("run-target.tif"));
  ASSERT_EQ(a.samples.size(), b.samples.size());
  EXPECT_TRUE(std::equal(a.samples.begin(), a.samples.end(), b.samples.begin(),
                         [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); }));
}

struct IntegerApplyCase {
  const char* name;
  std::vector<std::string> run_options;  // besides --geo --refine
  const char* output;
  const char* output_class;  // numpy's name
  std::string edit;  // a Python statement on the run's record `r` before --apply, "" for none
};

// An integer target at twice the pixel size: its warped window is floating point and scaled, so the run's
// output holds the resampled values, not whole numbers. --apply of the run's record writes the same class,
// the same no data and the same values to within one quantum of the window's factor; under --float-samples
// truncate both hold the truncated values; a record without the factor, or with one under which these
// samples would leave the 32-bit range, has it found again from the samples.
TEST(GeoApply, IntegerTargetGivesTheRunsValues) {
  const std::vector<IntegerApplyCase> cases = {
      {"raster", {}, "out.tif", "float32", ""},
      {"mat", {}, "out.mat", "float32", ""},
      {"mat_truncated", {"--float-samples", "truncate"}, "out.mat", "float64", ""},
      {"raster_without_factor", {}, "out.tif", "float32", "del r['inputs']['target']['sample_scale']"},
      {"raster_factor_for_fainter_samples", {}, "out.tif", "float32",
       "r['inputs']['target']['sample_scale'] = 2.0 ** 40"},
  };
  // Prints the class, whether the no data agree, the largest difference, whether the run's values are whole.
  const std::string compare =
      "/usr/bin/python3 -c \"import sys, numpy as n, scipy.io as s; from osgeo import gdal\n"
      "def read(p): return s.loadmat(p)['Quendarix'] if p.endswith('.mat') else gdal.Open(p).ReadAsArray()\n"
      "a, b = read(sys.argv[1]), read(sys.argv[2]); v = a[~n.isnan(a)]\n"
      "print(a.dtype, b.dtype, n.array_equal(n.isnan(a), n.isnan(b)), "
      "float(n.nanmax(n.abs(a.astype(float) - b))), bool(n.all(v == n.floor(v))))\"";
  for (const IntegerApplyCase& c : cases) {
    TempDir dir;
    std::vector<std::string> run_args = {"--geo", "--refine", "--json", "run.json", "--output",
                                         std::string("run-") + c.output};
    run_args.insert(run_args.end(), c.run_options.begin(), c.run_options.end());
    run_args.insert(run_args.end(), {geo("reference.tif"), geo("target_4m.tif")});
    const CommandResult run = velkaro(dir, run_args);
    ASSERT_EQ(run.status, 0) << c.name << run.err;
    const nlohmann::json record = nlohmann::json::parse(test_support::read_file(dir.file("run.json")));
    const bool truncated = !c.run_options.empty();
    const double quantum = truncated ? 0.0 : 1.0 / record["inputs"]["target"]["sample_scale"].get<double>();
    const CommandResult edit = test_support::run_command(
        "/usr/bin/python3 -c \"import json; r = json.load(open('run.json')); " +
            (c.edit.empty() ? std::string("0") : c.edit) + "; json.dump(r, open('apply.json', 'w'))\"",
        dir.path());
    ASSERT_EQ(edit.status, 0) << edit.err;
    const CommandResult apply = velkaro(dir, {"--apply", "apply.json", "--output", std::string("apply-") + c.output,
                                              geo("reference.tif"), geo("target_4m.tif")});
    ASSERT_EQ(apply.status, 0) << c.name << apply.err;
    EXPECT_EQ(apply.out, run.out) << c.name;
    EXPECT_EQ(apply.err, "") << c.name;
    const CommandResult compared = test_support::run_command(
        compare + " run-" + c.output + " apply-" + c.output, dir.path());
    std::istringstream fields(compared.out);
    std::string run_class, apply_class, same_no_data, whole;
    double largest = -1.0;
    fields >> run_class >> apply_class >> same_no_data >> largest >> whole;
    ASSERT_FALSE(fields.fail()) << c.name << compared.out << compared.err;
    EXPECT_EQ(run_class, c.output_class) << c.name;
    EXPECT_EQ(apply_class, run_class) << c.name;
    EXPECT_EQ(same_no_data, "True") << c.name;
    EXPECT_LE(largest, quantum) << c.name;
    EXPECT_EQ(whole, truncated ? "True" : "False") << c.name;
  }
}

struct GeoApplyRefusal {
  const char* name;
  std::string edit;  // a Python statement on the record `r`
  std::string reference;
  std::string target;
  std::string message;
};

// Records that cannot be applied, and inputs they cannot be applied to: one line, status 1, no output.
TEST(GeoApply, RefusesWithOneLine) {
  TempDir dir;
  const CommandResult run =
      velkaro(dir, {"--geo", "--json", "run.json", "--output", "run.tif", geo("reference.tif"), geo("target.tif")});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<GeoApplyRefusal> cases = {
      {"no_grid", "del r['geo']['grid']", geo("reference.tif"), geo("target.tif"),
       "velkaro: the record bad.json is of a --geo run but gives no geo.grid.rows and columns (the reference's "
       "whole grid); run --geo again\n"},
      {"no_map", "r['affine_map'] = None", geo("reference.tif"), geo("target.tif"),
       "velkaro: the record bad.json is of a --geo run but gives no affine_map (two rows of three finite numbers); "
       "run --geo again\n"},
      {"singular_map", "r['affine_map'] = [[1, 2, 0], [2, 4, 0]]", geo("reference.tif"), geo("target.tif"),
       "velkaro: the record bad.json holds no transform: affine_map is singular\n"},
      {"target_without_grid", "", geo("reference.tif"), geo("target_no_geo.tif"),
       "velkaro: the --geo record bad.json applies to georeferenced rasters, but the target " +
           geo("target_no_geo.tif") + " has no geotransform and projection\n"},
      {"other_reference_size", "", geo("target_sliver.tif"), geo("target.tif"),
       "velkaro: the record bad.json was made for a reference of 80 x 80 pixels (rows x columns), not 80 x 20\n"},
      {"far_target", "", geo("reference.tif"), geo("target_far.tif"),
       "velkaro: the footprint of the target " + geo("target_far.tif") + " does not overlap the reference " +
           geo("reference.tif") + "\n"},
  };
  for (const GeoApplyRefusal& c : cases) {
    const CommandResult edit = test_support::run_command(
        "/usr/bin/python3 -c \"import json; r = json.load(open('run.json')); " +
            (c.edit.empty() ? std::string("0") : c.edit) + "; json.dump(r, open('bad.json', 'w'))\"",
        dir.path());
    ASSERT_EQ(edit.status, 0) << edit.err;
    const CommandResult apply = velkaro(dir, {"--apply", "bad.json", "--output", "apply.tif", c.reference, c.target});
    EXPECT_EQ(apply.status, 1) << c.name;
    EXPECT_EQ(apply.err, c.message) << c.name;
    EXPECT_FALSE(file_exists(dir.file("apply.tif"))) << c.name;
  }
}

}  // namespace
