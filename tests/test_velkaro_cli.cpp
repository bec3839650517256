// velkaro as a user runs it: the command line, the result block, the files
// left behind, failure orders, and runs that share the machine.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "mat_cube.h"
#include "param_names.h"
#include "result_block.h"
#include "test_support.h"

namespace {

using test_support::CommandResult;
using test_support::Cube;
using test_support::file_exists;
using test_support::import_cube;
using test_support::parse_result;
using test_support::read_file;
using test_support::ResultBlock;
using test_support::run_command;
using test_support::shell_quote;
using test_support::TempDir;

// Compared against the whole of standard output, so the wording, the line break and the closing
// newline are all part of what is fixed here.
const char* const kUsage = "Something is wrong.\nUse: ./velkaro <reference_image.mat> <target_image.mat>\n";

// A window of the sample scene: rows from r0, columns from c0, the first bands.
Cube crop(int32_t r0, int32_t c0, int32_t rows, int32_t cols, int32_t bands) {
  return test_support::scene_crop(r0, c0, rows, cols, bands);
}

void save(const Cube& cube, const std::string& path) { test_support::export_cube(cube, path); }

// Runs the two-argument form with dir passed along. The callers give relative file names and
// afterwards look for registered.mat in that same directory.
CommandResult run_velkaro(const std::string& dir, const std::string& reference, const std::string& target) {
  return test_support::run_program(test_support::velkaro_binary(), {reference, target}, dir);
}

// Builds the exact text of a successful run. Scale and angle are passed as ready text because
// their padding counts in a byte-for-byte comparison: the angle 0 has to come in as "  0.000". The
// integers are padded here, so a dy of 0 prints as two characters, a space and the digit.
std::string result_block(int peak, const char* scale, const char* angle, int dy, int dx) {
  char text[200];
  std::snprintf(text, sizeof text, "Result:\n\tPeak: %2d\n\tScal: %s\n\tRot: %s\n\tDY: %2d\n\tDX: %2d\n", peak, scale,
                angle, dy, dx);
  return text;
}

TEST(VelkaroCommandLine, TooFewArgumentsPrintUsageAndWriteNothing) {
  // The first case passes no argument and the second passes one. The leading space in the second
  // is needed because the text is appended straight to the quoted program path.
  for (const std::string args : {"", " only-one.mat"}) {
    TempDir dir;
    const auto result = run_command(shell_quote(test_support::velkaro_binary()) + args, dir.path());
    EXPECT_EQ(result.status, 1) << args;
    EXPECT_EQ(result.out, kUsage);
    EXPECT_EQ(result.err, "");
    // ls -A also lists names that begin with a dot, so an empty listing means that not even a
    // hidden temporary file was left.
    EXPECT_EQ(run_command("ls -A", dir.path()).out, "");
  }
}

TEST(VelkaroRun, CubeAgainstItselfIsTheIdentityAndLeavesEveryOutput) {
  TempDir dir;
  const Cube cube = crop(10, 5, 48, 40, 12);
  save(cube, dir.file("scene.mat"));
  // Goes through the shell helper because four arguments are passed. The last two have to be
  // ignored: the result below must be the same as for the pair alone.
  const CommandResult result =
      run_command(shell_quote(test_support::velkaro_binary()) + " scene.mat scene.mat extra ignored", dir.path());
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, result_block(0, "1.000", "  0.000", 0, 0));
  EXPECT_EQ(result.err, "");
  for (const char* name : {"reference-band0.pgm", "target-band0.pgm", "registered-band0.pgm", "registered.mat"}) {
    EXPECT_TRUE(file_exists(dir.file(name))) << name;
  }
  // With no scaling, rotation or shift to undo, the registered preview has to equal the target
  // preview byte for byte.
  EXPECT_EQ(read_file(dir.file("registered-band0.pgm")), read_file(dir.file("target-band0.pgm")));
  // These names are fixed and lie outside the temporary directory, where other runs write them
  // too, so only their existence is checked and not their content.
  for (const char* name : {"/tmp/pca-1.raw", "/tmp/pca-2.raw", "/tmp/pca_banda000.pgm", "/tmp/pca_banda009.pgm"}) {
    EXPECT_TRUE(file_exists(name)) << name;
  }
  // Reading the cube back shows that the identity changes no sample: size and data must match the
  // input exactly, with no tolerance for resampling.
  const Cube registered = import_cube(dir.file("registered.mat"));
  EXPECT_EQ(registered.rows, cube.rows);
  EXPECT_EQ(registered.cols, cube.cols);
  EXPECT_EQ(registered.bands, cube.bands);
  EXPECT_EQ(registered.samples, cube.samples);
}

// The target's content lies `down` rows lower and `right` columns further
// right than the reference's.
struct MoveCase {
  int down;
  int right;
};

class VelkaroShift : public ::testing::TestWithParam<MoveCase> {};

TEST_P(VelkaroShift, ReportsTheMoveOfTheContent) {
  const MoveCase move = GetParam();
  TempDir dir;
  save(crop(20, 20, 48, 40, 12), dir.file("reference.mat"));
  // Starting the window earlier in the scene pushes the content later in the image. With down = 3
  // the target starts at scene row 17, so scene row 20, which is row 0 of the reference, becomes
  // row 3 of the target. The columns work the same way.
  save(crop(20 - move.down, 20 - move.right, 48, 40, 12), dir.file("target.mat"));
  const CommandResult result = run_velkaro(dir.path(), "reference.mat", "target.mat");
  ASSERT_EQ(result.status, 0) << result.err;
  ResultBlock parsed;
  ASSERT_TRUE(parse_result(result.out, parsed)) << result.out;
  // A pure shift must not disturb the other two values, so scale and angle are compared exactly
  // rather than within a grid step.
  EXPECT_EQ(parsed.scale, 1.0) << result.out;
  EXPECT_EQ(parsed.angle, 0.0) << result.out;
  EXPECT_EQ(parsed.dy, move.down) << result.out;
  EXPECT_EQ(parsed.dx, move.right) << result.out;
}

// The cases cover a positive move, its mirror image and a move along one axis only. A new case has
// to keep 20 - down and 20 - right inside the scene.
INSTANTIATE_TEST_SUITE_P(Moves, VelkaroShift, ::testing::Values(MoveCase{3, 2}, MoveCase{-3, -2}, MoveCase{0, 5}),
                         [](const ::testing::TestParamInfo<MoveCase>& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so a value such as -3 cannot be inserted with a plain
                           // conversion.
                           return "down_" + test_support::number_name(info.param.down) + "_right_" +
                                  test_support::number_name(info.param.right);
                         });

// A target made by the generator with a known scale and angle; the recovered
// values must lie within one step of the search grid.
struct KnownTransform {
  int32_t rows;
  int32_t cols;
  // Kept as text because it is pasted into the generator's command line; the test converts the
  // same text with atof for the comparison.
  const char* scale;
  int angle;
};

class VelkaroKnownTransform : public ::testing::TestWithParam<KnownTransform> {};

TEST_P(VelkaroKnownTransform, IsRecoveredToTheGridResolution) {
  const KnownTransform known = GetParam();
  TempDir dir;
  save(crop(0, 0, known.rows, known.cols, 16), dir.file("reference.mat"));
  // The generator runs in the same directory, and its dristel_out.mat becomes the target of the
  // next run. Its status is asserted first, so that a failed generation is not mistaken for a
  // failed registration.
  const CommandResult made = run_command(shell_quote(test_support::dristel_binary()) + " reference.mat " +
                                             known.scale + " " + std::to_string(known.angle),
                                         dir.path());
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  const CommandResult result = run_velkaro(dir.path(), "reference.mat", "dristel_out.mat");
  ASSERT_EQ(result.status, 0) << result.err;
  ResultBlock parsed;
  ASSERT_TRUE(parse_result(result.out, parsed)) << result.out;
  // The working side a, the radius ratio between map rows and the angle step.
  const int longer = known.rows > known.cols ? known.rows : known.cols;
  // The smallest power of two that is not below the longer side: 95 and 90 both give 128, while 64
  // stays 64.
  int a = 1;
  while (a < longer) a *= 2;
  // Radii from 1 to (a - 1) / 2 are spread geometrically over a / 2 rows, which makes a / 2 - 1
  // equal ratios. For a = 128 this is 63.5 to the power 1/63, about 1.068; for a = 64 it is about
  // 1.118.
  const double ratio = std::pow((a - 1) / 2.0, 1.0 / (a / 2 - 1));
  // A full turn is divided into a / 2 steps: 5.625 degrees for a = 128 and 11.25 degrees for a =
  // 64.
  const double step = 360.0 / (a / 2);
  const double scale = std::atof(known.scale);
  // The grid is geometric, so the error is measured between logarithms, where one row too high and
  // one row too low are equally far. For a scale of 1.25 and a = 128, roughly 1.170 to 1.335 is
  // accepted. The factor 1.001 absorbs rounding, including that of the printed value.
  EXPECT_LE(std::fabs(std::log(parsed.scale / scale)), std::log(ratio) * 1.001) << result.out;
  // remainder folds the difference into -180 to 180 degrees, so 359 against 1 counts as an error
  // of 2 and not 358.
  const double angle_error = std::fabs(std::remainder(parsed.angle - known.angle, 360.0));
  EXPECT_LE(angle_error, step * 1.001) << result.out;
}

INSTANTIATE_TEST_SUITE_P(Sizes, VelkaroKnownTransform,
                         ::testing::Values(KnownTransform{95, 95, "1.25", 30}, KnownTransform{90, 70, "0.8", 45},
                                           KnownTransform{64, 64, "1.5", 137}),
                         [](const ::testing::TestParamInfo<KnownTransform>& info) {
                           // The scale is left out of the name because its decimal point is not
                           // allowed there.
                           return std::to_string(info.param.rows) + "x" + std::to_string(info.param.cols) + "_angle_" +
                                  std::to_string(info.param.angle);
                         });

TEST(VelkaroRun, TinyImagesRunWithTheCandidatesThatExist) {
  TempDir dir;
  save(crop(30, 30, 6, 5, 9), dir.file("scene.mat"));  // a = 8: sixteen surface entries
  const CommandResult result = run_velkaro(dir.path(), "scene.mat", "scene.mat");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, result_block(0, "1.000", "  0.000", 0, 0));
}

TEST(VelkaroFailure, ImagesTooSmallForTheTransformsAreRefused) {
  TempDir dir;
  save(crop(30, 30, 2, 2, 4), dir.file("scene.mat"));
  const CommandResult result = run_velkaro(dir.path(), "scene.mat", "scene.mat");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("too small"), std::string::npos) << result.err;
  EXPECT_FALSE(file_exists(dir.file("registered.mat")));
}

TEST(VelkaroFailure, TargetLargerThanTheReferenceIsRefused) {
  TempDir dir;
  save(crop(0, 0, 40, 40, 8), dir.file("reference.mat"));
  // Only the width exceeds the reference, 44 columns against 40, so one larger side must be enough
  // for the refusal.
  save(crop(0, 0, 40, 44, 8), dir.file("target.mat"));
  const CommandResult result = run_velkaro(dir.path(), "reference.mat", "target.mat");
  EXPECT_EQ(result.status, 255);
  EXPECT_NE(result.err, "");
  EXPECT_FALSE(file_exists(dir.file("registered.mat")));
}

TEST(VelkaroFailure, NoCorrelatingTrialGivesNoResult) {
  TempDir dir;
  // The window gives even a constant cube some structure; an empty scene has none.
  Cube flat{32, 32, 3, std::vector<int32_t>(32 * 32 * 3, 0)};
  save(flat, dir.file("flat.mat"));
  const CommandResult result = run_velkaro(dir.path(), "flat.mat", "flat.mat");
  // Status 3 sets this outcome apart from the 1 and 255 that the other refusals in these tests
  // give.
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("no trial correlates"), std::string::npos) << result.err;
  // The input is the only name left, so a run without a result must not leave its previews behind
  // either.
  EXPECT_EQ(run_command("ls -A", dir.path()).out, "flat.mat\n");
}

using test_support::RunLock;

TEST(VelkaroFailure, UnreadableReferenceFailsAfterTheTargetIsReduced) {
  TempDir dir;
  save(crop(0, 0, 20, 24, 5), dir.file("target.mat"));
  // The semicolons let od run although velkaro fails, which also means that the status belongs to
  // od and is not checked. od prints the first 12 bytes of the raw file as three signed 32-bit
  // numbers, and echo keeps them off the message line.
  const CommandResult result = run_command(
      shell_quote(test_support::velkaro_binary()) + " missing.mat target.mat; echo; od -A n -t d4 -N 12 /tmp/pca-2.raw",
      dir.path());
  EXPECT_EQ(result.out.substr(0, result.out.find('\n') + 1), "Error opening MAT file. Maybe the format is wrong.\n");
  // The header of the reduced target: bands, width, height.
  EXPECT_NE(result.out.find("5          24          20"), std::string::npos) << result.out;
  EXPECT_FALSE(file_exists(dir.file("registered.mat")));
}

// A reference that is a sound version-5 file to the eye is read while the
// target is reduced; its refusal still comes after the target's reduction and
// its files, and a target that fails wins over it, as one after the other.
TEST(VelkaroFailure, AReferenceReadBesideTheTargetFailsInTurn) {
  TempDir dir;
  save(crop(0, 0, 20, 24, 5), dir.file("target.mat"));
  const std::string reference = shell_quote(test_support::fixture_path("rank4.mat"));
  // echo $? has to follow velkaro directly, because od would replace the status with its own.
  const CommandResult after = run_command(shell_quote(test_support::velkaro_binary()) + " " + reference +
                                               " target.mat; echo $?; od -A n -t d4 -N 12 /tmp/pca-2.raw",
                                           dir.path());
  // The 3 added to the position takes in the newline, the digit and the newline, so the message
  // must be the only output before status 1. If the mark is not found, the sum wraps round to 2
  // and the comparison fails on a two-character string.
  EXPECT_EQ(after.out.substr(0, after.out.find("\n1\n") + 3), "El número de dimensiones debe ser 2 o 3.\n1\n");
  EXPECT_NE(after.out.find("5          24          20"), std::string::npos) << after.out;

  // Both inputs are bad here, and only the target's message may appear.
  const CommandResult first = run_velkaro(dir.path(), test_support::fixture_path("rank4.mat"),
                                          test_support::fixture_path("no_variables.mat"));
  EXPECT_EQ(first.status, 1);
  EXPECT_EQ(first.out, "No se encuentran datos dentro del fichero indicado.\n");
  EXPECT_EQ(first.err, "");
  EXPECT_FALSE(file_exists(dir.file("registered.mat")));
}

TEST(VelkaroFailure, UnreadableTargetFailsAtOnceWithOneMessage) {
  TempDir dir;
  save(crop(0, 0, 20, 24, 5), dir.file("reference.mat"));
  const CommandResult result = run_velkaro(dir.path(), "reference.mat", "missing.mat");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "Error opening MAT file. Maybe the format is wrong.\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(run_command("ls -A", dir.path()).out, "reference.mat\n");
}

TEST(VelkaroSharing, PlantedLinksUnderTmpAreReplacedNotFollowed) {
  TempDir dir;
  save(crop(10, 10, 24, 24, 6), dir.file("scene.mat"));
  const std::string victim = dir.file("victim");
  test_support::write_file(victim, "keep me");
  const std::vector<std::string> names = {"/tmp/pca-1.raw", "/tmp/pca-2.raw", "/tmp/pca_banda000.pgm"};
  {
    // The lock covers only the planting. Its block ends before velkaro is started, and it is taken
    // again below for the inspection.
    RunLock lock;
    for (const std::string& name : names) {
      // symlink fails if the name already exists, so an earlier file is removed first. The result
      // of unlink is ignored because an absent name is just as good.
      unlink(name.c_str());
      ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0) << name;
    }
  }
  const CommandResult result = run_velkaro(dir.path(), "scene.mat", "scene.mat");
  ASSERT_EQ(result.status, 0) << result.err;
  // Opening one of the names for writing through its link would have changed this file.
  EXPECT_EQ(read_file(victim), "keep me");
  RunLock lock;
  for (const std::string& name : names) {
    struct stat info;
    // lstat looks at the name itself. stat would follow a link that was still there and report the
    // regular victim file, and the check would pass wrongly.
    ASSERT_EQ(lstat(name.c_str(), &info), 0) << name;
    EXPECT_TRUE(S_ISREG(info.st_mode)) << name;
  }
}

TEST(VelkaroSharing, ConcurrentRunsEachRegisterTheirOwnPair) {
  struct Job {
    TempDir dir;
    CommandResult alone;
    CommandResult together;
  };
  Job jobs[2];
  // The first pair differs by 3 rows and 2 columns, the second by -1 and -1. Sizes and band counts
  // differ as well, so a run that picked up the other's intermediate files would show it.
  save(crop(20, 20, 40, 36, 8), jobs[0].dir.file("reference.mat"));
  save(crop(17, 18, 40, 36, 8), jobs[0].dir.file("target.mat"));
  save(crop(5, 30, 32, 44, 10), jobs[1].dir.file("reference.mat"));
  save(crop(6, 31, 32, 44, 10), jobs[1].dir.file("target.mat"));
  std::string alone_cubes[2];
  for (int i = 0; i < 2; ++i) {
    jobs[i].alone = run_velkaro(jobs[i].dir.path(), "reference.mat", "target.mat");
    ASSERT_EQ(jobs[i].alone.status, 0) << jobs[i].alone.err;
    alone_cubes[i] = read_file(jobs[i].dir.file("registered.mat"));
    // The cube is already held in memory. Removing the file ensures that the one read later comes
    // from the concurrent run.
    unlink(jobs[i].dir.file("registered.mat").c_str());
  }
  // Each thread writes only its own element of jobs, and the results are read after both joins, so
  // no lock is needed here.
  std::thread first([&] { jobs[0].together = run_velkaro(jobs[0].dir.path(), "reference.mat", "target.mat"); });
  std::thread second([&] { jobs[1].together = run_velkaro(jobs[1].dir.path(), "reference.mat", "target.mat"); });
  first.join();
  second.join();
  // If both pairs gave the same text, a mix-up between them could not be seen in the comparison of
  // the result blocks.
  EXPECT_NE(jobs[0].alone.out, jobs[1].alone.out);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(jobs[i].together.status, 0) << jobs[i].together.err;
    EXPECT_EQ(jobs[i].together.out, jobs[i].alone.out);
    // The MAT header carries a creation time; compare the data after it.
    const std::string together = read_file(jobs[i].dir.file("registered.mat"));
    ASSERT_EQ(together.size(), alone_cubes[i].size());
    // 128 bytes is the length of a version 5 MAT header, so the comparison starts at the first
    // data element.
    EXPECT_EQ(together.substr(128), alone_cubes[i].substr(128));
  }
}

}  // namespace
