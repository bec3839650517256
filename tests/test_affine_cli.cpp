// The record's transform in standard forms as a user meets it: affine_pixel
// (and affine_map on a georeferenced pair) reproduces the registered cube
// when GDAL's warper and scipy resample the target with it, for answers in
// the four quadrants of the angle on non-square cubes, grid and refined,
// applied from records and found by runs; a record carrying the fields
// applies as before. The inputs are written by scipy and GDAL
// (scripts/check_affine.py), which also does the resampling.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mat_cube.h"
#include "test_support.h"

namespace {

using test_support::CommandResult;
using test_support::read_file;
using test_support::shell_quote;
using test_support::TempDir;

std::string checker() { return "/usr/bin/python3 " + shell_quote(std::string(SCRIPTS_DIR) + "/check_affine.py"); }

bool independent_resamplers_available() {
  return test_support::run_command("/usr/bin/python3 -c 'import scipy.ndimage, scipy.io; from osgeo import gdal'")
             .status == 0;
}

CommandResult velkaro(const TempDir& dir, const std::vector<std::string>& args) {
  return test_support::run_program(test_support::velkaro_binary(), args, dir.path());
}

// "ok <largest difference> <pixels compared>" from the checker, run in `dir`.
void expect_reproduced(const TempDir& dir, const std::string& record, const std::string& registered,
                       const std::string& target) {
  const CommandResult check = test_support::run_command(
      checker() + " check " + shell_quote(record) + " " + shell_quote(registered) + " " + shell_quote(target),
      dir.path());
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_EQ(check.out.substr(0, 3), "ok ") << check.out << check.err;
}

nlohmann::json record_of(const TempDir& dir, const std::string& name) {
  return nlohmann::json::parse(read_file(dir.file(name)));
}

struct Answer {
  double scale, angle, dy, dx;
};

struct AppliedCase {
  const char* name;
  int ref_rows, ref_cols, tgt_rows, tgt_cols;
  bool georeferenced;  // GeoTIFFs in one CRS, the target on a grid of its own; else MAT files
  Answer grid;         // the Result block's values (dy, dx whole)
  bool refined;        // a Refined block with `fine` that the registered cube is made from
  Answer fine;
};

// Both parities on each axis, targets smaller than the reference and equal to it.
const AppliedCase kAppliedCases[] = {
    {"grid_first_quadrant", 37, 52, 30, 41, false, {1.1, 20, 1, -2}, false, {}},
    {"grid_second_quadrant", 37, 52, 37, 52, false, {0.9, 100, -3, 0}, false, {}},
    {"grid_third_quadrant", 40, 33, 29, 33, false, {1.0, 200, 2, -1}, false, {}},
    {"grid_fourth_quadrant", 40, 33, 40, 28, false, {1.2, 300, 0, 4}, false, {}},
    {"refined_first_quadrant", 37, 52, 30, 41, false, {1.1, 20, 1, -2}, true, {1.07, 20.3, 1.25, -2.6}},
    {"refined_second_quadrant", 37, 52, 37, 52, false, {0.9, 100, -3, 0}, true, {0.93, 99.6, -2.75, 0.4}},
    {"refined_third_quadrant", 40, 33, 29, 33, false, {1.0, 200, 2, -1}, true, {1.02, 201.25, 2.5, -0.5}},
    {"refined_fourth_quadrant", 40, 33, 40, 28, false, {1.2, 300, 0, 4}, true, {1.17, 299.5, -0.375, 3.8}},
    {"georeferenced_grid", 40, 52, 31, 44, true, {0.9, 250, -1, 3}, false, {}},
    {"georeferenced_refined", 40, 52, 31, 44, true, {0.9, 250, -1, 3}, true, {0.93, 250.5, -1.25, 2.6}},
};

std::string number(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// A record as --json writes it, with the fields --apply reads.
std::string record_text(const AppliedCase& c) {
  std::string text = "{\"inputs\": {\"reference\": {\"rows\": " + std::to_string(c.ref_rows) +
                     ", \"columns\": " + std::to_string(c.ref_cols) +
                     "}},\n \"result\": {\"peak\": 0, \"scal\": " + number(c.grid.scale) +
                     ", \"rot\": " + number(c.grid.angle) + ", \"dy\": " + number(c.grid.dy) +
                     ", \"dx\": " + number(c.grid.dx) + "}";
  if (c.refined) {
    text += ",\n \"refined\": {\"scal\": " + number(c.fine.scale) + ", \"rot\": " + number(c.fine.angle) +
            ", \"dy\": " + number(c.fine.dy) + ", \"dx\": " + number(c.fine.dx) +
            ", \"score\": 0.9, \"fallback\": false, \"grid_kept\": false}";
  }
  return text + "}\n";
}

class AppliedTransform : public ::testing::TestWithParam<AppliedCase> {};

TEST_P(AppliedTransform, MatrixReproducesTheRegisteredCube) {
  if (!independent_resamplers_available()) GTEST_SKIP() << "/usr/bin/python3 lacks scipy or GDAL";
  const AppliedCase& c = GetParam();
  TempDir dir;
  const CommandResult pair = test_support::run_command(
      checker() + " pair . " + std::to_string(c.ref_rows) + " " + std::to_string(c.ref_cols) + " " +
          std::to_string(c.tgt_rows) + " " + std::to_string(c.tgt_cols) + (c.georeferenced ? " geotiff" : " mat"),
      dir.path());
  ASSERT_EQ(pair.status, 0) << pair.out << pair.err;
  test_support::write_file(dir.file("given.json"), record_text(c));
  const std::string reference = c.georeferenced ? "reference.tif" : "reference.mat";
  const std::string target = c.georeferenced ? "target.tif" : "target.mat";
  const std::string registered = c.georeferenced ? "out.tif" : "registered.mat";
  const CommandResult run =
      velkaro(dir, {"--apply", "given.json", "--json", "run.json", "--output", registered, reference, target});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const nlohmann::json record = record_of(dir, "run.json");
  EXPECT_EQ(record["affine_answer"], c.refined ? "refined" : "grid");
  EXPECT_EQ(record["affine_map"].is_null(), !c.georeferenced);
  expect_reproduced(dir, "run.json", registered, target);
}

INSTANTIATE_TEST_SUITE_P(Answers, AppliedTransform, ::testing::ValuesIn(kAppliedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A georeferenced reference and a target without a grid (a MAT file): no map coordinates to give.
TEST(AffineMap, NullWhenTheTargetHasNoGrid) {
  if (!independent_resamplers_available()) GTEST_SKIP() << "/usr/bin/python3 lacks scipy or GDAL";
  TempDir dir;
  ASSERT_EQ(test_support::run_command(
                checker() + " pair . 40 52 31 44 geotiff && " + checker() + " pair . 40 52 31 44 mat", dir.path())
                .status,
            0);
  test_support::write_file(dir.file("given.json"), record_text(kAppliedCases[8]));
  const CommandResult run =
      velkaro(dir, {"--apply", "given.json", "--json", "run.json", "reference.tif", "target.mat"});
  ASSERT_EQ(run.status, 0) << run.err;
  const nlohmann::json record = record_of(dir, "run.json");
  ASSERT_TRUE(record.contains("affine_map"));
  EXPECT_TRUE(record["affine_map"].is_null());
  EXPECT_TRUE(record["affine_pixel"].is_array());
}

// A registration of the bundled scene onto dristel's target: the record it
// writes describes its registered cube, and applied again (with its new
// fields) gives that cube.
class FoundTransform : public ::testing::TestWithParam<bool> {};

TEST_P(FoundTransform, RecordOfTheRunReproducesItsCubeAndAppliesAgain) {
  if (!independent_resamplers_available()) GTEST_SKIP() << "/usr/bin/python3 lacks scipy or GDAL";
  const bool refine = GetParam();
  TempDir dir;
  const std::string scene = test_support::data_path("samson.mat");
  ASSERT_EQ(test_support::run_program(test_support::dristel_binary(), {scene, "1.1", "130"}, dir.path()).status, 0);
  std::vector<std::string> args = {"--workdir", dir.path(), "--json", "run.json", scene, "dristel_out.mat"};
  if (refine) args.insert(args.begin(), "--refine");
  const CommandResult run = velkaro(dir, args);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(record_of(dir, "run.json")["affine_answer"], refine ? "refined" : "grid");
  expect_reproduced(dir, "run.json", "registered.mat", "dristel_out.mat");

  const test_support::Cube registered = test_support::import_cube(dir.file("registered.mat"));
  const CommandResult applied =
      velkaro(dir, {"--apply", "run.json", "--json", "applied.json", scene, "dristel_out.mat"});
  ASSERT_EQ(applied.status, 0) << applied.err;
  EXPECT_EQ(test_support::import_cube(dir.file("registered.mat")), registered);
  EXPECT_EQ(record_of(dir, "applied.json")["affine_pixel"], record_of(dir, "run.json")["affine_pixel"]);
}

INSTANTIATE_TEST_SUITE_P(Runs, FoundTransform, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "refined" : "grid"); });

}  // namespace
