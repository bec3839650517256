// Wall time of a run's stages, for the run's record.
//
// The run marks where each stage begins; a stage ends where the next one
// begins. Marking reads a steady clock and nothing else, so it never touches
// the numerics.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace velkaro {

// Ends the running stage, if any, and begins `name` (a literal).
void begin_stage(const char* name);

// The stages in the order they began and their seconds, the running one up
// to now.
std::vector<std::pair<std::string, double>> stage_seconds();

// Seconds since the process started its clock (before main).
double run_seconds();

}  // namespace velkaro
