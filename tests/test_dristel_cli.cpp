// dristel as a user runs it: arguments, the written target, refusals.
#include <gtest/gtest.h>
#include <matio.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using test_support::CommandResult;
using test_support::TempDir;

const char kUsage[] = "Something is wrong.\nUse: ./dristel <image.mat> <scale> <angle>\n";
const char kOutput[] = "dristel_out.mat";

// A MAT variable as read back: dimensions and column-major doubles.
struct MatCube {
  std::string name;
  std::vector<size_t> dims;
  std::vector<double> data;
  double at(size_t r, size_t c, size_t b = 0) const { return data[r + c * dims[0] + b * dims[0] * dims[1]]; }
};

// Writes one double variable of the given dimensions (rank 2 or 3), its
// element at (r, c, b) given by `value`.
template <typename F>
void write_mat(const std::string& path, std::vector<size_t> dims, F value) {
  const size_t bands = dims.size() == 3 ? dims[2] : 1;
  std::vector<double> data(dims[0] * dims[1] * bands);
  for (size_t b = 0; b < bands; ++b)
    for (size_t c = 0; c < dims[1]; ++c)
      for (size_t r = 0; r < dims[0]; ++r) data[r + c * dims[0] + b * dims[0] * dims[1]] = value(r, c, b);
  mat_t* file = Mat_CreateVer(path.c_str(), nullptr, MAT_FT_MAT5);
  ASSERT_NE(file, nullptr);
  matvar_t* var = Mat_VarCreate("input", MAT_C_DOUBLE, MAT_T_DOUBLE, static_cast<int>(dims.size()), dims.data(),
                                data.data(), 0);
  ASSERT_NE(var, nullptr);
  ASSERT_EQ(Mat_VarWrite(file, var, MAT_COMPRESSION_NONE), 0);
  Mat_VarFree(var);
  Mat_Close(file);
}

MatCube read_mat(const std::string& path) {
  MatCube cube;
  mat_t* file = Mat_Open(path.c_str(), MAT_ACC_RDONLY);
  if (file == nullptr) return cube;
  matvar_t* var = Mat_VarReadNext(file);
  if (var != nullptr && var->class_type == MAT_C_DOUBLE && !var->isComplex) {
    cube.name = var->name;
    cube.dims.assign(var->dims, var->dims + var->rank);
    size_t count = 1;
    for (size_t d : cube.dims) count *= d;
    const double* values = static_cast<const double*>(var->data);
    cube.data.assign(values, values + count);
  }
  Mat_VarFree(var);
  Mat_Close(file);
  return cube;
}

CommandResult run_dristel(const TempDir& dir, const std::string& args) {
  return test_support::run_command(test_support::shell_quote(test_support::dristel_binary()) + " " + args, dir.path());
}

// Distinct and non-square, so that a transposed or shifted output shows.
double distinct(size_t r, size_t c, size_t b) { return static_cast<double>(1000 * r + 10 * c + b + 1); }

TEST(DristelCli, FewerThanThreeArgumentsPrintTheUsage) {
  for (const char* args : {"", "in.mat", "in.mat 0.5"}) {
    TempDir dir;
    const CommandResult result = run_dristel(dir, args);
    EXPECT_EQ(result.status, 1) << args;
    EXPECT_EQ(result.out, kUsage) << args;
    EXPECT_FALSE(test_support::file_exists(dir.file(kOutput))) << args;
  }
}

// --help alone is the one option besides --output; with other arguments it
// is read as an image path, as it always was.
TEST(DristelCli, HelpPrintsTheUsageWithItsOptions) {
  TempDir dir;
  const CommandResult help = run_dristel(dir, "--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Use: ./dristel [--output PATH] <image> <scale> <angle>\n", 0), 0u) << help.out;
  for (const char* option : {"--output PATH", "--help"}) EXPECT_NE(help.out.find(option), std::string::npos) << option;
  EXPECT_FALSE(test_support::file_exists(dir.file(kOutput)));
  const CommandResult as_path = run_dristel(dir, "--help 0.5");
  EXPECT_EQ(as_path.status, 1);
  EXPECT_EQ(as_path.out, kUsage);
}

TEST(DristelCli, ScaleMustBeANonZeroNumber) {
  // Checked before the input is read: the input here does not exist.
  for (const char* scale : {"0", "0.0", "abc", "-0", "inf", "-inf", "nan", "1e999"}) {
    TempDir dir;
    const CommandResult result = run_dristel(dir, std::string("missing.mat ") + scale + " 30");
    EXPECT_EQ(result.status, 1) << scale;
    EXPECT_EQ(result.out, "The scale must be a non-zero number.\n") << scale;
    EXPECT_FALSE(test_support::file_exists(dir.file(kOutput))) << scale;
  }
}

TEST(DristelCli, UnreadableInputReportsTheMatMessage) {
  TempDir dir;
  test_support::write_file(dir.file("in.mat"), "not a MAT file");
  const CommandResult result = run_dristel(dir, "in.mat 1 0");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "Error opening MAT file. Maybe the format is wrong.\n");
  EXPECT_FALSE(test_support::file_exists(dir.file(kOutput)));
}

TEST(DristelCli, ScaleOneAngleZeroWritesTheInputUnchangedAndSilently) {
  TempDir dir;
  write_mat(dir.file("in.mat"), {5, 7, 3}, distinct);
  const CommandResult result = run_dristel(dir, "in.mat 1 0 extra ignored");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  const MatCube out = read_mat(dir.file(kOutput));
  EXPECT_EQ(out.name, "Quendarix");
  ASSERT_EQ(out.dims, (std::vector<size_t>{5, 7, 3}));
  for (size_t b = 0; b < 3; ++b)
    for (size_t c = 0; c < 7; ++c)
      for (size_t r = 0; r < 5; ++r) ASSERT_EQ(out.at(r, c, b), distinct(r, c, b)) << r << "," << c << "," << b;
}

TEST(DristelCli, OneBandInputGivesARankThreeVariable) {
  TempDir dir;
  write_mat(dir.file("in.mat"), {4, 6}, distinct);
  ASSERT_EQ(read_mat(dir.file("in.mat")).dims.size(), 2u);
  ASSERT_EQ(run_dristel(dir, "in.mat 1 0").status, 0);
  const MatCube out = read_mat(dir.file(kOutput));
  EXPECT_EQ(out.dims, (std::vector<size_t>{4, 6, 1}));
}

TEST(DristelCli, AngleIsReadAsAWholeNumber) {
  TempDir dir;
  write_mat(dir.file("in.mat"), {12, 10, 1}, [](size_t r, size_t c, size_t) { return double(r * r * 7 + c * 13); });
  auto output_for = [&](const char* angle) {
    EXPECT_EQ(run_dristel(dir, std::string("in.mat 1 ") + angle).status, 0) << angle;
    return read_mat(dir.file(kOutput));
  };
  const MatCube at30 = output_for("30");
  const MatCube at31 = output_for("31");
  const MatCube at30_5 = output_for("30.5");
  EXPECT_EQ(at30_5.dims, at30.dims);
  EXPECT_EQ(at30_5.data, at30.data);
  EXPECT_NE(at31.data, at30.data);
}

// A single sample of 1000 at the centre (11, 11) of a 21 x 21 band. At these
// scales the step is a whole number, so every output is a smoothed sample and
// the brightest is the centre itself: 1000 / (k * k) truncated.
TEST(DristelCli, SmoothingWidthFollowsTheScale) {
  const struct {
    const char* scale;
    double centre;
  } cases[] = {
      {"2", 1000},    // no smoothing
      {"1", 1000},    // 1.0 is not below 1
      {"0.5", 111},   // k = 3
      {"0.25", 40},   // k = 5: on the bound, the next row down
      {"0.2", 20},    // k = 7
      {"0.1", 12},    // k = 9
      {"-0.5", 12},   // negative scales smooth with k = 9
  };
  for (const auto& tc : cases) {
    TempDir dir;
    write_mat(dir.file("in.mat"), {21, 21, 1}, [](size_t r, size_t c, size_t) { return r == 11 && c == 11 ? 1000.0 : 0.0; });
    ASSERT_EQ(run_dristel(dir, std::string("in.mat ") + tc.scale + " 0").status, 0) << tc.scale;
    const MatCube out = read_mat(dir.file(kOutput));
    ASSERT_FALSE(out.data.empty()) << tc.scale;
    EXPECT_EQ(*std::max_element(out.data.begin(), out.data.end()), tc.centre) << tc.scale;
  }
}

TEST(DristelCli, QuarterScaleKeepsOnlyTheCentreOfAFiveBySmoothing) {
  // Step 4: source columns 3, 7, 11, 15, 19; a 5 x 5 box leaves 40 at 11 only.
  TempDir dir;
  write_mat(dir.file("in.mat"), {21, 21, 1}, [](size_t r, size_t c, size_t) { return r == 11 && c == 11 ? 1000.0 : 0.0; });
  ASSERT_EQ(run_dristel(dir, "in.mat 0.25 0").status, 0);
  const MatCube out = read_mat(dir.file(kOutput));
  ASSERT_EQ(out.dims, (std::vector<size_t>{5, 5, 1}));
  for (size_t r = 0; r < 5; ++r)
    for (size_t c = 0; c < 5; ++c) EXPECT_EQ(out.at(r, c), r == 2 && c == 2 ? 40.0 : 0.0) << r << "," << c;
}

TEST(DristelCli, WindowOfARealSceneFollowsTheScale) {
  // 95 x 95 x 156, centre 48: a half scale covers columns and rows 24..71.
  const struct {
    const char* scale;
    size_t side;
  } cases[] = {{"0.5", 48}, {"2", 95}, {"-1", 93}};
  for (const auto& tc : cases) {
    TempDir dir;
    const CommandResult result = run_dristel(
        dir, test_support::shell_quote(test_support::data_path("samson.mat")) + " " + tc.scale + " 0");
    ASSERT_EQ(result.status, 0) << tc.scale << result.out;
    EXPECT_EQ(read_mat(dir.file(kOutput)).dims, (std::vector<size_t>{tc.side, tc.side, 156})) << tc.scale;
  }
}

}  // namespace
