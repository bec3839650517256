// libvelkaro against the program: on the same pair, register_cubes() gives
// the values of the run's record (the Result and Refined blocks, the
// affine_pixel matrix) bit for bit, and resample() the registered cube that
// the run writes; band lists and --cross-sensor included, on targets of
// another sensor's band set made from dristel's.
#include <gtest/gtest.h>

#include <cstdint>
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

// dristel's target as the other sensor sees it: four broad bands, each the
// truncated mean of 39 of its bands.
test_support::Cube broad_bands(const test_support::Cube& source) {
  constexpr int32_t kBands = 4;
  // Four groups of 39 cover source bands 0 to 155: b = 3 averages bands 117 to 155. The source
  // must therefore hold at least 156 bands, and later ones are left out.
  constexpr int32_t kWidth = 39;
  test_support::Cube cube{source.rows, source.cols, kBands,
                          std::vector<int32_t>(static_cast<size_t>(source.rows) * source.cols * kBands)};
  for (int32_t b = 0; b < kBands; ++b) {
    for (int32_t r = 0; r < source.rows; ++r) {
      for (int32_t c = 0; c < source.cols; ++c) {
        // The sum is 64-bit because 39 large int32 samples can exceed int32; their mean fits
        // again, so the cast back loses only the fraction. Division truncates towards zero: a sum
        // of 77 gives 1 and -77 gives -1.
        int64_t sum = 0;
        for (int32_t k = 0; k < kWidth; ++k) sum += source.at(r, c, kWidth * b + k);
        cube.at(r, c, b) = static_cast<int32_t>(sum / kWidth);
      }
    }
  }
  return cube;
}

// One pair and one setting, stated twice: `options` as the program's arguments and `library` as
// the same choices for register_cubes(). The two must be changed together, or the test compares
// two different registrations. `scale` and `angle` are text because they go to dristel's command
// line.
struct LibraryCase {
  const char* name;
  const char* scale;
  const char* angle;
  std::vector<std::string> options;
  velkaro::Options library;
  // The band set of the target that both register, from dristel's; null: dristel's own.
  test_support::Cube (*target_bands)(const test_support::Cube&) = nullptr;
};

// Like the helpers below, this starts from default options and changes just what the case's
// command line names, so the rest rests on the defaults of both sides agreeing.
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

// The band numbers first .. last, for the library's lists.
std::vector<int32_t> numbers(int32_t first, int32_t last) {
  // Both ends are included: numbers(1, 3) gives 1, 2, 3. A `first` above `last` gives an empty
  // list.
  std::vector<int32_t> list;
  for (int32_t n = first; n <= last; ++n) list.push_back(n);
  return list;
}

// --ref-bands 1-30,90-119 --tgt-bands 1-60, the first list out of order and
// with a band twice, as the program's list takes it.
velkaro::Options band_lists(bool refine) {
  velkaro::Options options;
  // The list becomes 90 to 119, 1 to 30, then 95 again: 61 entries for 60 distinct bands. The
  // program is given 1-30,90-119, so the values match only if neither order nor repetition affects
  // the library's result.
  options.reference_bands = numbers(90, 119);
  const std::vector<int32_t> low = numbers(1, 30);
  options.reference_bands.insert(options.reference_bands.end(), low.begin(), low.end());
  options.reference_bands.push_back(95);
  options.target_bands = numbers(1, 60);
  options.refine = refine;
  return options;
}

velkaro::Options cross_sensor(bool refine) {
  velkaro::Options options;
  options.cross_sensor = true;
  options.refine = refine;
  return options;
}

class LibraryAgainstProgram : public testing::TestWithParam<LibraryCase> {};

// The samples lie band by band and, within a band, row by row: sample (r, c, b) is at (b * rows +
// r) * cols + c. Only a pointer and the sizes are passed on, so keep the cube alive and unresized
// while the view is in use.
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
  // The reduced cube replaces dristel's file before the program runs, so the program and the
  // library both read the same target.
  if (c.target_bands != nullptr) {
    test_support::export_cube(c.target_bands(test_support::import_cube(dir.file("dristel_out.mat"))),
                              dir.file("dristel_out.mat"));
  }
  std::vector<std::string> args = c.options;
  // The reference comes before the target, the same order as in the register_cubes() call below.
  args.insert(args.end(), {"--json", "run.json", scene, "dristel_out.mat"});
  const CommandResult run = test_support::run_program(test_support::velkaro_binary(), args, dir.path());
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const nlohmann::json record = nlohmann::json::parse(test_support::read_file(dir.file("run.json")));

  const test_support::Cube reference = test_support::import_cube(scene);
  const test_support::Cube target = test_support::import_cube(dir.file("dristel_out.mat"));
  const velkaro::Result result = velkaro::register_cubes(view_of(reference), view_of(target), c.library);
  const nlohmann::json& block = record["result"];
  // EXPECT_EQ compares doubles without tolerance, so the record must also carry enough digits for
  // parsing to restore the very same value.
  EXPECT_EQ(result.peak, block["peak"].get<int>());
  EXPECT_EQ(result.scale, block["scal"].get<double>());
  EXPECT_EQ(result.angle, block["rot"].get<double>());
  EXPECT_EQ(result.dy, block["dy"].get<int>());
  EXPECT_EQ(result.dx, block["dx"].get<int>());
  // This must stop the case on a mismatch: `record` is const, and nlohmann's operator[] on a
  // missing key of a const object is undefined behaviour.
  ASSERT_EQ(result.refined, record.contains("refined"));
  if (result.refined) {
    const nlohmann::json& refined = record["refined"];
    EXPECT_EQ(result.refined_scale, refined["scal"].get<double>());
    EXPECT_EQ(result.refined_angle, refined["rot"].get<double>());
    EXPECT_EQ(result.refined_dy, refined["dy"].get<double>());
    EXPECT_EQ(result.refined_dx, refined["dx"].get<double>());
    EXPECT_EQ(result.score, refined["score"].get<double>());
    // The record holds only a flag, so kGrid must correspond to true and every other fallback
    // value to false.
    EXPECT_EQ(result.fallback == velkaro::Fallback::kGrid, refined["fallback"].get<bool>());
    EXPECT_EQ(result.grid_kept, refined["grid_kept"].get<bool>());
  }
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_EQ(result.matrix[i][j], record["affine_pixel"][i][j].get<double>()) << i << j;
  }

  // The output takes the reference's rows and columns, not the target's. It uses the library's own
  // `result`, so a wrong registration can show up here as well.
  const velkaro::Cube cube = velkaro::resample(view_of(target), result, reference.rows, reference.cols);
  const test_support::Cube written = test_support::import_cube(dir.file("registered.mat"));
  EXPECT_EQ(cube.rows, written.rows);
  EXPECT_EQ(cube.columns, written.cols);
  EXPECT_EQ(cube.bands, written.bands);
  // The samples alone cannot tell a 2 x 3 band from a 3 x 2 one, hence the size checks before
  // this. A mismatch reports only that the vectors differ, without printing samples.
  EXPECT_TRUE(cube.samples == written.samples);
}

// Rows that leave out the last field keep dristel's own bands; CrossSensorOneBandSet does so with
// --cross-sensor on, while the last two rows switch to the four broad bands. The names become part
// of the test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Pairs, LibraryAgainstProgram,
    testing::Values(LibraryCase{"Default", "1.25", "30", {}, velkaro::Options()},
                    LibraryCase{"Refined", "1.25", "30", {"--refine"}, refined()},
                    LibraryCase{"RefinedGridKept", "1", "45", {"--refine"}, refined()},
                    LibraryCase{"Candidates", "0.8", "120", {"--candidates", "20"}, with_candidates(20)},
                    LibraryCase{"SearchSide", "1.5", "10", {"--search-side", "64"}, with_search_side(64)},
                    LibraryCase{"ChunkedReduction", "0.9", "200", {"--parallel-reduction"}, chunked()},
                    LibraryCase{"BandLists", "1.25", "30", {"--ref-bands", "1-30,90-119", "--tgt-bands", "1-60"},
                                band_lists(false)},
                    LibraryCase{"BandListsRefined", "0.8", "75",
                                {"--refine", "--ref-bands", "1-30,90-119", "--tgt-bands", "1-60"}, band_lists(true)},
                    LibraryCase{"CrossSensorOneBandSet", "1.25", "30", {"--cross-sensor"}, cross_sensor(false)},
                    LibraryCase{"CrossSensor", "1.25", "30", {"--cross-sensor"}, cross_sensor(false), broad_bands},
                    LibraryCase{"CrossSensorRefined", "0.9", "200", {"--cross-sensor", "--refine"},
                                cross_sensor(true), broad_bands}),
    [](const testing::TestParamInfo<LibraryCase>& info) { return std::string(info.param.name); });

}  // namespace
