// velkaro --refine as a user runs it: the Refined block after the unchanged
// Result block, the grid answer kept where nothing can be refined, and the
// same run for every thread count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "mat_cube.h"
#include "result_block.h"
#include "test_support.h"

namespace {

using test_support::CommandResult;
using test_support::read_file;
using test_support::ResultBlock;
using test_support::TempDir;

struct RefinedBlock {
  double scale = 0, angle = 0, dy = 0, dx = 0, score = 0;
  bool fallback = false;
};

// The Refined block at the end of `out`, in its decimals and widths; false
// when it is missing or differs in form.
bool parse_refined(const std::string& out, RefinedBlock& block) {
  static const std::regex form(
      "Refined:\n\tScal: (\\d\\.\\d{6})\n\tRot: ([ \\d]{3}\\.\\d{4})\n\tDY: ([- \\d]\\d\\.\\d{3})\n"
      "\tDX: ([- \\d]\\d\\.\\d{3})\n\tScore: (-?\\d\\.\\d{5})\n(\tFallback: grid\n)?$");
  std::smatch match;
  if (!std::regex_search(out, match, form)) return false;
  block.scale = std::stod(match[1]);
  block.angle = std::stod(match[2]);
  block.dy = std::stod(match[3]);
  block.dx = std::stod(match[4]);
  block.score = std::stod(match[5]);
  block.fallback = match[6].matched;
  return true;
}

CommandResult run_velkaro(const TempDir& dir, const std::vector<std::string>& args, const std::string& prefix = "") {
  return test_support::run_program(test_support::velkaro_binary(), args, dir.path(), prefix);
}

// dristel's target of the bundled scene by `scale` and `angle`, made in `dir`.
void make_sample_target(const TempDir& dir, const char* scale, const char* angle) {
  const CommandResult made = test_support::run_program(
      test_support::dristel_binary(), {test_support::data_path("samson.mat"), scale, angle}, dir.path());
  ASSERT_EQ(made.status, 0) << made.out << made.err;
}

// The registered cube without the header text that holds its time of writing.
std::string registered_body(const TempDir& dir) {
  const std::string registered = read_file(dir.file("registered.mat"));
  return registered.size() > 128 ? registered.substr(128) : "missing registered.mat";
}

// A run with and one without --refine of the same pair, each in a directory
// of its own that holds the pair's target.
struct PairRuns {
  TempDir plain_dir;
  TempDir refined_dir;
  CommandResult plain;
  CommandResult refined;
};

// `options` go to both runs.
template <typename MakeTarget>
void run_pair(PairRuns& runs, MakeTarget make_target, std::vector<std::string> options = {}) {
  make_target(runs.plain_dir);
  make_target(runs.refined_dir);
  const std::string reference = test_support::data_path("samson.mat");
  std::vector<std::string> plain = options;
  plain.insert(plain.end(), {reference, "target.mat"});
  options.insert(options.end(), {"--refine", reference, "target.mat"});
  runs.plain = run_velkaro(runs.plain_dir, plain);
  runs.refined = run_velkaro(runs.refined_dir, options);
  ASSERT_EQ(runs.plain.status, 0) << runs.plain.err;
  ASSERT_EQ(runs.refined.status, 0) << runs.refined.err;
  // The Result block stays as the run without the option tells it.
  ASSERT_EQ(runs.refined.out.substr(0, runs.plain.out.size()), runs.plain.out) << runs.refined.out;
}

void make_dristel_target(const TempDir& dir, const char* scale, const char* angle) {
  make_sample_target(dir, scale, angle);
  ASSERT_EQ(std::rename(dir.file("dristel_out.mat").c_str(), dir.file("target.mat").c_str()), 0);
}

TEST(RefineCli, RefinesADristelTargetBeyondTheGrid) {
  PairRuns runs;
  run_pair(runs, [](const TempDir& dir) { make_dristel_target(dir, "1.25", "30"); });
  RefinedBlock refined;
  ASSERT_TRUE(parse_refined(runs.refined.out, refined)) << runs.refined.out;
  EXPECT_NEAR(refined.scale, 1.25, 0.01) << runs.refined.out;
  EXPECT_NEAR(refined.angle, 30.0, 0.2) << runs.refined.out;
  // dristel turns about the frame's centre, with no shift.
  EXPECT_NEAR(refined.dy, 0.0, 0.2) << runs.refined.out;
  EXPECT_NEAR(refined.dx, 0.0, 0.2) << runs.refined.out;
  EXPECT_GT(refined.score, 0.9) << runs.refined.out;
  EXPECT_FALSE(refined.fallback) << runs.refined.out;
  // The grid answer (1.219, 28.125) is off by more than the refinement's
  // error: the cube is resampled with the refined transform.
  ResultBlock grid;
  ASSERT_TRUE(test_support::parse_result(runs.plain.out, grid));
  EXPECT_GT(std::fabs(grid.angle - 30.0), 1.0);
  EXPECT_NE(registered_body(runs.refined_dir), registered_body(runs.plain_dir));
  EXPECT_EQ(read_file(runs.refined_dir.file("reference-band0.pgm")),
            read_file(runs.plain_dir.file("reference-band0.pgm")));
}

// At 0.3x with 200 candidates the verification's strongest trials are
// spurious (the Result block's scale is more than a grid step off) and none
// of the three refines; a later trial near the truth does, and wins.
TEST(RefineCli, RefinesASmallTargetPastTheStrongestTrials) {
  PairRuns runs;
  run_pair(runs, [](const TempDir& dir) { make_dristel_target(dir, "0.3", "180"); }, {"--candidates", "200"});
  ResultBlock grid;
  ASSERT_TRUE(test_support::parse_result(runs.plain.out, grid));
  EXPECT_GT(grid.scale / 0.3, 1.07) << runs.plain.out;
  RefinedBlock refined;
  ASSERT_TRUE(parse_refined(runs.refined.out, refined)) << runs.refined.out;
  EXPECT_FALSE(refined.fallback) << runs.refined.out;
  EXPECT_NEAR(refined.scale, 0.3, 0.003) << runs.refined.out;
  EXPECT_NEAR(refined.angle, 180.0, 0.1) << runs.refined.out;
  EXPECT_GT(refined.score, 0.99) << runs.refined.out;
}

// The grid holds the truth (scale 1, 45 degrees, no shift): a refinement that
// cannot move the map by a measurable amount leaves the grid answer, with no
// fallback, and the run writes what the run without the option writes.
TEST(RefineCli, KeepsAnExactGridAnswer) {
  PairRuns runs;
  run_pair(runs, [](const TempDir& dir) { make_dristel_target(dir, "1", "45"); });
  const std::string block = runs.refined.out.substr(runs.plain.out.size());
  EXPECT_EQ(block.substr(0, block.find("\tScore: ")),
            "Refined:\n\tScal: 1.000000\n\tRot:  45.0000\n\tDY:  0.000\n\tDX:  0.000\n")
      << runs.refined.out;
  RefinedBlock refined;
  ASSERT_TRUE(parse_refined(runs.refined.out, refined)) << runs.refined.out;
  EXPECT_FALSE(refined.fallback) << runs.refined.out;
  EXPECT_GT(refined.score, 0.999) << runs.refined.out;
  EXPECT_TRUE(registered_body(runs.refined_dir) == registered_body(runs.plain_dir));
  EXPECT_TRUE(read_file(runs.refined_dir.file("registered-band0.pgm")) ==
              read_file(runs.plain_dir.file("registered-band0.pgm")));
}

// A cube of noise, fixed by its seed, unrelated to the bundled scene (whose
// band count a target must have).
test_support::Cube noise_cube(int32_t rows, int32_t cols, int32_t bands) {
  test_support::Cube cube{rows, cols, bands, std::vector<int32_t>(static_cast<size_t>(rows) * cols * bands)};
  uint32_t state = 12345;
  for (int32_t& sample : cube.samples) {
    state = state * 1664525u + 1013904223u;
    sample = static_cast<int32_t>(state >> 20);
  }
  return cube;
}

TEST(RefineCli, UnrelatedScenesKeepTheGridAnswer) {
  PairRuns runs;
  run_pair(runs, [](const TempDir& dir) { test_support::export_cube(noise_cube(80, 90, 156), dir.file("target.mat")); });
  RefinedBlock refined;
  ASSERT_TRUE(parse_refined(runs.refined.out, refined)) << runs.refined.out;
  EXPECT_TRUE(refined.fallback) << runs.refined.out;
  ResultBlock grid;
  ASSERT_TRUE(test_support::parse_result(runs.plain.out, grid));
  EXPECT_NEAR(refined.scale, grid.scale, 0.0005) << runs.refined.out;
  EXPECT_NEAR(refined.angle, grid.angle, 0.0005) << runs.refined.out;
  EXPECT_EQ(refined.dy, grid.dy) << runs.refined.out;
  EXPECT_EQ(refined.dx, grid.dx) << runs.refined.out;
  EXPECT_LT(refined.score, 0.5) << runs.refined.out;
  // The grid answer kept, the assembly is the run's without the option.
  EXPECT_EQ(registered_body(runs.refined_dir), registered_body(runs.plain_dir));
  EXPECT_EQ(read_file(runs.refined_dir.file("registered-band0.pgm")),
            read_file(runs.plain_dir.file("registered-band0.pgm")));
}

// One thread and four give the same block and the same registered cube.
void expect_same_run_for_every_thread_count(const char* scale, const char* angle,
                                            const std::vector<std::string>& options) {
  std::string expected_out;
  std::string expected_cube;
  for (const char* threads : {"1", "4"}) {
    TempDir dir;
    make_sample_target(dir, scale, angle);
    std::vector<std::string> args = options;
    args.insert(args.end(), {"--refine", test_support::data_path("samson.mat"), "dristel_out.mat"});
    const CommandResult result = run_velkaro(dir, args, std::string("OMP_NUM_THREADS=") + threads + " ");
    ASSERT_EQ(result.status, 0) << result.err;
    RefinedBlock refined;
    ASSERT_TRUE(parse_refined(result.out, refined)) << result.out;
    EXPECT_FALSE(refined.fallback) << result.out;
    if (expected_out.empty()) {
      expected_out = result.out;
      expected_cube = registered_body(dir);
      continue;
    }
    EXPECT_EQ(result.out, expected_out) << threads;
    EXPECT_TRUE(registered_body(dir) == expected_cube) << threads;
  }
}

TEST(RefineCli, SameRunForEveryThreadCount) { expect_same_run_for_every_thread_count("0.8", "10", {}); }

// The trials past the three strongest, their screen included.
TEST(RefineCli, SameRunForEveryThreadCountPastTheStrongestTrials) {
  expect_same_run_for_every_thread_count("5", "12", {"--candidates", "200"});
}

}  // namespace
