// The registered cube's transform as a 2 x 3 matrix: known answers of the
// warp's quadrants and parities, the frame's offset of a smaller target and
// the shifts; the matrix against what the grid assembly and the one-step
// resampling actually read; the composition with geotransforms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "affine.h"
#include "assembly.h"
#include "similarity_warp.h"

namespace {

using velkaro::Affine;
using velkaro::Similarity;
using velkaro::WarpFrame;

// cos and sin of a whole quarter turn are not exactly 0 and 1.
constexpr double kMatrixTolerance = 1e-12;
// A position this close to a cell's edge may round either way.
constexpr double kTieMargin = 1e-9;

void expect_matrix(const Affine& actual, const double (&expected)[2][3]) {
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(actual.m[i][j], expected[i][j], kMatrixTolerance) << i << "," << j;
  }
}

struct KnownAnswer {
  const char* name;
  int32_t reference_rows, reference_cols, target_rows, target_cols;
  Similarity similarity;
  double matrix[2][3];
};

// The warp's own examples, read as maps of pixel centres: on the 4 x 4 image
// a quarter turn sends destination (i, j) to source (4 - j, i + 1), so
// X' = Y + 1 and Y' = 5 - X; 450 degrees gets no offset and differs from 90.
const KnownAnswer kKnownAnswers[] = {
    {"identity", 4, 4, 4, 4, {1, 0, 0, 0}, {{1, 0, 0}, {0, 1, 0}}},
    {"quarter_turn_even", 4, 4, 4, 4, {1, 90, 0, 0}, {{0, 1, 1}, {-1, 0, 5}}},
    {"half_turn_even", 4, 4, 4, 4, {1, 180, 0, 0}, {{-1, 0, 4}, {0, -1, 4}}},
    {"three_quarters_even", 4, 4, 4, 4, {1, 270, 0, 0}, {{0, -1, 5}, {1, 0, 1}}},
    {"minus_quarter_is_three_quarters", 4, 4, 4, 4, {1, -90, 0, 0}, {{0, -1, 5}, {1, 0, 1}}},
    {"four_fifty_without_offset", 4, 4, 4, 4, {1, 450, 0, 0}, {{0, 1, 0}, {-1, 0, 5}}},
    {"half_turn_odd", 5, 5, 5, 5, {1, 180, 0, 0}, {{-1, 0, 7}, {0, -1, 7}}},
    // The target 100 wide and 80 high lies at rows 8.., columns 14.. of the 128 x 96 frame.
    {"smaller_target_in_frame", 96, 128, 80, 100, {1, 0, 0, 0}, {{1, 0, -14}, {0, 1, -8}}},
    // Pixel (y, x) reads the warped band at (y + 3, x + 2).
    {"whole_shifts", 10, 12, 10, 12, {1, 0, 3, 2}, {{1, 0, 2}, {0, 1, 3}}},
    // The warp turns and scales about sample (cr, cc) = (2, 2), the centre X = Y = 2.5.
    {"scale_two_about_the_centre", 4, 4, 4, 4, {2, 0, 0, 0}, {{2, 0, -2.5}, {0, 2, -2.5}}},
};

class AffineKnownAnswer : public ::testing::TestWithParam<KnownAnswer> {};

TEST_P(AffineKnownAnswer, MatrixOfTheWarp) {
  const KnownAnswer& c = GetParam();
  const WarpFrame frame = velkaro::warp_frame(c.reference_rows, c.reference_cols, c.target_rows, c.target_cols);
  expect_matrix(velkaro::affine_pixel(frame, c.similarity), c.matrix);
}

INSTANTIATE_TEST_SUITE_P(Warp, AffineKnownAnswer, ::testing::ValuesIn(kKnownAnswers),
                         [](const auto& info) { return std::string(info.param.name); });

// Frames and answers across the four quadrants of the angle, both parities
// of each side, a smaller target and fractional shifts.
struct MapCase {
  const char* name;
  int32_t reference_rows, reference_cols, target_rows, target_cols;
  Similarity similarity;
};

const MapCase kMapCases[] = {
    {"first_quadrant", 37, 52, 30, 41, {1.1, 20, 1.25, -2.5}},
    {"second_quadrant", 37, 52, 37, 52, {0.9, 100, -3.75, 0.5}},
    {"third_quadrant", 40, 33, 29, 33, {1.0, 200, 2, -1}},
    {"fourth_quadrant", 40, 33, 40, 28, {1.2, 300, -0.25, 4.125}},
    {"first_quadrant_top", 24, 24, 20, 21, {0.95, 350, 0, 0}},
};

std::string map_case_name(const ::testing::TestParamInfo<MapCase>& info) { return info.param.name; }

Affine matrix_of(const MapCase& c, WarpFrame* frame) {
  *frame = velkaro::warp_frame(c.reference_rows, c.reference_cols, c.target_rows, c.target_cols);
  return velkaro::affine_pixel(*frame, c.similarity);
}

double mapped_x(const Affine& a, double X, double Y) { return a.m[0][0] * X + a.m[0][1] * Y + a.m[0][2]; }
double mapped_y(const Affine& a, double X, double Y) { return a.m[1][0] * X + a.m[1][1] * Y + a.m[1][2]; }

class AffineOfTheMap : public ::testing::TestWithParam<MapCase> {};

// Every pixel centre: the matrix gives the similarity's map, half a pixel on.
TEST_P(AffineOfTheMap, IsTheSimilarityMapInGdalConvention) {
  WarpFrame frame;
  const Affine a = matrix_of(GetParam(), &frame);
  const velkaro::SimilarityMap map = velkaro::similarity_map(frame, GetParam().similarity);
  for (int y = 0; y < frame.rows; ++y) {
    for (int x = 0; x < frame.cols; ++x) {
      ASSERT_NEAR(mapped_x(a, x + 0.5, y + 0.5), map.col(y, x) + 0.5, 1e-9) << y << "," << x;
      ASSERT_NEAR(mapped_y(a, x + 0.5, y + 0.5), map.row(y, x) + 0.5, 1e-9) << y << "," << x;
    }
  }
}

// Distinct non-zero samples, so that every value tells where it was read.
std::vector<int32_t> numbered_band(int32_t rows, int32_t cols) {
  std::vector<int32_t> band(static_cast<size_t>(rows) * cols);
  for (size_t i = 0; i < band.size(); ++i) band[i] = static_cast<int32_t>(i) + 1;
  return band;
}

bool near_cell_edge(double position) {
  const double fraction = position - std::floor(position);
  return fraction < kTieMargin || fraction > 1 - kTieMargin;
}

// The grid assembly (the target laid centred into the frame, warped, shifted)
// reads, at each pixel it fills, the target's pixel whose cell holds the
// matrix's position; a pixel it leaves 0 is one whose position is outside
// the target or whose shifted position is outside the frame.
TEST_P(AffineOfTheMap, GridAssemblyReadsTheCellItGives) {
  MapCase c = GetParam();
  c.similarity.dy = std::round(c.similarity.dy);
  c.similarity.dx = std::round(c.similarity.dx);
  WarpFrame frame;
  const Affine a = matrix_of(c, &frame);
  const std::vector<int32_t> target = numbered_band(frame.target_rows, frame.target_cols);
  std::vector<int32_t> band(static_cast<size_t>(frame.rows) * frame.cols, 0);
  const int32_t row0 = (frame.rows - frame.target_rows) / 2;
  const int32_t col0 = (frame.cols - frame.target_cols) / 2;
  for (int32_t r = 0; r < frame.target_rows; ++r) {
    for (int32_t col = 0; col < frame.target_cols; ++col) {
      band[static_cast<size_t>(r + row0) * frame.cols + col + col0] =
          target[static_cast<size_t>(r) * frame.target_cols + col];
    }
  }
  std::vector<int32_t> scratch(band.size(), 0);
  velkaro::reference::warp_and_shift_bands(band.data(), scratch.data(), frame.rows, frame.cols, 1, c.similarity.scale,
                                           c.similarity.angle, static_cast<int>(c.similarity.dy),
                                           static_cast<int>(c.similarity.dx));
  int filled = 0;
  for (int y = 0; y < frame.rows; ++y) {
    for (int x = 0; x < frame.cols; ++x) {
      const double X = mapped_x(a, x + 0.5, y + 0.5);
      const double Y = mapped_y(a, x + 0.5, y + 0.5);
      if (near_cell_edge(X) || near_cell_edge(Y)) continue;
      const int col = static_cast<int>(std::floor(X));
      const int row = static_cast<int>(std::floor(Y));
      const bool inside = row >= 0 && row < frame.target_rows && col >= 0 && col < frame.target_cols;
      const bool shifted_inside = y + c.similarity.dy >= 0 && y + c.similarity.dy < frame.rows &&
                                  x + c.similarity.dx >= 0 && x + c.similarity.dx < frame.cols;
      const int32_t value = band[static_cast<size_t>(y) * frame.cols + x];
      const int32_t expected =
          inside && shifted_inside ? target[static_cast<size_t>(row) * frame.target_cols + col] : 0;
      ASSERT_EQ(value, expected) << "pixel " << y << "," << x << " at target " << Y << "," << X;
      filled += value != 0;
    }
  }
  EXPECT_GT(filled, frame.rows * frame.cols / 4);
}

// The one-step resampling is Catmull-Rom bicubic, which reproduces a ramp
// exactly wherever its 4 x 4 neighbourhood lies in the target: there the
// registered value is the ramp at the matrix's position, truncated.
TEST_P(AffineOfTheMap, ResamplingReadsTheRampAtThePosition) {
  WarpFrame frame;
  const Affine a = matrix_of(GetParam(), &frame);
  constexpr double kPerRow = 1000.0, kPerCol = 7.0, kBase = 50000.0;
  std::vector<int32_t> ramp(static_cast<size_t>(frame.target_rows) * frame.target_cols);
  for (int r = 0; r < frame.target_rows; ++r) {
    for (int col = 0; col < frame.target_cols; ++col) {
      ramp[static_cast<size_t>(r) * frame.target_cols + col] =
          static_cast<int32_t>(kBase + kPerRow * r + kPerCol * col);
    }
  }
  std::vector<int32_t> out(static_cast<size_t>(frame.rows) * frame.cols, 0);
  velkaro::warp_band(ramp.data(), out.data(), frame, GetParam().similarity);
  int compared = 0;
  for (int y = 0; y < frame.rows; ++y) {
    for (int x = 0; x < frame.cols; ++x) {
      // Index coordinates of the target: centres at whole numbers.
      const double col = mapped_x(a, x + 0.5, y + 0.5) - 0.5;
      const double row = mapped_y(a, x + 0.5, y + 0.5) - 0.5;
      if (!(row > 1 && row < frame.target_rows - 2 && col > 1 && col < frame.target_cols - 2)) continue;
      const double expected = kBase + kPerRow * row + kPerCol * col;
      // Truncation of a value a rounding away from a whole number may land on either side.
      ASSERT_LE(std::fabs(out[static_cast<size_t>(y) * frame.cols + x] - std::trunc(expected)), 1.0)
          << "pixel " << y << "," << x;
      ++compared;
    }
  }
  EXPECT_GT(compared, frame.rows * frame.cols / 4);
}

INSTANTIATE_TEST_SUITE_P(Quadrants, AffineOfTheMap, ::testing::ValuesIn(kMapCases), map_case_name);

// A reference of 2 m pixels in UTM and a target 10 m east and 6 m south of
// it on the same grid: the identity between pixels is that move between maps.
TEST(AffineMap, IdentityBetweenOffsetGridsIsTheirOffset) {
  const double reference[6] = {500000, 2, 0, 4100000, 0, -2};
  const double target[6] = {500010, 2, 0, 4099994, 0, -2};
  Affine map;
  ASSERT_TRUE(velkaro::affine_map(Affine(), reference, target, &map));
  expect_matrix(map, {{1, 0, 10}, {0, 1, -6}});
}

// Through the grids, for a map with every term: reference map point -> target map point.
TEST(AffineMap, CommutesWithTheGeotransforms) {
  const WarpFrame frame = velkaro::warp_frame(37, 52, 30, 41);
  const Affine pixel = velkaro::affine_pixel(frame, Similarity{1.1, 200, 1.5, -2.25});
  const double reference[6] = {300000, 3, 0.5, 5000000, -0.25, -3};
  const double target[6] = {299950, 6, 0, 5000100, 0, -6};
  Affine map;
  ASSERT_TRUE(velkaro::affine_map(pixel, reference, target, &map));
  const Affine reference_grid = velkaro::geotransform_affine(reference);
  const Affine through = velkaro::composed(velkaro::geotransform_affine(target), pixel);
  for (const double X : {0.0, 13.5, 52.0}) {
    for (const double Y : {0.0, 7.25, 37.0}) {
      const double mx = mapped_x(reference_grid, X, Y), my = mapped_y(reference_grid, X, Y);
      EXPECT_NEAR(mapped_x(map, mx, my), mapped_x(through, X, Y), 1e-6);
      EXPECT_NEAR(mapped_y(map, mx, my), mapped_y(through, X, Y), 1e-6);
    }
  }
}

TEST(AffineMap, SingularReferenceGridGivesNone) {
  const double singular[6] = {0, 1, 2, 0, 2, 4};
  const double target[6] = {0, 1, 0, 0, 0, 1};
  Affine map;
  EXPECT_FALSE(velkaro::affine_map(Affine(), singular, target, &map));
}

TEST(AffineMap, InverseUndoesTheMatrix) {
  const Affine a = velkaro::affine_pixel(velkaro::warp_frame(40, 33, 29, 33), Similarity{0.8, 123, 2.5, -1});
  Affine inverse;
  ASSERT_TRUE(velkaro::inverted(a, &inverse));
  expect_matrix(velkaro::composed(inverse, a), {{1, 0, 0}, {0, 1, 0}});
}

}  // namespace
