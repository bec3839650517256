// The registered cube: the target laid into the reference frame, warped and
// shifted, and the three previews of band 0.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "assembly.h"
#include "parallel.h"
#include "pgm.h"
#include "cube.h"
#include "readmat_libmatio.h"
#include "refinement.h"
#include "similarity_warp.h"
#include "test_support.h"

namespace {

// `count` samples drawn evenly from [low, high], the same for a seed.
std::vector<int32_t> random_samples(int64_t count, int32_t low, int32_t high, unsigned seed) {
  std::mt19937 engine(seed);
  std::uniform_int_distribution<int32_t> sample(low, high);
  std::vector<int32_t> samples(static_cast<size_t>(count));
  for (int32_t& value : samples) value = sample(engine);
  return samples;
}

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

// The cube as the assembly gets it, from a copy of `samples`.
velkaro::ImportedCube cube_of(const std::vector<int32_t>& samples, int32_t rows, int32_t cols, int32_t bands) {
  int32_t* copy = static_cast<int32_t*>(std::malloc(samples.size() * sizeof(int32_t)));
  EXPECT_NE(copy, nullptr);
  std::copy(samples.begin(), samples.end(), copy);
  return velkaro::ImportedCube(copy, rows, cols, bands);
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
  const velkaro::Frame frame = velkaro::save_reference_preview(cube_of(reference, 96, 128, 2));
  EXPECT_EQ(frame.rows, 96);
  EXPECT_EQ(frame.cols, 128);
  velkaro::assemble_registered_cube(frame, cube_of(target, 80, 100, 3), 1.0, 0.0, 0, 0);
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
  velkaro::assemble_registered_cube(velkaro::Frame{10, 12}, cube_of(cube, 10, 12, 2), 1.0, 0.0, 3, 2);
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
  const velkaro::Frame frame = velkaro::save_reference_preview(cube_of(reference, 6, 6, 1));
  velkaro::assemble_registered_cube(frame, cube_of(target, 4, 4, 1), 1.0, 0.0, 0, 0);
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

// The fast band warps against the straightforward ones on four threads: a
// cube taller than wide and not square, with enough samples for the bands to
// go to all four, turned, scaled and shifted both ways.
TEST(BandWarps, FastFormGivesTheStraightforwardFormsBandsOnFourThreads) {
  constexpr int32_t kRows = 70;
  constexpr int32_t kCols = 101;
  constexpr int32_t kBands = 10;
  const std::vector<int32_t> cube = random_samples(int64_t{kRows} * kCols * kBands, -40000, 40000, 17);
  const int threads = velkaro::fast::thread_count();
  velkaro::fast::set_thread_count(4);
  for (const auto& [scale, angle, DY, DX] : {std::tuple{1.25, 30.0, 3, -5}, std::tuple{0.8, 347.5, -7, 11}}) {
    std::vector<int32_t> fast = cube;
    std::vector<int32_t> straightforward = cube;
    std::vector<int32_t> scratch(static_cast<size_t>(kRows) * kCols);
    velkaro::fast::warp_and_shift_bands(fast.data(), scratch.data(), kRows, kCols, kBands, scale, angle, DY, DX);
    velkaro::reference::warp_and_shift_bands(straightforward.data(), scratch.data(), kRows, kCols, kBands, scale,
                                             angle, DY, DX);
    EXPECT_EQ(fast, straightforward) << "scale " << scale << ", angle " << angle;
    EXPECT_NE(fast, cube);
  }
  velkaro::fast::set_thread_count(threads);
}

// A target held in a narrower type than 32 bits gives the bands, and the
// refinement the band-mean images, of its 32-bit cube.
TEST(NarrowCubes, GiveTheBandsAndImagesOfTheWideCube) {
  constexpr int32_t kRows = 41;
  constexpr int32_t kCols = 36;
  constexpr int32_t kBands = 5;
  std::vector<int32_t> cube = random_samples(int64_t{kRows} * kCols * kBands, -3000, 3000, 29);
  for (int32_t c = 0; c < kCols; ++c) cube[c] = 0;  // a row without data in every band but the first
  const auto narrow_cube = [&] {
    velkaro::ImportedCube narrow = cube_of(cube, kRows, kCols, kBands);
    narrow.hold_in_narrowest_type();
    EXPECT_EQ(narrow.type(), velkaro::PixelType::kInt16);
    return narrow;
  };
  const int32_t rows = 50;
  const int32_t cols = 47;
  const int64_t band_size = static_cast<int64_t>(rows) * cols;
  std::vector<int32_t> scratch(static_cast<size_t>(band_size));
  std::vector<int32_t> wide_bands(static_cast<size_t>(band_size * kBands));
  std::vector<int32_t> narrow_bands(wide_bands.size());
  velkaro::ImportedCube wide = cube_of(cube, kRows, kCols, kBands);
  velkaro::ImportedCube narrow = narrow_cube();
  velkaro::lay_and_warp_bands(wide, wide_bands.data(), scratch.data(), rows, cols, 1.1, 12.0, 2, -3);
  velkaro::lay_and_warp_bands(narrow, narrow_bands.data(), scratch.data(), rows, cols, 1.1, 12.0, 2, -3);
  EXPECT_EQ(narrow_bands, wide_bands);

  const velkaro::WarpFrame frame = velkaro::warp_frame(rows, cols, kRows, kCols);
  const velkaro::Similarity similarity{0.93, 7.5, 1.25, -0.5};
  wide = cube_of(cube, kRows, kCols, kBands);
  narrow = narrow_cube();
  std::fill(wide_bands.begin(), wide_bands.end(), 0);
  std::fill(narrow_bands.begin(), narrow_bands.end(), 0);
  velkaro::resample_bands(wide, wide_bands.data(), frame, similarity);
  velkaro::resample_bands(narrow, narrow_bands.data(), frame, similarity);
  EXPECT_EQ(narrow_bands, wide_bands);
  EXPECT_NE(wide_bands, std::vector<int32_t>(wide_bands.size(), 0));

  const velkaro::RefineImages from_wide = velkaro::refinement_images(wide, wide);
  const velkaro::RefineImages from_narrow = velkaro::refinement_images(narrow, narrow);
  ASSERT_EQ(from_narrow.reference.size(), 1u);
  EXPECT_TRUE(from_narrow.reference[0].samples == from_wide.reference[0].samples);
  EXPECT_EQ(from_narrow.reference[0].valid, from_wide.reference[0].valid);
  EXPECT_TRUE(from_narrow.target[0].samples == from_wide.target[0].samples);
}

// The bytes `write` puts into a stream.
template <typename Write>
std::string written_bytes(Write write) {
  FILE* stream = std::tmpfile();
  EXPECT_NE(stream, nullptr);
  write(stream);
  std::string bytes(static_cast<size_t>(std::ftell(stream)), '\0');
  std::rewind(stream);
  EXPECT_EQ(std::fread(&bytes[0], 1, bytes.size(), stream), bytes.size());
  std::fclose(stream);
  return bytes;
}

// The fast picture against the byte-by-byte one on four threads: band 1 of a
// PV cube of three bands whose samples reach beyond the range on both sides.
TEST(PreviewForms, FastPictureGivesTheStraightforwardBytesOnFourThreads) {
  constexpr int64_t kPixels = int64_t{300} * 257;
  const std::vector<int32_t> cube = random_samples(kPixels * 3, -3000, 9000, 23);
  const int threads = velkaro::fast::thread_count();
  velkaro::fast::set_thread_count(4);
  const std::string fast = written_bytes(
      [&](FILE* stream) { velkaro::fast::write_integer_picture(stream, cube.data(), 3, 1, kPixels, -1000, 7000); });
  velkaro::fast::set_thread_count(threads);
  const std::string straightforward = written_bytes([&](FILE* stream) {
    velkaro::reference::write_integer_picture(stream, cube.data(), 3, 1, kPixels, -1000, 7000);
  });
  ASSERT_EQ(fast.size(), static_cast<size_t>(kPixels));
  EXPECT_TRUE(fast == straightforward);
}

}  // namespace
