// velkaro's result block as a test reads it back from standard output.
#pragma once

#include <string>

namespace test_support {

struct ResultBlock {
  int peak = 0;
  double scale = 0;
  double angle = 0;
  int dy = 0;
  int dx = 0;
};

// Reads the block that starts at "Result:" in `out`; false when there is no
// such block or a field is missing.
bool parse_result(const std::string& out, ResultBlock& block);

}  // namespace test_support
