/*
 * Converts band lists between text, runs numbered from 1 and sorted 0-based indices. Going to
 * indices and back normalises a list: "5,1-3,2-4" becomes indices 0 to 4, then the single run 1-5.
 */
#include "band_list.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "comma_list.h"

namespace velkaro {

namespace {

// A band number: decimal digits only, from 1 to INT32_MAX. `end` is left
// after the digits.
bool read_band_number(const char* text, const char** end, int32_t& number) {
  // strtoll alone would also accept leading blanks and a sign, as in "+5".
  if (*text < '0' || *text > '9') return false;
  errno = 0;
  char* after = nullptr;
  const long long value = std::strtoll(text, &after, 10);
  if (errno != 0 || value < 1 || value > INT32_MAX) return false;
  number = static_cast<int32_t>(value);
  *end = after;
  return true;
}

// One item, "n" or "a-b", from `text` up to `stop` (a comma or the end).
bool read_band_run(const char* text, const char* stop, BandRun& run) {
  const char* end = nullptr;
  if (!read_band_number(text, &end, run.first)) return false;
  run.last = run.first;
  if (end != stop && *end == '-') {
    if (!read_band_number(end + 1, &end, run.last) || run.last < run.first) return false;
  }
  // Leftover characters refuse the item, as in "12x" or "1-2-3".
  return end == stop;
}

}  // namespace

bool parse_band_list(const std::string& text, std::vector<BandRun>& runs, std::string& problem) {
  return parse_comma_list(text, "an empty list", read_band_run, runs, problem);
}

int32_t highest_band(const std::vector<BandRun>& runs) {
  int32_t highest = 0;
  for (const BandRun& run : runs) highest = std::max(highest, run.last);
  return highest;
}

std::vector<int32_t> band_indices(const std::vector<BandRun>& runs) {
  std::vector<int32_t> indices;
  for (const BandRun& run : runs) {
    // The 64-bit counter can step past a last band of INT32_MAX, where an int32_t would overflow.
    for (int64_t band = run.first; band <= run.last; ++band) indices.push_back(static_cast<int32_t>(band - 1));
  }
  // unique drops only adjacent duplicates, hence the sort first.
  std::sort(indices.begin(), indices.end());
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  return indices;
}

std::vector<BandRun> band_runs(const std::vector<int32_t>& indices) {
  std::vector<BandRun> runs;
  for (const int32_t index : indices) {
    // A run's 1-based last equals the 0-based index of the next band. For 0, 1, 4: 0 opens 1-1, 1
    // extends it to 1-2, and 4 opens 5-5.
    if (!runs.empty() && runs.back().last == index) {
      runs.back().last = index + 1;
    } else {
      runs.push_back(BandRun{index + 1, index + 1});
    }
  }
  return runs;
}

}  // namespace velkaro
