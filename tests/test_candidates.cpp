// The candidate search's arithmetic: the scale of a surface row, the shift of
// a correlation peak, the wrap of a trial's angle; and the verification of
// the candidates, fast against straightforward.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "candidates.h"
#include "parallel.h"
#include "verification.h"

namespace {

using velkaro::Candidate;
using velkaro::cplx;
using velkaro::Trial;

TEST(CandidateScale, LowerHalfRowsReadTheRadiusUpperHalfRowsItsInverse) {
  const double tab[8] = {1.0, 1.5, 2.0, 2.5, 4.0, 5.0, 8.0, 10.0};
  struct Case {
    int row;
    int n;
    double scale;
  };
  for (const Case& c : {Case{0, 8, 1.0}, Case{3, 8, 2.5}, Case{4, 8, 4.0},  // up to n/2: the radius itself
                        Case{5, 8, 1.0 / 2.5}, Case{7, 8, 1.0 / 1.5},        // beyond: 1 / tab[n - row]
                        Case{2, 5, 2.0}, Case{3, 5, 1.0 / 2.0}, Case{4, 5, 1.0 / 1.5}}) {  // odd n: n/2 is 2
    EXPECT_EQ(velkaro::candidate_scale(tab, c.row, c.n), c.scale) << "row " << c.row << " of " << c.n;
  }
}

TEST(ShiftFromPeak, UpToHalfTheSideIsNegativeBeyondItPositive) {
  struct Case {
    int t;
    int a;
    int shift;
  };
  for (const Case& c : {Case{0, 8, 0}, Case{1, 8, -1}, Case{4, 8, -4}, Case{5, 8, 3}, Case{7, 8, 1},
                        Case{32, 64, -32}, Case{33, 64, 31}, Case{63, 64, 1}}) {
    EXPECT_EQ(velkaro::shift_from_peak(c.t, c.a), c.shift) << "peak at " << c.t << " of " << c.a;
  }
}

TEST(WrappedAngle, FromThreeHundredAndSixtyOnTheTurnIsTakenOff) {
  struct Case {
    double angle;
    double wrapped;
  };
  for (const Case& c : {Case{0.0, 0.0}, Case{180.0, 180.0}, Case{359.75, 359.75}, Case{360.0, 0.0},
                        Case{367.5, 7.5}, Case{539.0, 179.0}}) {
    EXPECT_EQ(velkaro::wrapped_angle(c.angle), c.wrapped) << c.angle;
  }
}

// What the candidates are read from: the highest entries as quicksort over
// the whole surface leaves them, read from the end.
std::vector<int> strongest_by_quicksort(std::vector<cplx> values, int count) {
  std::vector<int> indices(values.size());
  for (size_t e = 0; e < indices.size(); ++e) indices[e] = static_cast<int>(e);
  velkaro::quicksort(values.data(), indices.data(), 0, static_cast<int>(values.size()) - 1);
  std::vector<int> strongest;
  for (size_t c = 0; c < std::min(values.size(), static_cast<size_t>(count)); ++c) {
    strongest.push_back(indices[indices.size() - 1 - c]);
  }
  return strongest;
}

// Distinct highest entries are selected, ties, NaNs and signed zeros at the
// top are sorted: every surface gives quicksort's candidates, on one thread
// and on several.
TEST(StrongestEntries, AreQuicksortsOnEverySurface) {
  std::mt19937 engine(7);
  std::uniform_real_distribution<double> spread(-1.0, 1.0);
  struct Case {
    const char* name;
    int64_t m;
    int count;
    int distinct_values;  // 0: continuous values
    bool nan;
    bool signed_zero_on_top;
  };
  const Case cases[] = {
      {"distinct", 65536, 50, 0, false, false},      {"distinct, many candidates", 4096, 200, 0, false, false},
      {"fewer entries than candidates", 30, 50, 0, false, false},
      {"ties everywhere", 65536, 50, 40, false, false}, {"ties among the highest", 20000, 50, 5000, false, false},
      {"a NaN", 65536, 50, 0, true, false},          {"signed zeros on top", 1000, 3, 0, false, true},
  };
  for (const Case& c : cases) {
    for (int round = 0; round < 5; ++round) {
      std::vector<cplx> values(static_cast<size_t>(c.m));
      for (cplx& v : values) {
        const double x = spread(engine);
        v.re = c.distinct_values > 0 ? std::floor(x * c.distinct_values) : x;
        v.im = spread(engine);
      }
      if (c.nan) values[static_cast<size_t>(c.m / 3)].re = std::nan("");
      if (c.signed_zero_on_top) {
        for (cplx& v : values) v.re = -std::fabs(v.re) - 1.0;
        values[10].re = 0.0;
        values[20].re = -0.0;
      }
      const std::vector<int> expected = strongest_by_quicksort(values, c.count);
      const int saved = velkaro::fast::thread_count();
      for (const int threads : {1, 4}) {
        velkaro::fast::set_thread_count(threads);
        std::vector<cplx> surface = values;
        std::vector<int> indices(values.size());
        EXPECT_EQ(velkaro::strongest_entries(surface.data(), indices.data(), c.m, c.count), expected)
            << c.name << ", round " << round << ", " << threads << " threads";
      }
      velkaro::fast::set_thread_count(saved);
    }
  }
}

// Maps made side by side (on 8 and on 16 threads at once) and one at a time
// on every thread give the same surface: every one of its entries in the
// same order. The planes of component 0, which the verification reads, are
// left as they were.
TEST(FindCandidatesInPlanes, MapsSideBySideListTheSameEntriesInOrder) {
  constexpr int kSide = 64;  // 1024 entries
  constexpr int64_t kPlane = int64_t{kSide} * kSide;
  std::mt19937 random(11);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::vector<cplx> reference(8 * kPlane);
  std::vector<cplx> target(8 * kPlane);
  for (cplx& sample : reference) sample = {value(random), 0.0};
  for (cplx& sample : target) sample = {value(random), 0.0};
  const int before = velkaro::fast::thread_count();
  velkaro::fast::set_thread_count(1);
  const std::vector<Candidate> expected = velkaro::find_candidates(reference.data(), target.data(), kSide, 1024);
  for (int threads : {1, 16, 24}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    velkaro::fast::set_thread_count(threads);
    std::vector<cplx> reference_work = reference;
    std::vector<cplx> target_work = target;
    const std::vector<Candidate> found =
        velkaro::find_candidates_in_planes(reference_work.data(), target_work.data(), kSide, 1024);
    ASSERT_EQ(found.size(), expected.size());
    for (size_t c = 0; c < found.size(); ++c) {
      ASSERT_EQ(found[c].scale, expected[c].scale) << "candidate " << c;
      ASSERT_EQ(found[c].angle, expected[c].angle) << "candidate " << c;
    }
    EXPECT_EQ(std::memcmp(reference_work.data(), reference.data(), kPlane * sizeof(cplx)), 0);
    EXPECT_EQ(std::memcmp(target_work.data(), target.data(), kPlane * sizeof(cplx)), 0);
  }
  velkaro::fast::set_thread_count(before);
}

TEST(RecordIfBetter, AHigherPeakWinsAndEqualPeaksKeepTheFirst) {
  Trial best;
  velkaro::record_if_better(0.0, 5, 8, 1.0, 0.0, 0, best);
  EXPECT_EQ(best.candidate, -1);  // a peak of 0 never correlates
  velkaro::record_if_better(2.0, 6 * 8 + 1, 8, 1.25, 30.0, 4, best);
  velkaro::record_if_better(2.0, 3, 8, 0.5, 90.0, 7, best);
  EXPECT_EQ(best.candidate, 4);
  EXPECT_EQ(best.scale, 1.25);
  EXPECT_EQ(best.angle, 30.0);
  EXPECT_EQ(best.DY, 2);   // row 6 of 8
  EXPECT_EQ(best.DX, -1);  // column 1
}

// A smooth image without symmetry, a x a.
std::vector<cplx> scene(int a) {
  std::mt19937 engine(11);
  std::uniform_real_distribution<double> noise(-20.0, 20.0);
  std::vector<cplx> image(static_cast<size_t>(a) * a);
  for (int r = 0; r < a; ++r) {
    for (int c = 0; c < a; ++c) {
      const double blob = 900.0 * std::exp(-((r - 20.0) * (r - 20.0) + (c - 37.0) * (c - 37.0)) / 60.0);
      const double waves = 300.0 * std::sin(0.3 * r + 0.11 * c * c / a);
      image[static_cast<size_t>(r) * a + c] = {blob + waves + noise(engine), 0.0};
    }
  }
  return image;
}

// The target is the reference moved cyclically 3 rows down and 5 columns
// right; one candidate of eight is the identity. On four threads the fast
// verification must find the same trial as the straightforward one, bit for
// bit, and that trial must be the identity with the shift that undoes the move.
TEST(VerifyCandidates, FastFormFindsTheStraightforwardFormsTrialOnFourThreads) {
  constexpr int a = 64;
  const std::vector<cplx> reference = scene(a);
  std::vector<cplx> target(reference.size());
  for (int r = 0; r < a; ++r) {
    for (int c = 0; c < a; ++c) target[static_cast<size_t>((r + 3) % a) * a + (c + 5) % a] = reference[r * a + c];
  }
  const std::vector<Candidate> candidates = {{0.8, 10.0},  {1.25, 300.0}, {1.0, 45.0},  {1.0, 180.0},
                                             {0.95, 5.0},  {1.1, 350.0},  {0.7, 200.0}, {1.5, 90.0}};
  const int threads = velkaro::fast::thread_count();
  velkaro::fast::set_thread_count(4);
  const Trial fast = velkaro::fast::verify_candidates(candidates, reference.data(), target.data(), a);
  const Trial straightforward = velkaro::reference::verify_candidates(candidates, reference.data(), target.data(), a);
  velkaro::fast::set_thread_count(threads);
  EXPECT_EQ(std::memcmp(&fast.peak, &straightforward.peak, sizeof(double)), 0)
      << fast.peak << " against " << straightforward.peak;
  EXPECT_EQ(fast.scale, straightforward.scale);
  EXPECT_EQ(fast.angle, straightforward.angle);
  EXPECT_EQ(fast.DY, straightforward.DY);
  EXPECT_EQ(fast.DX, straightforward.DX);
  EXPECT_EQ(fast.candidate, straightforward.candidate);
  // Candidate 3's second trial turns by 360, which is no turn at all.
  EXPECT_EQ(fast.candidate, 3);
  EXPECT_EQ(fast.angle, 360.0);
  EXPECT_EQ(fast.DY, 3);
  EXPECT_EQ(fast.DX, 5);
}

}  // namespace
