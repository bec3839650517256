// Band lists as the command line gives them: what they select, and the texts
// refused with the reason the message gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "band_list.h"

namespace {

using velkaro::BandRun;

struct ListCase {
  const char* text;
  std::vector<int32_t> indices;  // 0-based, ascending; empty: refused
  int32_t highest;
};

class BandListTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(BandListTest, SelectsOrRefuses) {
  const ListCase& c = GetParam();
  std::vector<BandRun> runs;
  std::string problem;
  const bool read = velkaro::parse_band_list(c.text, runs, problem);
  if (c.indices.empty()) {
    EXPECT_FALSE(read) << c.text;
    EXPECT_TRUE(runs.empty());
    EXPECT_EQ(problem, *c.text == '\0' ? std::string("an empty list") : "'" + std::string(c.text) + "'");
    return;
  }
  ASSERT_TRUE(read) << c.text << ": " << problem;
  EXPECT_EQ(velkaro::band_indices(runs), c.indices) << c.text;
  EXPECT_EQ(velkaro::highest_band(runs), c.highest) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Lists, BandListTest,
    ::testing::Values(ListCase{"1", {0}, 1}, ListCase{"3-5", {2, 3, 4}, 5}, ListCase{"1-3,7,9-10", {0, 1, 2, 6, 8, 9}, 10},
                      // Named twice or out of order: each band enters once, in band order.
                      ListCase{"5,1-3,2", {0, 1, 2, 4}, 5}, ListCase{"4-4", {3}, 4},
                      ListCase{"2147483647", {2147483646}, 2147483647},
                      // Refused: empty, empty items, zero, a run backwards, signs, spaces,
                      // words, an open run, a number beyond 32 bits.
                      ListCase{"", {}, 0}, ListCase{",", {}, 0}, ListCase{"1,", {}, 0}, ListCase{"1,,2", {}, 0},
                      ListCase{"0", {}, 0}, ListCase{"0-3", {}, 0}, ListCase{"5-2", {}, 0},
                      ListCase{"-3", {}, 0}, ListCase{"+3", {}, 0}, ListCase{"1- 3", {}, 0},
                      ListCase{" 1", {}, 0}, ListCase{"1 ", {}, 0}, ListCase{"red", {}, 0},
                      ListCase{"1-", {}, 0}, ListCase{"1-2-3", {}, 0}, ListCase{"2147483648", {}, 0},
                      ListCase{"1.5", {}, 0}));

}  // namespace

namespace {

// Indices back to a list, as a run chosen by wavelength gives them on: the
// list names the same bands, in the fewest runs.
TEST(BandList, RunsOfIndicesNameTheSameBands) {
  const std::vector<std::vector<int32_t>> cases = {{}, {0}, {0, 1, 2}, {1, 2, 3, 5}, {0, 2, 4}, {9, 10, 40, 41, 42}};
  const std::vector<size_t> run_counts = {0, 1, 1, 2, 3, 2};
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::vector<BandRun> runs = velkaro::band_runs(cases[i]);
    EXPECT_EQ(velkaro::band_indices(runs), cases[i]) << i;
    EXPECT_EQ(runs.size(), run_counts[i]) << i;
  }
  const std::vector<BandRun> runs = velkaro::band_runs({1, 2, 3, 5});
  EXPECT_EQ(runs[0].first, 2);
  EXPECT_EQ(runs[0].last, 4);
  EXPECT_EQ(runs[1].first, 6);
  EXPECT_EQ(runs[1].last, 6);
}

}  // namespace
