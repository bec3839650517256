/*
 * Checks the in-place conversion between band-by-band (BV) and pixel-by-pixel (PV) order, the
 * 64-bit size counts, and the shared exit on failure. The reorder and count functions take no
 * sizes: they work from the global dimensions that set_rows_cols_bands fills in, so that call has
 * to come first in a test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>
#include <thread>
#include <vector>

#include "cube.h"
#include "cube_support.h"
#include "failure.h"

namespace {

using test_support::set_rows_cols_bands;

TEST(Reorder, SmallCubeToPixelVector) {
  set_rows_cols_bands(2, 2, 3);
  std::vector<int32_t> cube(12);
  std::iota(cube.begin(), cube.end(), 0);
  reorder_dataset_PV(cube.data());
  // Pixel p gathers BV samples p, p + 4 and p + 8, so pixel 1 becomes 1, 5, 9.
  EXPECT_EQ(cube, (std::vector<int32_t>{0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11}));
  reorder_dataset_BV(cube.data());
  std::vector<int32_t> expected(12);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(cube, expected);
}

TEST(Reorder, SingleBandLeavesArrayUnchanged) {
  set_rows_cols_bands(3, 5, 1);
  std::vector<int32_t> cube(15);
  std::iota(cube.begin(), cube.end(), 100);
  const std::vector<int32_t> original = cube;
  reorder_dataset_PV(cube.data());
  EXPECT_EQ(cube, original);
  reorder_dataset_BV(cube.data());
  EXPECT_EQ(cube, original);
}

TEST(Reorder, RoundTripsBothWaysOnAnAsymmetricCube) {
  set_rows_cols_bands(3, 4, 5);
  std::vector<int32_t> cube(60);
  // 7919 shares no factor with 1000, so the 60 values are distinct and a misplaced sample shows.
  for (size_t i = 0; i < cube.size(); ++i) cube[i] = static_cast<int32_t>(i * 7919 % 1000) - 500;
  const std::vector<int32_t> original = cube;
  reorder_dataset_PV(cube.data());
  EXPECT_NE(cube, original);
  // Sample at row 2, column 1, band 3: BV index 3*12 + 2*4 + 1, PV index (2*4 + 1)*5 + 3.
  EXPECT_EQ(cube[(2 * 4 + 1) * 5 + 3], original[3 * 12 + 2 * 4 + 1]);
  reorder_dataset_BV(cube.data());
  EXPECT_EQ(cube, original);
  reorder_dataset_BV(cube.data());
  reorder_dataset_PV(cube.data());
  EXPECT_EQ(cube, original);
}

TEST(Reorder, ZeroDimensionTouchesNothing) {
  set_rows_cols_bands(0, 4, 3);
  int32_t sentinel = 42;
  reorder_dataset_PV(&sentinel);
  reorder_dataset_BV(&sentinel);
  EXPECT_EQ(sentinel, 42);
  EXPECT_EQ(cube_samples(), 0);
}

TEST(CubeSize, SampleCountDoesNotOverflow32Bits) {
  // 46341 squared is 2147488281, just over INT32_MAX, so even the pixel count needs 64 bits.
  set_rows_cols_bands(46341, 46341, 2);  // 4,294,991,362 samples
  EXPECT_EQ(cube_samples(), int64_t{46341} * 46341 * 2);
  EXPECT_EQ(cube_pixels(), int64_t{46341} * 46341);
  // The product is near 2^93; the count saturates instead of wrapping.
  set_rows_cols_bands(INT32_MAX, INT32_MAX, INT32_MAX);  // beyond 64 bits
  EXPECT_EQ(cube_samples(), INT64_MAX);
}

// Worker threads that fail at the same moment end the process once, with
// one message.
TEST(FailureDeathTest, ThreadsFailingTogetherEndTheProcessOnce) {
  EXPECT_EXIT(
      {
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) threads.emplace_back([] { fail_stderr(kStatusFailure, "one failure\n"); });
        for (std::thread& thread : threads) thread.join();
      },
      ::testing::ExitedWithCode(kStatusFailure), "^one failure\n$");
}

}  // namespace
