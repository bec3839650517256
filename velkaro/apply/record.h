// The transform of an earlier run, read from its JSON record (--json):
// its Result values, its Refined values when the run refined them, and the
// size of the reference it was made for.
#pragma once

#include <cstdint>
#include <string>

#include "refinement.h"
#include "verification.h"

namespace velkaro {

struct RunRecord {
  int32_t reference_rows = 0;
  int32_t reference_cols = 0;
  // The Result block's values (peak in `candidate`), as the run used them.
  Trial result;
  bool has_refined = false;
  RefinedAnswer refined;
};

// The record in `path`. A file that cannot be read or is not JSON, a record
// without a usable transform or without the reference's size end the run
// with status 1 and one line on standard error.
RunRecord read_run_record(const char* path);

// The record as parsed from `text`; the same failures, `path` naming it.
RunRecord parse_run_record(const std::string& text, const char* path);

}  // namespace velkaro
