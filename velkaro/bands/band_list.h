// Lists of band numbers as a user writes them ("1-60,75,90-120", numbered
// from 1): their syntax, read when the command line is, and their range,
// checked once a cube's band count is known.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velkaro {

// An inclusive run of band numbers, first <= last, both from 1.
struct BandRun {
  int32_t first;
  int32_t last;
};

// Reads `text` as comma-separated numbers and runs ("a-b", a <= b) of
// numbers from 1. False, with `problem` saying why, for an empty list or
// any other text.
bool parse_band_list(const std::string& text, std::vector<BandRun>& runs, std::string& problem);

// The greatest band a list names.
int32_t highest_band(const std::vector<BandRun>& runs);

// The bands of the list as 0-based indices, ascending, each once: a band
// named twice enters once.
std::vector<int32_t> band_indices(const std::vector<BandRun>& runs);

// The band list of 0-based `indices` (ascending, each once): runs of
// consecutive bands, numbered from 1.
std::vector<BandRun> band_runs(const std::vector<int32_t>& indices);

}  // namespace velkaro
