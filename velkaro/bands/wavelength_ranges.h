// Ranges of band-centre wavelengths as a user writes them ("700-1000",
// "400-700,850-900"), in the units of the file they apply to, and the bands
// whose centres they hold.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velkaro {

// An inclusive range of wavelengths, low <= high, in a file's own units.
struct WavelengthRange {
  double low;
  double high;
};

// The ranges a command line gives for one side, with the text it gave them
// in (for messages and the record). No ranges: the option was not given.
struct WavelengthChoice {
  std::string text;
  std::vector<WavelengthRange> ranges;

  bool given() const { return !ranges.empty(); }
};

// Reads `text` as comma-separated ranges "a-b" of decimal numbers (digits,
// optionally a point and more digits), a <= b. False, with `problem` saying
// why, for an empty text or any other text.
bool parse_wavelength_ranges(const std::string& text, std::vector<WavelengthRange>& ranges, std::string& problem);

// A band's wavelength as a file's metadata gives it ("401.5", " 0.4015 "):
// a finite number, blanks around it allowed. False for anything else.
bool parse_band_wavelength(const std::string& text, double& wavelength);

// The 0-based indices, ascending, of the `centres` that lie in one of the
// ranges or more.
std::vector<int32_t> bands_in_ranges(const std::vector<double>& centres, const std::vector<WavelengthRange>& ranges);

}  // namespace velkaro
