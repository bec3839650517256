// velkaro --search-side as a user runs it: its refusals, a bound at or above
// the working side that changes nothing, and the bounded search against the
// full one on pairs where both run.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "result_block.h"
#include "test_support.h"

namespace {

using test_support::CommandResult;
using test_support::directory_entries;
using test_support::read_file;
using test_support::ResultBlock;
using test_support::TempDir;

const char* const kHelpStart = "Use: ./velkaro [options] <reference> <target>\n";
constexpr double kPi = 3.141592653589793;

CommandResult run_velkaro(const TempDir& dir, const std::vector<std::string>& args) {
  return test_support::run_program(test_support::velkaro_binary(), args, dir.path());
}

// dristel's target of the bundled scene (95 x 95 pixels: working side 128),
// as target.mat in `dir`.
void make_target(const TempDir& dir, const std::string& scale, const std::string& angle) {
  const CommandResult made = test_support::run_program(
      test_support::dristel_binary(), {test_support::data_path("samson.mat"), scale, angle}, dir.path());
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  ASSERT_EQ(std::rename(dir.file("dristel_out.mat").c_str(), dir.file("target.mat").c_str()), 0);
}

// A run on the bundled scene and its target in `dir`, `options` first.
CommandResult run_pair(const TempDir& dir, std::vector<std::string> options) {
  options.insert(options.end(), {"--workdir", dir.path(), test_support::data_path("samson.mat"), "target.mat"});
  return run_velkaro(dir, options);
}

struct RefinedValues {
  double scale = 0, angle = 0, dy = 0, dx = 0;
};

bool parse_refined(const std::string& out, RefinedValues& values) {
  static const std::regex form("Refined:\n\tScal: +(\\S+)\n\tRot: +(\\S+)\n\tDY: +(\\S+)\n\tDX: +(\\S+)\n");
  std::smatch match;
  if (!std::regex_search(out, match, form)) return false;
  values = {std::stod(match[1]), std::stod(match[2]), std::stod(match[3]), std::stod(match[4])};
  return true;
}

// Angles in degrees, the difference the short way round.
double angle_apart(double a, double b) {
  const double d = std::fmod(std::fabs(a - b), 360.0);
  return std::min(d, 360.0 - d);
}

TEST(SearchSideCli, ValuesThatAreNotAPowerOfTwoOfAtLeast64AreRefused) {
  for (const char* value : {"x", "100", "32", "0", "-64", "", "64.0", "2048x", "4294967296"}) {
    SCOPED_TRACE(value);
    TempDir dir;
    const CommandResult result = run_velkaro(dir, {"--search-side", value, "a.mat", "b.mat"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    const std::string first_line = std::string("velkaro: --search-side needs a power of two of at least 64, such as "
                                               "1024 or 2048, not '") + value + "'\n";
    EXPECT_EQ(result.err.substr(0, first_line.size()), first_line) << result.err;
    EXPECT_EQ(result.err.substr(first_line.size(), std::string(kHelpStart).size()), kHelpStart) << result.err;
    EXPECT_TRUE(directory_entries(dir.path()).empty());
  }
  TempDir dir;
  const CommandResult missing = run_velkaro(dir, {"--search-side"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err.rfind("velkaro: --search-side needs a value\n", 0), 0u) << missing.err;
}

// The bundled scene's working side is 128: a bound of 128 or more leaves
// the run as it is without the option, every output byte for byte (an ENVI
// output, which holds no time of writing).
TEST(SearchSideCli, ABoundAtOrAboveTheWorkingSideChangesNothing) {
  TempDir plain;
  make_target(plain, "1.25", "30");
  const CommandResult expected = run_pair(plain, {"--refine", "--output", "registered.img"});
  ASSERT_EQ(expected.status, 0) << expected.err;
  for (const char* side : {"128", "4096"}) {
    SCOPED_TRACE(side);
    TempDir dir;
    make_target(dir, "1.25", "30");
    const CommandResult result = run_pair(dir, {"--search-side", side, "--refine", "--output", "registered.img"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, expected.out);
    EXPECT_EQ(result.err, expected.err);
    for (const char* name : {"registered.img", "registered.hdr", "registered-band0.pgm", "target-band0.pgm"}) {
      EXPECT_EQ(read_file(dir.file(name)), read_file(plain.file(name))) << name;
    }
  }
}

// On a working side of 128 bounded to 64 (images averaged down by 2): the
// grid answer within a grid step of the 64 side (angle 360/32 degrees, scale
// a factor (63/2)^(1/31), shift 2 pixels, as the full side's own step may
// fall the other way), and the refined answers within 0.01 pixel of each
// other over the image.
TEST(SearchSideCli, TheBoundedSearchFindsTheFullSearchsAnswer) {
  const double angle_step = 360.0 / 32;
  const double scale_step = std::log(63.0 / 2) / 31;
  struct Pair {
    const char* scale;
    const char* angle;
  };
  for (const Pair& pair : {Pair{"1.25", "30"}, Pair{"0.8", "10"}, Pair{"1.1", "200"}}) {
    SCOPED_TRACE(std::string(pair.scale) + " " + pair.angle);
    TempDir full_dir;
    TempDir bounded_dir;
    make_target(full_dir, pair.scale, pair.angle);
    make_target(bounded_dir, pair.scale, pair.angle);
    const CommandResult full = run_pair(full_dir, {"--refine"});
    const CommandResult bounded = run_pair(bounded_dir, {"--search-side", "64", "--refine"});
    ASSERT_EQ(full.status, 0) << full.err;
    ASSERT_EQ(bounded.status, 0) << bounded.err;
    EXPECT_EQ(bounded.err, "");
    ResultBlock full_grid;
    ResultBlock bounded_grid;
    ASSERT_TRUE(test_support::parse_result(full.out, full_grid)) << full.out;
    ASSERT_TRUE(test_support::parse_result(bounded.out, bounded_grid)) << bounded.out;
    EXPECT_LE(angle_apart(bounded_grid.angle, full_grid.angle), angle_step) << bounded.out << full.out;
    EXPECT_LE(std::fabs(std::log(bounded_grid.scale / full_grid.scale)), scale_step) << bounded.out << full.out;
    EXPECT_LE(std::abs(bounded_grid.dy - full_grid.dy), 2) << bounded.out << full.out;
    EXPECT_LE(std::abs(bounded_grid.dx - full_grid.dx), 2) << bounded.out << full.out;
    RefinedValues a;
    RefinedValues b;
    ASSERT_TRUE(parse_refined(full.out, a)) << full.out;
    ASSERT_TRUE(parse_refined(bounded.out, b)) << bounded.out;
    // How far the two maps can send a pixel apart: the scale and the turn
    // move one at the half diagonal most, the shifts every pixel alike.
    const double radius = std::hypot(95.0, 95.0) / 2;
    const double apart = std::fabs(a.scale - b.scale) * radius +
                         angle_apart(a.angle, b.angle) * kPi / 180 * radius * a.scale +
                         std::hypot(a.dy - b.dy, a.dx - b.dx);
    EXPECT_LT(apart, 0.01) << bounded.out << full.out;
    // The registered cube is the refined answer's in both.
    EXPECT_TRUE(test_support::file_exists(bounded_dir.file("registered.mat")));
  }
}

}  // namespace
