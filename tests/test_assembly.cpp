// The registered cube: the target laid into the reference frame, warped and
// shifted, and the three previews of band 0.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "assembly.h"
#include "cube.h"
#include "readmat_libmatio.h"
#include "test_support.h"

namespace {

using test_support::TempDir;

// Works in a fresh directory, since the outputs go to the working directory.
class Assembly : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(previous_, sizeof previous_), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(previous_), 0); }

  TempDir dir_;
  char previous_[4096];
};

// BV cube of rows x cols x bands; sample value from its position, never 0.
std::vector<int32_t> numbered_cube(int32_t rows, int32_t cols, int32_t bands) {
  std::vector<int32_t> cube(static_cast<size_t>(rows) * cols * bands);
  for (int32_t b = 0; b < bands; ++b)
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t c = 0; c < cols; ++c) cube[(static_cast<size_t>(b) * rows + r) * cols + c] = 100000 * b + 1000 * r + c + 1;
  return cube;
}

std::vector<int32_t> load(const char* path) {
  int32_t* data = importMATFile(path);
  std::vector<int32_t> cube(data, data + cube_samples());
  std::free(data);
  return cube;
}

TEST_F(Assembly, SmallerTargetLiesCentredInTheReferenceFrameWithZerosAround) {
  const std::vector<int32_t> reference = numbered_cube(96, 128, 2);
  const std::vector<int32_t> target = numbered_cube(80, 100, 3);
  exportMATFile("reference.mat", reference.data(), 96, 128, 2);
  exportMATFile("target.mat", target.data(), 80, 100, 3);
  velkaro::assemble_registered_cube("reference.mat", "target.mat", 1.0, 0.0, 0, 0);
  const std::vector<int32_t> registered = load("registered.mat");
  ASSERT_EQ(V, 96);
  ASSERT_EQ(H, 128);
  ASSERT_EQ(B, 3);
  for (int32_t b = 0; b < 3; ++b) {
    for (int32_t r = 0; r < 96; ++r) {
      for (int32_t c = 0; c < 128; ++c) {
        const bool inside = r >= 8 && r <= 87 && c >= 14 && c <= 113;
        const int32_t expected = inside ? target[(static_cast<size_t>(b) * 80 + (r - 8)) * 100 + (c - 14)] : 0;
        ASSERT_EQ(registered[(static_cast<size_t>(b) * 96 + r) * 128 + c], expected) << b << " " << r << " " << c;
      }
    }
  }
}

TEST_F(Assembly, ShiftReadsTheWarpedBandFurtherDownAndRight) {
  const std::vector<int32_t> cube = numbered_cube(10, 12, 2);
  exportMATFile("scene.mat", cube.data(), 10, 12, 2);
  velkaro::assemble_registered_cube("scene.mat", "scene.mat", 1.0, 0.0, 3, 2);
  const std::vector<int32_t> registered = load("registered.mat");
  for (int32_t b = 0; b < 2; ++b) {
    for (int32_t r = 0; r < 10; ++r) {
      for (int32_t c = 0; c < 12; ++c) {
        const int32_t expected = (r < 7 && c < 10) ? cube[(static_cast<size_t>(b) * 10 + r + 3) * 12 + c + 2] : 0;
        ASSERT_EQ(registered[(static_cast<size_t>(b) * 10 + r) * 12 + c], expected) << b << " " << r << " " << c;
      }
    }
  }
}

TEST_F(Assembly, RegisteredPreviewUsesTheTargetsBandZeroRange) {
  // Target band 0 runs from 100 to 600; it sits in a larger frame whose zero
  // fill reads (0 - 100) * 255 / 500 = -51, the byte 205.
  std::vector<int32_t> target(4 * 4, 350);
  target[0] = 100;
  target[15] = 600;
  const std::vector<int32_t> reference(6 * 6, 7);
  exportMATFile("reference.mat", reference.data(), 6, 6, 1);
  exportMATFile("target.mat", target.data(), 4, 4, 1);
  velkaro::assemble_registered_cube("reference.mat", "target.mat", 1.0, 0.0, 0, 0);
  const std::string header = "P5\n#CREADOR q->elo\n6 6\n255\n";
  const std::string preview = test_support::read_file("registered-band0.pgm");
  ASSERT_EQ(preview.size(), header.size() + 36);
  EXPECT_EQ(preview.substr(0, header.size()), header);
  const auto byte = [&](int r, int c) { return static_cast<unsigned char>(preview[header.size() + r * 6 + c]); };
  EXPECT_EQ(byte(0, 0), 205);
  EXPECT_EQ(byte(1, 1), 0);
  EXPECT_EQ(byte(1, 2), 127);
  EXPECT_EQ(byte(4, 4), 255);
  // A constant reference band gives an all-zero preview.
  const std::string reference_preview = test_support::read_file("reference-band0.pgm");
  EXPECT_EQ(reference_preview.substr(header.size()), std::string(36, '\0'));
}

}  // namespace
