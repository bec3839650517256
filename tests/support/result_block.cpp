/*
 * Scans five fields from the first "Result:" in the text.
 */
#include "result_block.h"

#include <cstdio>

namespace test_support {

bool parse_result(const std::string& out, ResultBlock& block) {
  const size_t start = out.find("Result:");
  if (start == std::string::npos) return false;
  // Fields before a missing one are already stored when this fails.
  return std::sscanf(out.c_str() + start, "Result:\n\tPeak: %d\n\tScal: %lf\n\tRot: %lf\n\tDY: %d\n\tDX: %d",
                     &block.peak, &block.scale, &block.angle, &block.dy, &block.dx) == 5;
}

}  // namespace test_support
