/*
 * Times the run by recording only when each stage begins; durations are worked out on request.
 */
#include "stage_clock.h"

#include <chrono>

namespace velkaro {

namespace {

using Clock = std::chrono::steady_clock;

struct Stage {
  // The pointer is kept, not the text, so the string must outlive the stage list.
  const char* name;
  Clock::time_point start;
};

const Clock::time_point process_start = Clock::now();
std::vector<Stage> stages;

double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

void begin_stage(const char* name) { stages.push_back(Stage{name, Clock::now()}); }

std::vector<std::pair<std::string, double>> stage_seconds() {
  const Clock::time_point now = Clock::now();
  std::vector<std::pair<std::string, double>> seconds;
  for (size_t i = 0; i < stages.size(); ++i) {
    // A stage ends where the next begins, the last one at now: starts at 0, 2 and 5 s read at 9 s
    // give 2, 3 and 4.
    const Clock::time_point end = i + 1 < stages.size() ? stages[i + 1].start : now;
    seconds.emplace_back(stages[i].name, seconds_between(stages[i].start, end));
  }
  return seconds;
}

double run_seconds() { return seconds_between(process_start, Clock::now()); }

}  // namespace velkaro
