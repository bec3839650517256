// Names of parameterised cases. gtest allows letters, digits and underscores
// only; ctest lists the cases by these names, so they say what a case holds.
#pragma once

#include <cstdio>
#include <string>
#include <type_traits>

namespace test_support {

// A number as part of a case name: -90 gives "minus90", 0.25 gives "0p25".
template <typename Number>
std::string number_name(Number value) {
  static_assert(std::is_arithmetic<Number>::value, "a number");
  std::string text;
  if constexpr (std::is_integral<Number>::value) {
    text = std::to_string(value);
  } else {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.10g", static_cast<double>(value));
    text = buffer;
  }
  std::string name;
  for (char ch : text) {
    if (ch == '-') {
      name += "minus";
    } else if (ch == '.') {
      name += 'p';
    } else if (ch == '+') {
      name += "plus";
    } else {
      name += ch;
    }
  }
  return name;
}

}  // namespace test_support
