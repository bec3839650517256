#include "wavelength_ranges.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "comma_list.h"

namespace velkaro {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A wavelength of a range: digits, then optionally a point and digits.
// `end` is left after it.
bool read_range_number(const char* text, const char** end, double& number) {
  const char* p = text;
  if (!is_digit(*p)) return false;
  while (is_digit(*p)) ++p;
  if (*p == '.') {
    ++p;
    if (!is_digit(*p)) return false;
    while (is_digit(*p)) ++p;
  }
  // The characters checked above are all that strtod reads, so the value is
  // that of the text alone; an overflow gives infinity, refused.
  number = std::strtod(text, nullptr);
  if (!std::isfinite(number)) return false;
  *end = p;
  return true;
}

// One item "a-b" from `text` up to `stop` (a comma or the end).
bool read_range(const char* text, const char* stop, WavelengthRange& range) {
  const char* end = nullptr;
  if (!read_range_number(text, &end, range.low) || end == stop || *end != '-') return false;
  if (!read_range_number(end + 1, &end, range.high) || range.high < range.low) return false;
  return end == stop;
}

}  // namespace

bool parse_wavelength_ranges(const std::string& text, std::vector<WavelengthRange>& ranges, std::string& problem) {
  return parse_comma_list(text, "an empty range", read_range, ranges, problem);
}

bool parse_band_wavelength(const std::string& text, double& wavelength) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return false;
  const size_t last = text.find_last_not_of(" \t\r\n");
  const std::string number = text.substr(first, last - first + 1);
  char* end = nullptr;
  const double value = std::strtod(number.c_str(), &end);
  if (end != number.c_str() + number.size() || !std::isfinite(value)) return false;
  wavelength = value;
  return true;
}

std::vector<int32_t> bands_in_ranges(const std::vector<double>& centres, const std::vector<WavelengthRange>& ranges) {
  std::vector<int32_t> indices;
  for (size_t band = 0; band < centres.size(); ++band) {
    const double centre = centres[band];
    const bool inside = std::any_of(ranges.begin(), ranges.end(), [centre](const WavelengthRange& range) {
      return range.low <= centre && centre <= range.high;
    });
    if (inside) indices.push_back(static_cast<int32_t>(band));
  }
  return indices;
}

}  // namespace velkaro
