// velkaro's options as a user gives them: the help, refused options, and the
// candidate count on the bundled scene.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "mat_cube.h"
#include "result_block.h"
#include "test_support.h"

namespace {

using test_support::CommandResult;
using test_support::directory_entries;
using test_support::read_file;
using test_support::ResultBlock;
using test_support::TempDir;

const char* const kHelpStart = "Use: ./velkaro [options] <reference> <target>\n";

CommandResult run_velkaro(const std::string& dir, const std::vector<std::string>& args) {
  return test_support::run_program(test_support::velkaro_binary(), args, dir);
}

// dristel's target of the bundled scene by `scale` and `angle`, made in `dir`.
void make_sample_target(const TempDir& dir, const char* scale, const char* angle) {
  const CommandResult made =
      test_support::run_program(test_support::dristel_binary(), {test_support::data_path("samson.mat"), scale, angle},
                                dir.path());
  ASSERT_EQ(made.status, 0) << made.out << made.err;
}

// What a run leaves in its directory, the registered cube without the header
// text that holds its time of writing.
std::string run_outputs(const TempDir& dir) {
  std::string outputs;
  for (const char* name : {"reference-band0.pgm", "target-band0.pgm", "registered-band0.pgm"}) {
    outputs += read_file(dir.file(name));
  }
  const std::string registered = read_file(dir.file("registered.mat"));
  return outputs + (registered.size() > 128 ? registered.substr(128) : "missing registered.mat");
}

TEST(VelkaroOptions, HelpListsEveryOptionOnStandardOutput) {
  TempDir dir;
  const CommandResult result = run_velkaro(dir.path(), {"--help"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out.rfind(kHelpStart, 0), 0u) << result.out;
  for (const char* option : {"--candidates N", "--refine", "--help"}) {
    EXPECT_NE(result.out.find(option), std::string::npos) << option;
  }
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(directory_entries(dir.path()).empty());
}

TEST(VelkaroOptions, RefusedOptionsTellOneLineOnStandardErrorAndWriteNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  const Case cases[] = {
      {{"--frob", "a.mat", "b.mat"}, "velkaro: unknown option '--frob'"},
      {{"--candidates", "x", "a.mat", "b.mat"},
       "velkaro: --candidates needs a whole number from 1 to 2147483647, not 'x'"},
      {{"--candidates"}, "velkaro: --candidates needs a value"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const CommandResult result = run_velkaro(dir.path(), c.args);
    EXPECT_EQ(result.status, 1) << c.first_line;
    EXPECT_EQ(result.out, "") << c.first_line;
    const std::string first_line = c.first_line + "\n";
    EXPECT_EQ(result.err.substr(0, first_line.size()), first_line);
    EXPECT_EQ(result.err.substr(first_line.size(), std::string(kHelpStart).size()), kHelpStart) << result.err;
    EXPECT_TRUE(directory_entries(dir.path()).empty()) << c.first_line;
  }
}

// The default's winner is the strongest entry: a count of one or of fifty
// gives the same run, byte for byte.
TEST(VelkaroOptions, CountsThatHoldTheWinnerGiveTheDefaultRun) {
  TempDir by_default;
  make_sample_target(by_default, "1.25", "30");
  const CommandResult expected =
      run_velkaro(by_default.path(), {test_support::data_path("samson.mat"), "dristel_out.mat"});
  ASSERT_EQ(expected.status, 0) << expected.err;
  ResultBlock parsed;
  ASSERT_TRUE(test_support::parse_result(expected.out, parsed)) << expected.out;
  ASSERT_EQ(parsed.peak, 0) << expected.out;
  for (const char* count : {"1", "50"}) {
    TempDir dir;
    make_sample_target(dir, "1.25", "30");
    const CommandResult result =
        run_velkaro(dir.path(), {"--candidates", count, test_support::data_path("samson.mat"), "dristel_out.mat"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, expected.out) << count;
    EXPECT_EQ(result.err, expected.err) << count;
    EXPECT_EQ(run_outputs(dir), run_outputs(by_default)) << count;
  }
}

// At 3.8x the true entry ranks beyond the fifty of the default, which answers
// wrongly; two hundred candidates find it within one grid step (a = 128).
TEST(VelkaroOptions, MoreCandidatesRecoverALargeMagnification) {
  const double ratio = std::pow(127 / 2.0, 1.0 / 63);
  const double step = 360.0 / 64;
  auto within_one_step = [&](const ResultBlock& block) {
    return std::fabs(std::log(block.scale / 3.8)) <= std::log(ratio) * 1.001 &&
           std::fabs(std::remainder(block.angle - 30.0, 360.0)) <= step + 0.0005;
  };
  TempDir dir;
  make_sample_target(dir, "3.8", "30");
  const std::string reference = test_support::data_path("samson.mat");
  const CommandResult by_default = run_velkaro(dir.path(), {reference, "dristel_out.mat"});
  ASSERT_EQ(by_default.status, 0) << by_default.err;
  ResultBlock parsed;
  ASSERT_TRUE(test_support::parse_result(by_default.out, parsed)) << by_default.out;
  EXPECT_FALSE(within_one_step(parsed)) << by_default.out;
  const CommandResult wider = run_velkaro(dir.path(), {"--candidates", "200", reference, "dristel_out.mat"});
  ASSERT_EQ(wider.status, 0) << wider.err;
  ASSERT_TRUE(test_support::parse_result(wider.out, parsed)) << wider.out;
  EXPECT_TRUE(within_one_step(parsed)) << wider.out;
  EXPECT_GE(parsed.peak, 50) << wider.out;
}

// A 6 x 5 crop has a working side of 8: a surface of sixteen entries, all of
// which may be asked for; a seventeenth is refused once the side is known.
TEST(VelkaroOptions, ACountBeyondTheSurfaceIsRefused) {
  TempDir dir;
  test_support::export_cube(test_support::scene_crop(30, 30, 6, 5, 9), dir.file("scene.mat"));
  const CommandResult all = run_velkaro(dir.path(), {"--candidates", "16", "scene.mat", "scene.mat"});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.out, "Result:\n\tPeak:  0\n\tScal: 1.000\n\tRot:   0.000\n\tDY:  0\n\tDX:  0\n");

  TempDir refused;
  test_support::export_cube(test_support::scene_crop(30, 30, 6, 5, 9), refused.file("scene.mat"));
  const CommandResult result = run_velkaro(refused.path(), {"--candidates", "17", "scene.mat", "scene.mat"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "velkaro: --candidates 17 is more than the 16 entries of the sum surface of these images (working side "
            "8)\n");
  EXPECT_EQ(directory_entries(refused.path()), std::vector<std::string>{"scene.mat"});
}

// After "--" a path may begin with '-'.
TEST(VelkaroOptions, PathsBeginningWithADashFollowTheEndOfOptions) {
  TempDir dir;
  test_support::export_cube(test_support::scene_crop(10, 5, 48, 40, 12), dir.file("-scene.mat"));
  const CommandResult result = run_velkaro(dir.path(), {"--", "-scene.mat", "-scene.mat"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "Result:\n\tPeak:  0\n\tScal: 1.000\n\tRot:   0.000\n\tDY:  0\n\tDX:  0\n");
  const CommandResult without = run_velkaro(dir.path(), {"-scene.mat", "-scene.mat"});
  EXPECT_EQ(without.status, 1);
  EXPECT_EQ(without.err.rfind("velkaro: unknown option '-s'\n", 0), 0u) << without.err;
}

}  // namespace
