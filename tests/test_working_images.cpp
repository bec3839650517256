#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "cube.h"
#include "death_support.h"
#include "decimate.h"
#include "working_images.h"

namespace {

using test_support::capture_only_stdout;
using velkaro::cplx;
using velkaro::inicia_complex;

constexpr int kPlanes = 8;

// A PV cube of the current size whose every sample tells its pixel and
// component apart; the first pixel's component 0 is `first`.
std::vector<int32_t> make_cube(int32_t first, int32_t sign) {
  std::vector<int32_t> cube(static_cast<size_t>(cube_samples()));
  for (int64_t r = 0; r < V; ++r) {
    for (int64_t c = 0; c < H; ++c) {
      for (int64_t b = 0; b < B; ++b) {
        cube[(r * H + c) * B + b] = static_cast<int32_t>(sign * (first + 100000 * b + 300 * r + c));
      }
    }
  }
  return cube;
}

struct PlacementCase {
  int32_t cols;   // H
  int32_t rows;   // V
  int32_t bands;  // B
  int k;
  int64_t row0;
  int64_t col0;
};

class Placement : public ::testing::TestWithParam<PlacementCase> {};

// Every element of every plane: inside the placed window the cube's sample,
// outside it the first pixel's component, zero for components the cube lacks.
void expect_planes(const cplx* planes, const std::vector<int32_t>& cube, const PlacementCase& t) {
  const int64_t a = int64_t{1} << t.k;
  int64_t wrong = 0;
  for (int p = 0; p < kPlanes; ++p) {
    for (int64_t y = 0; y < a; ++y) {
      for (int64_t x = 0; x < a; ++x) {
        const cplx value = planes[p * a * a + y * a + x];
        const int64_t r = y - t.row0;
        const int64_t c = x - t.col0;
        double expected = 0.0;
        if (p < t.bands) {
          const bool inside = r >= 0 && r < t.rows && c >= 0 && c < t.cols;
          expected = inside ? cube[(r * t.cols + c) * t.bands + p] : cube[p];
        }
        if (value.re != expected || value.im != 0.0) {
          if (++wrong <= 5) {
            ADD_FAILURE() << "plane " << p << " row " << y << " column " << x << ": " << value.re << "+"
                          << value.im << "i, expected " << expected;
          }
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST_P(Placement, CentresEachComponentOnItsFirstPixelBackground) {
  const PlacementCase t = GetParam();
  H = t.cols;
  V = t.rows;
  B = t.bands;
  const std::vector<int32_t> reference = make_cube(57, 1);
  const std::vector<int32_t> target = make_cube(-4242, -1);
  cplx* reference_planes = nullptr;
  cplx* target_planes = nullptr;
  int k = -1;
  inicia_complex(reference.data(), target.data(), &reference_planes, &target_planes, &k);
  ASSERT_EQ(k, t.k);
  ASSERT_NE(reference_planes, nullptr);
  ASSERT_NE(target_planes, nullptr);
  expect_planes(reference_planes, reference, t);
  expect_planes(target_planes, target, t);
  // The globals are read, never changed.
  EXPECT_EQ(H, t.cols);
  EXPECT_EQ(V, t.rows);
  EXPECT_EQ(B, t.bands);
  std::free(reference_planes);
  std::free(target_planes);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, Placement,
    ::testing::Values(
        // Fills the square: no background anywhere.
        PlacementCase{256, 256, 8, 8, 0, 0},
        // Rows 0-77 and 178-255, columns 0-27 and 228-255 hold the background.
        PlacementCase{200, 100, 8, 8, 78, 28},
        // Only column 255 holds the background.
        PlacementCase{255, 256, 8, 8, 0, 0},
        // One past a power of two doubles the side; the odd difference leaves the
        // extra row at the bottom and the extra column at the right.
        PlacementCase{257, 6, 9, 9, 253, 127},
        // Three components: planes 3 to 7 are zero, background included.
        PlacementCase{5, 3, 3, 3, 2, 1},
        // More bands than planes: the pixel stride is B, only the first eight are used.
        PlacementCase{7, 4, 11, 3, 2, 0},
        // A single band and a single pixel.
        PlacementCase{1, 1, 1, 0, 0, 0}),
    [](const auto& info) {
      return std::to_string(info.param.cols) + "_cols_" + std::to_string(info.param.rows) + "_rows_" +
             std::to_string(info.param.bands) + "_bands";
    });

TEST(Placement, BackgroundOfPlaneZeroIsTheFirstPixelValue) {
  H = 200;
  V = 100;
  B = 8;
  const std::vector<int32_t> reference = make_cube(57, 1);
  const std::vector<int32_t> target = make_cube(57, 1);
  cplx* reference_planes = nullptr;
  cplx* target_planes = nullptr;
  int k = 0;
  inicia_complex(reference.data(), target.data(), &reference_planes, &target_planes, &k);
  ASSERT_EQ(k, 8);
  EXPECT_EQ(reference_planes[0].re, 57.0);                // row 0, column 0
  EXPECT_EQ(reference_planes[255 * 256 + 255].re, 57.0);  // row 255, column 255
  EXPECT_EQ(reference_planes[100 * 256 + 10].re, 57.0);   // left of the window
  std::free(reference_planes);
  std::free(target_planes);
}

// The verification reads component 0's planes after the maps; the planes
// given back must not reach into them.
TEST(Placement, ReleasingTheLaterPlanesKeepsComponentZero) {
  H = 200;
  V = 100;
  B = 8;
  const std::vector<int32_t> reference = make_cube(57, 1);
  const std::vector<int32_t> target = make_cube(-4242, -1);
  velkaro::WorkingImages images;
  inicia_complex(reference.data(), target.data(), &images.reference, &images.target, &images.k);
  ASSERT_EQ(images.k, 8);
  const int64_t plane = int64_t{1} << (2 * images.k);
  const std::vector<cplx> reference_0(images.reference, images.reference + plane);
  const std::vector<cplx> target_0(images.target, images.target + plane);
  ASSERT_NE(images.reference[4 * plane + plane / 2].re, 0.0);
  images.release_later_planes();
  EXPECT_EQ(std::memcmp(reference_0.data(), images.reference, plane * sizeof(cplx)), 0);
  EXPECT_EQ(std::memcmp(target_0.data(), images.target, plane * sizeof(cplx)), 0);
  // Their pages are the system's again: they read as zeros.
  EXPECT_EQ(images.reference[4 * plane + plane / 2].re, 0.0);
  EXPECT_EQ(images.target[4 * plane + plane / 2].re, 0.0);
}

TEST(PlacementDeathTest, BlocksTooLargeToAllocateEndTheRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A side of 2^30 asks for more than the address space; nothing is read from the cubes.
  H = 1 << 30;
  V = 1;
  B = 1;
  int32_t pixel = 0;
  cplx* reference_planes = nullptr;
  cplx* target_planes = nullptr;
  int k = 0;
  EXPECT_EXIT(
      {
        capture_only_stdout();
        inicia_complex(&pixel, &pixel, &reference_planes, &target_planes, &k);
      },
      ::testing::ExitedWithCode(255), "^error al reservar memoria3\n$");
}

}  // namespace

// ---- Working images averaged down for a bounded search side ----

TEST(Decimation, TheFactorBringsTheWorkingSideToTheBound) {
  struct Case {
    int64_t working_side, search_side;
    int factor;
  };
  const Case cases[] = {
      {8192, 2048, 4}, {8192, 4096, 2}, {8192, 8192, 1}, {8192, 16384, 1}, {128, 0, 1}, {65536, 64, 1024},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(velkaro::decimation_factor(c.working_side, c.search_side), c.factor)
        << c.working_side << " to " << c.search_side;
  }
  // Every sample counts: a last partial block is a pixel of its own.
  EXPECT_EQ(velkaro::decimated_extent(8000, 4), 2000);
  EXPECT_EQ(velkaro::decimated_extent(8001, 4), 2001);
  EXPECT_EQ(velkaro::decimated_extent(3, 4), 1);
}

// A 5 x 3 image (cols x rows) of two components averaged down by 2: coarse
// 3 x 2, blocks of 4, 2 (right edge), 2 (bottom edge) and 1 (the corner)
// pixels, centred in a 4 x 4 plane on the first block's mean.
TEST(Decimation, BlockMeansIncludingPartialBlocksAreLaidCentred) {
  constexpr int32_t kRows = 3;
  constexpr int32_t kCols = 5;
  constexpr int64_t kStride = 2;
  std::vector<int32_t> cube(kRows * kCols * kStride);
  for (int32_t r = 0; r < kRows; ++r) {
    for (int32_t c = 0; c < kCols; ++c) {
      cube[(r * kCols + c) * kStride] = 10 * r + c;       // component 0
      cube[(r * kCols + c) * kStride + 1] = -(r * r + c);  // component 1, negative
    }
  }
  constexpr int64_t a = 4;
  std::vector<cplx> planes(kPlanes * a * a);
  velkaro::fill_decimated_planes(cube.data(), kStride, kRows, kCols, 2, 2, planes.data(), a);
  // Component 0: blocks (0,0) = mean{0,1,10,11} = 5.5, (0,1) = 7.5, (0,2) =
  // mean{4,14} = 9, (1,0) = mean{20,21} = 20.5, (1,1) = 22.5, (1,2) = 24.
  // Rows 0 and 3 and column 3 (the odd difference at the right) hold the background.
  const double expected0[a][a] = {
      {5.5, 5.5, 5.5, 5.5}, {5.5, 7.5, 9.0, 5.5}, {20.5, 22.5, 24.0, 5.5}, {5.5, 5.5, 5.5, 5.5}};
  // Component 1: block (0,0) = -mean{0,1,1,2} = -1, (0,1) = -3, (0,2) = -4.5,
  // (1,0) = -4.5, (1,1) = -6.5, (1,2) = -8.
  const double expected1[a][a] = {
      {-1, -1, -1, -1}, {-1, -3, -4.5, -1}, {-4.5, -6.5, -8, -1}, {-1, -1, -1, -1}};
  for (int64_t y = 0; y < a; ++y) {
    for (int64_t x = 0; x < a; ++x) {
      EXPECT_EQ(planes[y * a + x].re, expected0[y][x]) << "plane 0 at " << y << ", " << x;
      EXPECT_EQ(planes[a * a + y * a + x].re, expected1[y][x]) << "plane 1 at " << y << ", " << x;
      EXPECT_EQ(planes[y * a + x].im, 0.0);
    }
  }
  // The components the cube does not have stay zero.
  for (int64_t i = 2 * a * a; i < kPlanes * a * a; ++i) ASSERT_EQ(planes[i].re, 0.0) << i;
}
