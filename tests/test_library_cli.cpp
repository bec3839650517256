// libvelkaro against the program: on the same pair, register_cubes() gives
// the values of the run's record (the Result and Refined blocks, the
// affine_pixel matrix) bit for bit, and resample() the registered cube that
// the run writes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mat_cube.h"
#include "test_support.h"
#include "velkaro/velkaro.hpp"

namespace {

using test_support::CommandResult;
using test_support::TempDir;

struct LibraryCase {
  const char* name;
  const char* scale;
  const char* angle;
  std::vector<std::string> options;
  velkaro::Options library;
};

velkaro::Options refined() {
  velkaro::Options options;
  options.refine = true;
  return options;
}

velkaro::Options with_candidates(int count) {
  velkaro::Options options;
  options.candidates = count;
  return options;
}

velkaro::Options with_search_side(int side) {
  velkaro::Options options;
  options.search_side = side;
  return options;
}

velkaro::Options chunked() {
  velkaro::Options options;
  options.chunked_reduction = true;
  return options;
}

class LibraryAgainstProgram : public testing::TestWithParam<LibraryCase> {};

velkaro::CubeView view_of(const test_support::Cube& cube) {
  return velkaro::bands_rows_columns(cube.samples.data(), velkaro::SampleType::kInt32, cube.bands, cube.rows,
                                     cube.cols);
}

TEST_P(LibraryAgainstProgram, GivesTheRunsValuesAndRegisteredCube) {
  const LibraryCase& c = GetParam();
  const TempDir dir;
  const std::string scene = test_support::data_path("samson.mat");
  const CommandResult made = test_support::run_program(test_support::dristel_binary(), {scene, c.scale, c.angle},
                                                       dir.path());
  ASSERT_EQ(made.status, 0) << made.err;
  std::vector<std::string> args = c.options;
  args.insert(args.end(), {"--json", "run.json", scene, "dristel_out.mat"});
  const CommandResult run = test_support::run_program(test_support::velkaro_binary(), args, dir.path());
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const nlohmann::json record = nlohmann::json::parse(test_support::read_file(dir.file("run.json")));

  const test_support::Cube reference = test_support::import_cube(scene);
  const test_support::Cube target = test_support::import_cube(dir.file("dristel_out.mat"));
  const velkaro::Result result = velkaro::register_cubes(view_of(reference), view_of(target), c.library);
  const nlohmann::json& block = record["result"];
  EXPECT_EQ(result.peak, block["peak"].get<int>());
  EXPECT_EQ(result.scale, block["scal"].get<double>());
  EXPECT_EQ(result.angle, block["rot"].get<double>());
  EXPECT_EQ(result.dy, block["dy"].get<int>());
  EXPECT_EQ(result.dx, block["dx"].get<int>());
  ASSERT_EQ(result.refined, record.contains("refined"));
  if (result.refined) {
    const nlohmann::json& refined = record["refined"];
    EXPECT_EQ(result.refined_scale, refined["scal"].get<double>());
    EXPECT_EQ(result.refined_angle, refined["rot"].get<double>());
    EXPECT_EQ(result.refined_dy, refined["dy"].get<double>());
    EXPECT_EQ(result.refined_dx, refined["dx"].get<double>());
    EXPECT_EQ(result.score, refined["score"].get<double>());
    EXPECT_EQ(result.fallback == velkaro::Fallback::kGrid, refined["fallback"].get<bool>());
    EXPECT_EQ(result.grid_kept, refined["grid_kept"].get<bool>());
  }
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_EQ(result.matrix[i][j], record["affine_pixel"][i][j].get<double>()) << i << j;
  }

  const velkaro::Cube cube = velkaro::resample(view_of(target), result, reference.rows, reference.cols);
  const test_support::Cube written = test_support::import_cube(dir.file("registered.mat"));
  EXPECT_EQ(cube.rows, written.rows);
  EXPECT_EQ(cube.columns, written.cols);
  EXPECT_EQ(cube.bands, written.bands);
  EXPECT_TRUE(cube.samples == written.samples);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, LibraryAgainstProgram,
    testing::Values(LibraryCase{"Default", "1.25", "30", {}, velkaro::Options()},
                    LibraryCase{"Refined", "1.25", "30", {"--refine"}, refined()},
                    LibraryCase{"RefinedGridKept", "1", "45", {"--refine"}, refined()},
                    LibraryCase{"Candidates", "0.8", "120", {"--candidates", "20"}, with_candidates(20)},
                    LibraryCase{"SearchSide", "1.5", "10", {"--search-side", "64"}, with_search_side(64)},
                    LibraryCase{"ChunkedReduction", "0.9", "200", {"--parallel-reduction"}, chunked()}),
    [](const testing::TestParamInfo<LibraryCase>& info) { return std::string(info.param.name); });

}  // namespace
