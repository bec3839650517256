/*
 * Checks that velkaro::quicksort sorts by real part and leaves ties in one particular order. Both
 * it and a plain recursive sort start from the same values and the indices 0, 1, 2 and so on, so
 * equal index arrays afterwards mean the same final permutation. Imaginary parts must not travel
 * with the real ones.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "search.h"

namespace {

using velkaro::cplx;

// The partition-exchange sort written out as plain recursion: the order it
// leaves equal values in decides the candidate numbers.
void recursive_oracle(cplx* values, int* indices, int left, int right) {
  // The pivot is copied because the swaps below can move the middle element.
  const double pivot = values[(left + right) / 2].re;
  int i = left;
  int j = right;
  do {
    while (values[i].re < pivot && i < right) i++;
    while (values[j].re > pivot && j > left) j--;
    // Both scans stop at values equal to the pivot, so ties are swapped too: three equal values
    // with indices 0, 1, 2 end as 2, 1, 0. At i == j the swap changes nothing, but the steps after
    // it end the loop.
    if (i <= j) {
      std::swap(values[i].re, values[j].re);
      std::swap(indices[i], indices[j]);
      i++;
      j--;
    }
  } while (i <= j);
  if (left < j) recursive_oracle(values, indices, left, j);
  if (i < right) recursive_oracle(values, indices, i, right);
}

struct Sorted {
  std::vector<cplx> values;
  std::vector<int> indices;
};

template <typename Sort>
Sorted sort_with(Sort sort, std::vector<cplx> values) {
  std::vector<int> indices(values.size());
  for (size_t e = 0; e < indices.size(); ++e) indices[e] = static_cast<int>(e);
  // The right bound is inclusive, and the values must not be empty: the oracle reads its pivot
  // before it checks the range.
  sort(values.data(), indices.data(), 0, static_cast<int>(values.size()) - 1);
  return {values, indices};
}

std::vector<cplx> random_values(size_t count, int distinct, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pick(0, distinct - 1);
  std::vector<cplx> values(count);
  // The imaginary part records the starting position, which shows whether a sort moved it.
  for (size_t e = 0; e < count; ++e) values[e] = {static_cast<double>(pick(random)), static_cast<double>(e)};
  return values;
}

TEST(Quicksort, SortsAscendingAndMovesTheIndicesAlong) {
  const std::vector<cplx> values = {{5, 0}, {-1, 0}, {3, 0}, {3, 0}, {0, 0}, {8, 0}, {-7, 0}};
  const Sorted sorted = sort_with(velkaro::quicksort, values);
  for (size_t e = 0; e < values.size(); ++e) {
    if (e > 0) {
      EXPECT_LE(sorted.values[e - 1].re, sorted.values[e].re);
    }
    EXPECT_EQ(sorted.values[e].re, values[sorted.indices[e]].re);
  }
}

TEST(Quicksort, LeavesTheImaginaryPartsWhereTheyAre) {
  const std::vector<cplx> values = random_values(200, 7, 3);
  const Sorted sorted = sort_with(velkaro::quicksort, values);
  for (size_t e = 0; e < values.size(); ++e) EXPECT_EQ(sorted.values[e].im, values[e].im);
}

TEST(Quicksort, OrdersEqualValuesExactlyAsThePartitionSchemeDoes) {
  // Few distinct values give many ties; all equal, two values, then wider spreads.
  for (int distinct : {1, 2, 3, 10, 1000}) {
    for (size_t count : {1u, 2u, 5u, 64u, 1000u, 4096u}) {
      const std::vector<cplx> values = random_values(count, distinct, static_cast<unsigned>(count * 31 + distinct));
      const Sorted expected = sort_with(recursive_oracle, values);
      const Sorted actual = sort_with(velkaro::quicksort, values);
      ASSERT_EQ(actual.indices, expected.indices) << distinct << " distinct, " << count << " values";
    }
  }
}

TEST(Quicksort, SurvivesNotANumber) {
  // Comparisons with NaN are false, so a NaN stops either scan as a tie would. Ascending order
  // means nothing here; only the agreement of the indices is checked.
  std::vector<cplx> values = random_values(100, 5, 9);
  values[50].re = NAN;
  values[0].re = NAN;
  const Sorted expected = sort_with(recursive_oracle, values);
  const Sorted actual = sort_with(velkaro::quicksort, values);
  EXPECT_EQ(actual.indices, expected.indices);
}

}  // namespace
