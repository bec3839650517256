// velkaro across band sets as a user runs it: targets of other band sets
// (--cross-sensor) and chosen bands (--ref-bands, --tgt-bands) recover the
// known transform, the registered cube keeps every band of the target, and
// lists or band counts that cannot be used are refused before any work.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mat_cube.h"
#include "refusal_support.h"
#include "result_block.h"
#include "test_support.h"

namespace {

using test_support::CommandResult;
using test_support::Cube;
using test_support::TempDir;

constexpr double kScale = 1.25;
constexpr double kAngle = 30.0;
// One step of the grid of the bundled scene's working side (a = 128).
constexpr double kAngleStep = 5.625;
const double kScaleStep = std::pow(63.5, 1.0 / 63.0);

// The bundled scene magnified and turned by dristel, read back.
const Cube& dristel_target() {
  static const Cube target = [] {
    TempDir dir;
    const CommandResult made = test_support::run_program(
        test_support::dristel_binary(), {test_support::data_path("samson.mat"), "1.25", "30"}, dir.path());
    EXPECT_EQ(made.status, 0) << made.err;
    return test_support::import_cube(dir.file("dristel_out.mat"));
  }();
  return target;
}

// A cube of `bands` bands, band b the truncated mean of `source`'s bands
// first(b) .. first(b) + width - 1.
Cube band_means(const Cube& source, int32_t bands, const std::function<int32_t(int32_t)>& first, int32_t width) {
  Cube cube{source.rows, source.cols, bands, std::vector<int32_t>(static_cast<size_t>(source.rows) * source.cols * bands)};
  for (int32_t b = 0; b < bands; ++b) {
    for (int32_t r = 0; r < source.rows; ++r) {
      for (int32_t c = 0; c < source.cols; ++c) {
        int64_t sum = 0;
        for (int32_t k = 0; k < width; ++k) sum += source.at(r, c, first(b) + k);
        cube.at(r, c, b) = static_cast<int32_t>(sum / width);
      }
    }
  }
  return cube;
}

// The band sets of another sensor, made from the 156-band target.
Cube contiguous_bands(const Cube& t) { return band_means(t, 60, [](int32_t b) { return 40 + b; }, 1); }
Cube broad_bands_12(const Cube& t) { return band_means(t, 12, [](int32_t b) { return 13 * b; }, 13); }
Cube broad_bands_4(const Cube& t) { return band_means(t, 4, [](int32_t b) { return 39 * b; }, 39); }
// Near 450, 550 and 650 nm (about 3.1 nm a band from 401 nm), 11 bands each.
Cube colour_bands(const Cube& t) { return band_means(t, 3, [](int32_t b) { return 11 + 32 * b; }, 11); }
Cube last_third(const Cube& t) { return band_means(t, 52, [](int32_t b) { return 104 + b; }, 1); }
Cube one_band(const Cube& t) { return band_means(t, 1, [](int32_t) { return 100; }, 1); }
Cube whole_target(const Cube& t) { return t; }

struct BandSetCase {
  const char* name;
  Cube (*target)(const Cube&);
  std::vector<std::string> options;
};

CommandResult run_velkaro(const TempDir& dir, std::vector<std::string> args) {
  return test_support::run_program(test_support::velkaro_binary(), args, dir.path());
}

std::vector<std::string> with_pair(std::vector<std::string> options) {
  options.push_back(test_support::data_path("samson.mat"));
  options.push_back("target.mat");
  return options;
}

class BandSetTest : public ::testing::TestWithParam<BandSetCase> {};

TEST_P(BandSetTest, RecoversTheTransformAndKeepsEveryTargetBand) {
  const BandSetCase& c = GetParam();
  TempDir dir;
  const Cube target = c.target(dristel_target());
  test_support::export_cube(target, dir.file("target.mat"));
  const CommandResult run = run_velkaro(dir, with_pair(c.options));
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  test_support::ResultBlock result;
  ASSERT_TRUE(test_support::parse_result(run.out, result)) << run.out;
  EXPECT_LE(std::fabs(std::log(result.scale / kScale)), std::log(kScaleStep)) << run.out;
  EXPECT_LE(std::fabs(result.angle - kAngle), kAngleStep) << run.out;
  const Cube registered = test_support::import_cube(dir.file("registered.mat"));
  EXPECT_EQ(registered.bands, target.bands);
  EXPECT_EQ(registered.rows, std::max(target.rows, 95));
  EXPECT_EQ(registered.cols, std::max(target.cols, 95));
}

INSTANTIATE_TEST_SUITE_P(
    Sets, BandSetTest,
    ::testing::Values(BandSetCase{"Whole", whole_target, {"--cross-sensor"}},
                      BandSetCase{"Contiguous60", contiguous_bands, {"--cross-sensor"}},
                      BandSetCase{"Broad12", broad_bands_12, {"--cross-sensor"}},
                      BandSetCase{"Broad4", broad_bands_4, {"--cross-sensor"}},
                      BandSetCase{"Colour3", colour_bands, {"--cross-sensor"}},
                      BandSetCase{"LastThird", last_third, {"--cross-sensor"}},
                      BandSetCase{"OneBand", one_band, {"--cross-sensor"}},
                      BandSetCase{"Broad4Refined", broad_bands_4, {"--cross-sensor", "--refine"}},
                      // The reference's bands that the target's sensor shares, without
                      // --cross-sensor: both enter with 60 bands.
                      BandSetCase{"SharedRange", contiguous_bands, {"--ref-bands", "41-100"}},
                      BandSetCase{"SharedRangeCross", last_third, {"--cross-sensor", "--ref-bands", "105-156"}},
                      BandSetCase{"BothSelected", whole_target, {"--ref-bands", "1-30,90-119", "--tgt-bands", "1-60"}},
                      BandSetCase{"FewTargetBands", whole_target, {"--cross-sensor", "--tgt-bands", "1,50,100"}}),
    [](const ::testing::TestParamInfo<BandSetCase>& info) { return std::string(info.param.name); });

TEST(CrossSensorCli, RefinedAcrossBandSetsStaysSubPixel) {
  TempDir dir;
  test_support::export_cube(colour_bands(dristel_target()), dir.file("target.mat"));
  const CommandResult run = run_velkaro(dir, with_pair({"--cross-sensor", "--refine"}));
  ASSERT_EQ(run.status, 0) << run.err;
  double scale = 0, angle = 0, dy = 0, dx = 0;
  const size_t block = run.out.find("Refined:");
  ASSERT_NE(block, std::string::npos) << run.out;
  ASSERT_EQ(std::sscanf(run.out.c_str() + block, "Refined:\n\tScal: %lf\n\tRot: %lf\n\tDY: %lf\n\tDX: %lf", &scale,
                        &angle, &dy, &dx),
            4)
      << run.out;
  EXPECT_EQ(run.out.find("Fallback"), std::string::npos) << run.out;
  EXPECT_NEAR(scale, kScale, 0.01) << run.out;
  EXPECT_NEAR(angle, kAngle, 0.2) << run.out;
  EXPECT_NEAR(dy, 0.0, 0.3) << run.out;
  EXPECT_NEAR(dx, 0.0, 0.3) << run.out;
}

// A known transform far from 1x, where the correlation of first components
// that describe different spectra peaks higher for a wrong trial (of a scale
// of 1.5-3.3): the Result block is the trial that lets the reference's
// spectrum predict the target. The record of the run is the printed answer,
// and applied again it writes the run's registered cube: the cube is that
// trial's, as the default assembly writes it.
struct FarCase {
  const char* name;
  const char* scale;
  const char* angle;
  Cube (*target)(const Cube&);
  bool refine;
};

class FarFromOneTest : public ::testing::TestWithParam<FarCase> {};

TEST_P(FarFromOneTest, TheResultIsTheTrialThatTheSpectrumPredicts) {
  const FarCase& c = GetParam();
  TempDir dir;
  const CommandResult made = test_support::run_program(
      test_support::dristel_binary(), {test_support::data_path("samson.mat"), c.scale, c.angle}, dir.path());
  ASSERT_EQ(made.status, 0) << made.err;
  test_support::export_cube(c.target(test_support::import_cube(dir.file("dristel_out.mat"))),
                            dir.file("target.mat"));
  std::vector<std::string> options = {"--cross-sensor", "--json", "run.json"};
  if (c.refine) options.push_back("--refine");
  const CommandResult run = run_velkaro(dir, with_pair(options));
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  test_support::ResultBlock result;
  ASSERT_TRUE(test_support::parse_result(run.out, result)) << run.out;
  EXPECT_LE(std::fabs(std::log(result.scale / std::stod(c.scale))), std::log(kScaleStep)) << run.out;
  EXPECT_LE(std::fabs(std::remainder(result.angle - std::stod(c.angle), 360.0)), kAngleStep) << run.out;
  TempDir applied_dir;
  const CommandResult applied =
      run_velkaro(applied_dir, {"--apply", dir.file("run.json"), test_support::data_path("samson.mat"),
                                dir.file("target.mat")});
  ASSERT_EQ(applied.status, 0) << applied.err;
  EXPECT_EQ(applied.out, run.out);
  EXPECT_NE(test_support::read_file(dir.file("run.json")).find("\"candidates\": 200"), std::string::npos);
  EXPECT_EQ(test_support::read_file(applied_dir.file("registered.mat")).substr(128),
            test_support::read_file(dir.file("registered.mat")).substr(128));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FarFromOneTest,
    ::testing::Values(FarCase{"Contiguous60At06", "0.6", "30", contiguous_bands, false},
                      FarCase{"Contiguous60At08", "0.8", "137", contiguous_bands, false},
                      FarCase{"Colour3At06", "0.6", "90", colour_bands, false},
                      FarCase{"Colour3At08Refined", "0.8", "30", colour_bands, true}),
    [](const ::testing::TestParamInfo<FarCase>& info) { return std::string(info.param.name); });

// Equal band counts: the search reads eight components however many the
// hand-off files keep, and the refinement compares the band means, so
// --cross-sensor changes neither the answer nor the registered cube.
class EqualBandCountsTest : public ::testing::TestWithParam<bool> {};

TEST_P(EqualBandCountsTest, RegisterAsWithoutTheOption) {
  TempDir plain;
  TempDir cross;
  for (const TempDir* dir : {&plain, &cross}) test_support::export_cube(dristel_target(), dir->file("target.mat"));
  std::vector<std::string> options;
  if (GetParam()) options.push_back("--refine");
  const CommandResult without = run_velkaro(plain, with_pair(options));
  options.push_back("--cross-sensor");
  const CommandResult with = run_velkaro(cross, with_pair(options));
  ASSERT_EQ(without.status, 0) << without.err;
  ASSERT_EQ(with.status, 0) << with.err;
  EXPECT_EQ(with.out, without.out);
  EXPECT_EQ(test_support::read_file(cross.file("registered.mat")).substr(128),
            test_support::read_file(plain.file("registered.mat")).substr(128));
}

INSTANTIATE_TEST_SUITE_P(Refine, EqualBandCountsTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Refined" : "Grid"; });

struct RefusalCase {
  const char* name;
  Cube (*target)(const Cube&);
  std::vector<std::string> options;
  int status;
  std::string err;  // the whole of standard error, or its first line when it goes on with the usage
  bool usage;
};

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, EndsWithItsMessageBeforeAnyOutput) {
  const RefusalCase& c = GetParam();
  TempDir dir;
  test_support::export_cube(c.target(dristel_target()), dir.file("target.mat"));
  const CommandResult run = run_velkaro(dir, with_pair(c.options));
  EXPECT_EQ(run.status, c.status) << run.err;
  EXPECT_EQ(run.out, "");
  test_support::expect_refusal_message(run.err, c.err, c.usage);
  EXPECT_EQ(test_support::directory_entries(dir.path()), std::vector<std::string>{"target.mat"});
}

const char kListForm[] = " needs band numbers from 1, such as 1-60,75,90-120, not ";

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusalTest,
    ::testing::Values(
        // Without the option, different band counts end as they always have.
        RefusalCase{"OtherBandCount", broad_bands_4, {}, 255, "no coincide B=156,4\n", false},
        RefusalCase{"BandBeyondTarget", whole_target, {"--tgt-bands", "1-157"}, 1,
                    "velkaro: --tgt-bands names band 157, but the target has 156 bands\n", false},
        RefusalCase{"BandBeyondOneBand", one_band, {"--cross-sensor", "--tgt-bands", "1,2"}, 1,
                    "velkaro: --tgt-bands names band 2, but the target has 1 band\n", false},
        RefusalCase{"BandBeyondReference", broad_bands_4, {"--cross-sensor", "--ref-bands", "150-200"}, 1,
                    "velkaro: --ref-bands names band 200, but the reference has 156 bands\n", false},
        RefusalCase{"SelectionsDiffer", whole_target, {"--ref-bands", "1-60"}, 1,
                    "velkaro: the reference enters the reduction with 60 bands and the target with 156: without "
                    "--cross-sensor both need as many\n",
                    false},
        RefusalCase{"EmptyList", whole_target, {"--ref-bands", ""}, 1,
                    std::string("velkaro: --ref-bands") + kListForm + "an empty list\n", true},
        RefusalCase{"MalformedList", whole_target, {"--cross-sensor", "--tgt-bands", "1-60;75"}, 1,
                    std::string("velkaro: --tgt-bands") + kListForm + "'1-60;75'\n", true}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

}  // namespace
