// The scale and rotation that velkaro recovers from targets that dristel
// makes with a known scale and angle, on a small crop of the bundled scene.
// The full grid over both sample cubes is scripts/accuracy.py.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cube.h"
#include "mat_cube.h"
#include "result_block.h"
#include "test_support.h"

namespace {

using test_support::CommandResult;
using test_support::ResultBlock;
using test_support::run_program;
using test_support::TempDir;

// Rows 12 to 71, columns 20 to 71 and every eighth band of data/samson.mat:
// 60 x 52 pixels, 20 bands, so that the working images are 64 on a side.
constexpr int32_t kFirstRow = 12;
constexpr int32_t kRows = 60;
constexpr int32_t kFirstCol = 20;
constexpr int32_t kCols = 52;
constexpr int32_t kBandStep = 8;
constexpr int kSide = 64;

// One step of the search grid: the ratio between neighbouring radii of the
// log-polar map, and its angle step.
const double kScaleRatio = std::pow((kSide - 1) / 2.0, 1.0 / (kSide / 2 - 1));
constexpr double kAngleStep = 360.0 / (kSide / 2);
// Scal and Rot are printed with three decimals.
constexpr double kPrintSlack = 0.0005;
// dristel turns about the centre and velkaro pastes the target centred: what
// remains is a pixel or two of rounding.
constexpr int kLargestShift = 4;

std::string make_crop(const TempDir& dir) {
  const int32_t bands = (test_support::sample_scene().bands + kBandStep - 1) / kBandStep;
  const std::string path = dir.file("crop.mat");
  test_support::export_cube(test_support::scene_crop(kFirstRow, kFirstCol, kRows, kCols, bands, kBandStep), path);
  return path;
}

double angle_error(double recovered, double truth) {
  return std::fmod(std::fmod(recovered - truth, 360.0) + 540.0, 360.0) - 180.0;
}

TEST(Accuracy, RecoversScaleAndAngleWithinOneGridStep) {
  TempDir dir;
  const std::string reference = make_crop(dir);
  // A shrinking, a magnification with a small turn, the half turn that only
  // the verification tells from no turn, and a large angle.
  const struct {
    const char* scale;
    const char* angle;
  } cases[] = {{"0.6", "90"}, {"1.25", "12"}, {"1.6", "180"}, {"2", "251"}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::string("scale ") + tc.scale + ", angle " + tc.angle);
    const CommandResult made = run_program(test_support::dristel_binary(), {reference, tc.scale, tc.angle}, dir.path());
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    const CommandResult run = run_program(test_support::velkaro_binary(), {reference, "dristel_out.mat"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    ResultBlock found;
    ASSERT_TRUE(test_support::parse_result(run.out, found)) << run.out;

    const double scale = std::atof(tc.scale);
    EXPECT_LE(std::fabs(std::log(found.scale / scale)), std::log(kScaleRatio) + kPrintSlack / found.scale)
        << "Scal " << found.scale;
    EXPECT_LE(std::fabs(angle_error(found.angle, std::atof(tc.angle))), kAngleStep + kPrintSlack)
        << "Rot " << found.angle;
    EXPECT_LE(std::abs(found.dy), kLargestShift);
    EXPECT_LE(std::abs(found.dx), kLargestShift);

    // The registered cube lies in the reference's frame.
    std::free(importMATFile(dir.file("registered.mat").c_str()));
    EXPECT_EQ(V, kRows);
    EXPECT_EQ(H, kCols);
    EXPECT_EQ(B, (156 + kBandStep - 1) / kBandStep);
  }
}

}  // namespace
