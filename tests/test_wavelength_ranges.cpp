// Wavelength ranges as the command line gives them, the bands whose centres
// they hold, and the band wavelengths read from a file's metadata.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wavelength_ranges.h"

namespace {

using velkaro::WavelengthRange;

// The fixtures' six band centres, in nanometres.
const std::vector<double> kCentres = {401.5, 404.7, 407.9, 411.1, 414.3, 417.5};

struct RangeCase {
  const char* text;
  std::vector<int32_t> bands;  // 0-based, ascending, from kCentres
};

class WavelengthRangeTest : public ::testing::TestWithParam<RangeCase> {};

TEST_P(WavelengthRangeTest, ChoosesTheBandsWhoseCentresItHolds) {
  const RangeCase& c = GetParam();
  std::vector<WavelengthRange> ranges;
  std::string problem;
  ASSERT_TRUE(velkaro::parse_wavelength_ranges(c.text, ranges, problem)) << c.text << ": " << problem;
  EXPECT_EQ(velkaro::bands_in_ranges(kCentres, ranges), c.bands) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, WavelengthRangeTest,
    ::testing::Values(RangeCase{"400-420", {0, 1, 2, 3, 4, 5}},
                      RangeCase{"404-412", {1, 2, 3}},
                      // The ends belong to the range.
                      RangeCase{"404.7-411.1", {1, 2, 3}},
                      RangeCase{"404.71-411.09", {2}},
                      RangeCase{"407.9-407.9", {2}},
                      // Several ranges, in any order, overlapping or not: each band once, ascending.
                      RangeCase{"414-420,400-402", {0, 4, 5}},
                      RangeCase{"400-410,405-412", {0, 1, 2, 3}},
                      RangeCase{"0-1000", {0, 1, 2, 3, 4, 5}},
                      RangeCase{"402-404", {}},
                      RangeCase{"700-1000", {}},
                      RangeCase{"0.4-0.42", {}}));

TEST(WavelengthRanges, MalformedTextsAreRefusedWithTheirReason) {
  const char* const refused[] = {"750",     "-700",       "700-",     "700--900", "a-b",    "700-1000,",
                                 ",700-900", "1000-700",  "700-900;1000-1100",    " 700-900", "700-900 ",
                                 "1e3-2e3", "700.-900",   ".7-.9",    "+7-9",     "inf-inf", "nan-nan",
                                 "700-900-1000"};
  for (const char* text : refused) {
    std::vector<WavelengthRange> ranges;
    std::string problem;
    EXPECT_FALSE(velkaro::parse_wavelength_ranges(text, ranges, problem)) << text;
    EXPECT_TRUE(ranges.empty()) << text;
    EXPECT_EQ(problem, "'" + std::string(text) + "'");
  }
  std::vector<WavelengthRange> ranges;
  std::string problem;
  EXPECT_FALSE(velkaro::parse_wavelength_ranges("", ranges, problem));
  EXPECT_EQ(problem, "an empty range");
  // A number too large for a double is refused rather than read as infinity.
  const std::string huge(400, '9');
  EXPECT_FALSE(velkaro::parse_wavelength_ranges("1-" + huge, ranges, problem));
}

TEST(WavelengthRanges, BandWavelengthsAsMetadataGivesThem) {
  struct Case {
    const char* text;
    bool read;
    double value;
  };
  const Case cases[] = {{"401.5", true, 401.5}, {" 0.4015 ", true, 0.4015}, {"1.2e3", true, 1200.0},
                        {"", false, 0.0},       {"  ", false, 0.0},        {"401.5 nm", false, 0.0},
                        {"nan", false, 0.0},    {"inf", false, 0.0}};
  for (const Case& c : cases) {
    double value = -1.0;
    EXPECT_EQ(velkaro::parse_band_wavelength(c.text, value), c.read) << c.text;
    EXPECT_EQ(value, c.read ? c.value : -1.0) << c.text;
  }
}

}  // namespace
