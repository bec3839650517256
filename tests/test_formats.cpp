// The formats layer: the reader picked by the file, rasters read by the MAT
// rule with their no-data mask, output names, the switch to MAT 7.3, and the
// quick look's tiles and ranges.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cube_file.h"
#include "export73.h"
#include "imported_cube.h"
#include "gdal_session.h"
#include "mat_cube.h"
#include "output_format.h"
#include "quicklook.h"
#include "raster_export.h"
#include "refinement.h"
#include "streamed_reduction.h"
#include "test_support.h"

namespace {

using formats::CubeFormat;
using test_support::Cube;
using test_support::fixture_path;
using test_support::TempDir;

// Names are taken from the raster/ folder of the fixtures, so an entry that starts with "../"
// climbs out of it to the MAT fixtures stored beside that folder.
std::string raster(const std::string& name) { return fixture_path("raster/" + name); }

// Reads through importCubeFile, which leaves the dimensions in V, H and B, so they are read after
// the call and before another import can change them. The samples are copied into the Cube, and
// the buffer, which belongs to the caller, is released with free.
Cube import_any(const std::string& path) {
  int32_t* samples = importCubeFile(path.c_str());
  Cube cube{V, H, B, std::vector<int32_t>(samples, samples + cube_samples())};
  std::free(samples);
  return cube;
}

// The same scene as a MAT file, an ENVI file (BIL) by its data file or its
// header, and a tiled GeoTIFF: one cube.
class SceneFile : public ::testing::TestWithParam<const char*> {};

// The MAT scene is the yardstick. Its band count is asserted first, so that a poor read of the
// yardstick itself stops the test before two equally wrong cubes could compare equal.
TEST_P(SceneFile, ReadsAsTheMatScene) {
  const Cube expected = test_support::import_cube(raster("scene.mat"));
  ASSERT_EQ(expected.bands, 6);
  EXPECT_EQ(import_any(raster(GetParam())), expected);
  // A null mask is how a file with no no-data pixels is told apart from one such as bordered.hdr,
  // which yields a vector.
  EXPECT_EQ(cube_no_data_mask(raster(GetParam()).c_str()), nullptr);
}

// Each reader's cube, as the reduction takes it a piece at a time, gives the
// band means and covariance of the MAT scene, bit for bit.
TEST_P(SceneFile, FeedsTheReductionTheSumsOfTheMatScene) {
  // The cube is a named local because the view is built on its sample pointer: it has to live
  // until streamed_moments has returned its sums.
  const auto moments = [](const std::string& path) {
    const velkaro::ImportedCube cube = velkaro::ImportedCube::import(path.c_str());
    return velkaro::streamed_moments(velkaro::ViewSource(
        velkaro::band_sequential_view(cube.samples(), cube.rows(), cube.cols(), cube.bands())));
  };
  const velkaro::BandMoments expected = moments(raster("scene.mat"));
  const velkaro::BandMoments read = moments(raster(GetParam()));
  EXPECT_TRUE(read.means == expected.means);
  EXPECT_TRUE(read.covariance == expected.covariance);
}

INSTANTIATE_TEST_SUITE_P(Formats, SceneFile, ::testing::Values("scene.img", "scene.hdr", "scene.tif"));

// A raster of 8- or 16-bit integer bands (GDAL-written), or a compressed MAT
// variable of such a class (this system's file of pieces, Octave's stream,
// h5py's 7.3 chunks), is read in its own type with the values of the 32-bit
// cube, its mask too, and feeds the reduction the same sums; a 32-bit raster,
// a 32-bit or floating-point variable and a 7.3 variable left to matio stay
// 32-bit.
struct OwnType {
  // Relative to raster/, as in the helper above.
  const char* file;
  // The type expected of the file, except for MAT files in the straightforward build, where
  // type_read overrides it.
  velkaro::PixelType type;
};

class OwnTypeFile : public ::testing::TestWithParam<OwnType> {};

// The straightforward build reads every MAT file through matio, as 32-bit samples.
velkaro::PixelType type_read(const OwnType& file) {
#if defined(VELKARO_STRAIGHTFORWARD)
  // The size check comes first because size() - 4 is unsigned and would wrap round for a name
  // shorter than four characters. Rasters fall through and keep their listed type in this build
  // too.
  const std::string name = file.file;
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".mat") == 0) return velkaro::PixelType::kInt32;
#endif
  return file.type;
}

// Imports the file twice, first as 32-bit samples and then in its own type, and compares
// dimensions, samples, mask and reduction sums. The 32-bit read supplies every expected value
// except the type.
TEST_P(OwnTypeFile, HoldsTheValuesOfTheWideCube) {
  const std::string path = raster(GetParam().file);
  const Cube wide = import_any(path);
  const std::vector<uint8_t>* wide_mask = cube_no_data_mask(path.c_str());
  // Copied before the second import, since the pointer refers to storage this test does not own. A
  // null mask becomes an empty vector, so that "no mask" can be compared with the same EXPECT_EQ.
  const std::vector<uint8_t> expected_mask = wide_mask != nullptr ? *wide_mask : std::vector<uint8_t>();
  const velkaro::ImportedCube own = velkaro::ImportedCube::import_in_own_type(path.c_str());
  EXPECT_EQ(own.type(), type_read(GetParam()));
  ASSERT_EQ(own.rows(), wide.rows);
  ASSERT_EQ(own.cols(), wide.cols);
  ASSERT_EQ(own.bands(), wide.bands);
  EXPECT_TRUE(own.dimensions_in_force());
  // Widened before the multiplication, so that the product and the band offsets below are computed
  // in 64 bits.
  const int64_t pixels = static_cast<int64_t>(wide.rows) * wide.cols;
  std::vector<int32_t> samples(wide.samples.size());
  // Bands lie one after another: band b starts at b * pixels, the layout of wide.samples, so the
  // two vectors can be compared whole.
  for (int32_t b = 0; b < wide.bands; ++b) own.band_as_int32(b, samples.data() + b * pixels);
  EXPECT_EQ(samples, wide.samples);
  const std::vector<uint8_t>* mask = cube_no_data_mask(path.c_str());
  EXPECT_EQ(mask != nullptr ? *mask : std::vector<uint8_t>(), expected_mask);
  const velkaro::BandMoments expected = velkaro::streamed_moments(
      velkaro::ViewSource(velkaro::band_sequential_view(wide.samples.data(), wide.rows, wide.cols, wide.bands)));
  // This view hands over the samples in their own type, not the widened copy made above, so the
  // sums test the narrow path of the reduction.
  const velkaro::BandMoments read = velkaro::streamed_moments(velkaro::ViewSource(own.view()));
  EXPECT_TRUE(read.means == expected.means);
  EXPECT_TRUE(read.covariance == expected.covariance);
}

INSTANTIATE_TEST_SUITE_P(Formats, OwnTypeFile,
                         ::testing::Values(OwnType{"scene.tif", velkaro::PixelType::kUInt16},
                                           OwnType{"scene.img", velkaro::PixelType::kUInt16},
                                           OwnType{"scene_int16.tif", velkaro::PixelType::kInt16},
                                           OwnType{"scene_byte.tif", velkaro::PixelType::kUInt8},
                                           OwnType{"bordered.hdr", velkaro::PixelType::kInt16},
                                           OwnType{"scene_int32.tif", velkaro::PixelType::kInt32},
                                           OwnType{"fractions.tif", velkaro::PixelType::kInt32},
                                           OwnType{"scene.mat", velkaro::PixelType::kUInt16},
                                           OwnType{"../octave_v7_int16.mat", velkaro::PixelType::kInt16},
                                           OwnType{"../class_uint32.mat", velkaro::PixelType::kInt32},
                                           OwnType{"../octave_v6_single.mat", velkaro::PixelType::kInt32},
                                           OwnType{"../mat73/deflate_int16.mat", velkaro::PixelType::kInt16},
                                           OwnType{"../matio_v73_uint16.mat", velkaro::PixelType::kInt32}));

// The border is the top five rows and the last five columns. The test checks both sides of it:
// masked pixels read 0 in each band, and the others keep the scene's value.
TEST(RasterImport, NoDataSamplesReadAsZeroAndMarkTheirPixels) {
  const Cube scene = test_support::import_cube(raster("scene.mat"));
  const Cube bordered = import_any(raster("bordered.hdr"));
  const std::vector<uint8_t>* mask = cube_no_data_mask(raster("bordered.hdr").c_str());
  ASSERT_NE(mask, nullptr);
  // One byte for each pixel, not for each sample, indexed row by row as r * cols + c.
  ASSERT_EQ(mask->size(), static_cast<size_t>(scene.rows * scene.cols));
  for (int32_t r = 0; r < scene.rows; ++r) {
    for (int32_t c = 0; c < scene.cols; ++c) {
      const bool border = r < 5 || c >= scene.cols - 5;
      ASSERT_EQ((*mask)[r * scene.cols + c], border ? 1 : 0) << r << "," << c;
      for (int32_t b = 0; b < scene.bands; ++b) {
        ASSERT_EQ(bordered.at(r, c, b), border ? 0 : scene.at(r, c, b)) << r << "," << c << "," << b;
      }
    }
  }
}

// GDAL names the file at the start of many messages; the reader's line names
// it already. Only the path as a prefix of a part goes.
TEST(GdalMessages, LoseThePathTheyStartWith) {
  // A part begins at the start of the message or after ": ", and the path goes together with the
  // ", " or ": " behind it, twice in the second case. It stays in mid-part, and when it is only
  // the beginning of a longer name such as a.tif.ovr.
  struct Case {
    const char* message;
    const char* words;
  };
  const Case cases[] = {
      {"/d/a.tif: TIFFReadDirectory:bad", "TIFFReadDirectory:bad"},
      {"/d/a.tif, band 1: IReadBlock failed: /d/a.tif, band 1: TIFFReadScanline() failed.",
       "band 1: IReadBlock failed: band 1: TIFFReadScanline() failed."},
      {"Cannot open /d/a.tif", "Cannot open /d/a.tif"},
      {"/d/a.tif.ovr: missing", "/d/a.tif.ovr: missing"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(formats::without_path(c.message, "/d/a.tif"), c.words) << c.message;
  EXPECT_EQ(formats::without_path("/d/a.tif: x", ""), "/d/a.tif: x");
}

TEST(OutputFormat, TheExtensionPicksTheFormat) {
  // Case is ignored and only the last extension counts, so out.tif.gz is unknown. The dot in
  // "dir.tif/" belongs to a directory and picks nothing.
  const struct {
    const char* path;
    CubeFormat format;
  } cases[] = {
      {"registered.mat", CubeFormat::kMat},   {"./a/b.MAT", CubeFormat::kMat},
      {"out.tif", CubeFormat::kGeoTiff},      {"out.TIFF", CubeFormat::kGeoTiff},
      {"out.img", CubeFormat::kEnvi},         {"dir/out.hdr", CubeFormat::kEnvi},
      {"out.png", CubeFormat::kUnknown},      {"out", CubeFormat::kUnknown},
      {"dir.tif/", CubeFormat::kUnknown},     {"out.tif.gz", CubeFormat::kUnknown},
  };
  for (const auto& c : cases) EXPECT_EQ(formats::output_format_of(c.path), c.format) << c.path;
}

// Either name of the pair gives both. The name given keeps its spelling, so out.HDR stays the
// header while its partner gets a lower-case .img. In "d.x/out" the dot is the directory's, so
// .hdr is appended and nothing is replaced.
TEST(OutputFormat, EnviNamesPairTheDataFileWithItsHeader) {
  EXPECT_EQ(formats::envi_names("out.img").header, "out.hdr");
  EXPECT_EQ(formats::envi_names("out.img").data, "out.img");
  EXPECT_EQ(formats::envi_names("d/out.HDR").data, "d/out.img");
  EXPECT_EQ(formats::envi_names("d/out.HDR").header, "d/out.HDR");
  EXPECT_EQ(formats::envi_names("d.x/out").header, "d.x/out.hdr");
}

TEST(Mat73, VersionFiveHoldsEverythingUpToOneMebibyteShortOfFourGibibytes) {
  // Sizes count 8 bytes a sample: (4294967296 - 1048576) / 8 = 536739840 samples still fit, and
  // one more needs 7.3.
  constexpr int64_t kLimitDoubles = ((int64_t{1} << 32) - (int64_t{1} << 20)) / 8;
  EXPECT_FALSE(mat_internal::needs_mat73(kLimitDoubles, 1, 1));
  EXPECT_TRUE(mat_internal::needs_mat73(kLimitDoubles + 1, 1, 1));
  EXPECT_FALSE(mat_internal::needs_mat73(8192, 8192, 7));  // 3.5 GiB
  EXPECT_TRUE(mat_internal::needs_mat73(8192, 8192, 8));   // 4 GiB
  // Three times this row count exceeds 64 bits and would wrap to a negative number, which looks
  // small; the answer must still be true.
  EXPECT_TRUE(mat_internal::needs_mat73(INT64_MAX / 2, 3, 1));
}

TEST(Mat73, AWrittenFileReadsBackAsTheCube) {
  TempDir dir;
  // Three different dimensions make swapped axes show, and the samples run from -300 to 551, so
  // the sign has to survive as well.
  Cube cube{3, 4, 2, {}};
  for (int32_t i = 0; i < 24; ++i) cube.samples.push_back(i * 37 - 300);
  mat_internal::reference::export_mat73(dir.file("big.mat").c_str(), cube.samples.data(), cube.rows, cube.cols,
                                        cube.bands);
  EXPECT_EQ(test_support::import_cube(dir.file("big.mat")), cube);
  // The window's bounds are inclusive, columns before rows; this one covers the whole cube, so
  // both writers must give the same result.
  mat_internal::fast::export_mat73(dir.file("fast.mat").c_str(), cube.samples.data(), cube.rows, cube.cols,
                                   cube.bands, Window{0, cube.cols - 1, 0, cube.rows - 1});
  EXPECT_EQ(test_support::import_cube(dir.file("fast.mat")), cube);
  // Nothing but the two outputs may remain, so a temporary file left by either writer fails here.
  EXPECT_EQ(test_support::directory_entries(dir.path()), (std::vector<std::string>{"big.mat", "fast.mat"}));
}

TEST(Quicklook, AboutEightTilesAlongTheLongerSide) {
  // An eighth of the longer side, whichever argument that is: 95 / 8 = 11.875 gives 12, 512 / 8
  // gives 64, and 5 / 8 gives 1, since a tile cannot have side 0.
  EXPECT_EQ(velkaro::quicklook_tile_side(95, 95), 12);
  EXPECT_EQ(velkaro::quicklook_tile_side(512, 100), 64);
  EXPECT_EQ(velkaro::quicklook_tile_side(3, 5), 1);
}

TEST(Quicklook, RangeIsTheSecondAndNinetyEighthPercentile) {
  std::vector<int32_t> samples;
  // With 101 values from 0 to 100, percentile p falls exactly on the value p, so no rounding or
  // interpolation rule affects the expected 2 and 98.
  for (int32_t v = 100; v >= 0; --v) samples.push_back(v);  // 0 ... 100, unsorted
  double low = 0;
  double high = 0;
  velkaro::quicklook_detail::percentile_range(samples, low, high);
  EXPECT_EQ(low, 2);
  EXPECT_EQ(high, 98);
  // The variables still hold 2 and 98 here, so the zeros show that an empty input writes both
  // outputs.
  velkaro::quicklook_detail::percentile_range({}, low, high);
  EXPECT_EQ(low, 0);
  EXPECT_EQ(high, 0);
}

// The two kinds of mask have opposite senses: 1 in a no-data mask leaves a pixel out, 1 in valid
// keeps it.
TEST(RefineMask, NoDataPixelsLeaveTheSimilarity) {
  velkaro::RefineImages images;
  images.reference.push_back(velkaro::RefineImage{2, 2, {1, 2, 3, 4}, {}});
  images.target.push_back(velkaro::RefineImage{2, 2, {1, 2, 3, 4}, {1, 1, 0, 1}});
  const std::vector<uint8_t> reference_no_data{0, 1, 0, 0};
  const std::vector<uint8_t> target_no_data{1, 0, 0, 0};
  velkaro::leave_out_no_data(images, &reference_no_data, &target_no_data);
  // An empty valid counts as all pixels valid, so it is filled in first: {0, 1, 0, 0} turns it
  // into {1, 0, 1, 1}.
  EXPECT_EQ(images.reference[0].valid, (std::vector<uint8_t>{1, 0, 1, 1}));
  // A mask only takes pixels away: {1, 1, 0, 1} loses its first pixel, and the third stays 0
  // although the mask does not name it.
  EXPECT_EQ(images.target[0].valid, (std::vector<uint8_t>{0, 1, 0, 1}));
  // Null masks, as given for files without no data, change nothing.
  velkaro::leave_out_no_data(images, nullptr, nullptr);
  EXPECT_EQ(images.target[0].valid, (std::vector<uint8_t>{0, 1, 0, 1}));
}

}  // namespace
