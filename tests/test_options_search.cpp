// The candidate count that --candidates gives the search: the strongest
// entries of the sum surface from the highest down, the default list's
// beginning or continuation, cut to the entries that exist.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "candidates.h"

namespace {

using velkaro::Candidate;
using velkaro::cplx;

constexpr int kSide = 16;  // a surface of 8 x 8 = 64 entries

// Eight a x a planes of noise: a surface without ties worth naming.
std::vector<cplx> noise_planes(unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::vector<cplx> planes(8 * kSide * kSide);
  for (cplx& sample : planes) sample = {value(random), value(random)};
  return planes;
}

void expect_same_candidates(const std::vector<Candidate>& list, const std::vector<Candidate>& expected,
                            size_t count) {
  ASSERT_GE(list.size(), count);
  ASSERT_GE(expected.size(), count);
  for (size_t c = 0; c < count; ++c) {
    EXPECT_EQ(list[c].scale, expected[c].scale) << "candidate " << c;
    EXPECT_EQ(list[c].angle, expected[c].angle) << "candidate " << c;
  }
}

TEST(CandidateCount, AnyCountListsTheSameEntriesFromTheHighestDown) {
  const std::vector<cplx> reference = noise_planes(1);
  const std::vector<cplx> target = noise_planes(2);
  const std::vector<Candidate> by_default = velkaro::find_candidates(reference.data(), target.data(), kSide);
  ASSERT_EQ(by_default.size(), 50u);
  expect_same_candidates(velkaro::find_candidates(reference.data(), target.data(), kSide, 50), by_default, 50);
  const std::vector<Candidate> one = velkaro::find_candidates(reference.data(), target.data(), kSide, 1);
  ASSERT_EQ(one.size(), 1u);
  expect_same_candidates(one, by_default, 1);
  const std::vector<Candidate> all = velkaro::find_candidates(reference.data(), target.data(), kSide, 64);
  ASSERT_EQ(all.size(), 64u);
  expect_same_candidates(all, by_default, 50);
  // Every entry once: no candidate repeats.
  for (size_t i = 0; i < all.size(); ++i) {
    for (size_t j = i + 1; j < all.size(); ++j) {
      EXPECT_FALSE(all[i].scale == all[j].scale && all[i].angle == all[j].angle) << i << " and " << j;
    }
  }
}

TEST(CandidateCount, IsCutToTheEntriesOfTheSurface) {
  const std::vector<cplx> reference = noise_planes(3);
  const std::vector<cplx> target = noise_planes(4);
  EXPECT_EQ(velkaro::find_candidates(reference.data(), target.data(), kSide, 65).size(), 64u);
  EXPECT_EQ(velkaro::surface_entries(kSide), 64);
  EXPECT_EQ(velkaro::surface_entries(4), 4);
  EXPECT_EQ(velkaro::surface_entries(1 << 16), int64_t{1} << 30);
}

}  // namespace
