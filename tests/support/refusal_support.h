// The standard error of a run that the program refuses, checked as a user
// reads it.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace test_support {

// `err` is the one line `expected` (with its newline) and nothing else, or,
// when `usage` follows it, begins with that line and goes on with the usage.
inline void expect_refusal_message(const std::string& err, const std::string& expected, bool usage) {
  if (usage) {
    EXPECT_EQ(err.substr(0, err.find('\n') + 1), expected);
    EXPECT_NE(err.find("Use: ./velkaro [options]"), std::string::npos) << err;
  } else {
    EXPECT_EQ(err, expected);
  }
}

}  // namespace test_support
