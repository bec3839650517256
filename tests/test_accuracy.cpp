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
#include "readmat_libmatio.h"
#include "test_support.h"

namespace {

using test_support::CommandResult;
using test_support::run_command;
using test_support::shell_quote;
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
  int32_t* scene = importMATFile(test_support::data_path("samson.mat").c_str());
  const int64_t rows = V;
  const int64_t cols = H;
  const int32_t bands = (B + kBandStep - 1) / kBandStep;
  std::vector<int32_t> crop(static_cast<size_t>(kRows) * kCols * bands);
  for (int32_t b = 0; b < bands; ++b) {
    for (int32_t r = 0; r < kRows; ++r) {
      for (int32_t c = 0; c < kCols; ++c) {
        crop[(static_cast<size_t>(b) * kRows + r) * kCols + c] =
            scene[(b * kBandStep * rows + kFirstRow + r) * cols + kFirstCol + c];
      }
    }
  }
  std::free(scene);
  const std::string path = dir.file("crop.mat");
  exportMATFile(path.c_str(), crop.data(), kRows, kCols, bands);
  return path;
}

struct Recovered {
  double scale = 0;
  double angle = 0;
  int dy = 0;
  int dx = 0;
};

bool parse_result(const std::string& out, Recovered& result) {
  int peak = 0;
  return std::sscanf(out.c_str(), "Result:\n\tPeak: %d\n\tScal: %lf\n\tRot: %lf\n\tDY: %d\n\tDX: %d", &peak,
                     &result.scale, &result.angle, &result.dy, &result.dx) == 5;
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
    const CommandResult made = run_command(shell_quote(test_support::dristel_binary()) + " " + shell_quote(reference) +
                                               " " + tc.scale + " " + tc.angle,
                                           dir.path());
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    const CommandResult run =
        run_command(shell_quote(test_support::velkaro_binary()) + " " + shell_quote(reference) + " dristel_out.mat",
                    dir.path());
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    Recovered found;
    ASSERT_TRUE(parse_result(run.out, found)) << run.out;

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
