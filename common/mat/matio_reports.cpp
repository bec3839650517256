#include "matio_reports.h"

#include <mutex>

namespace mat_internal {

namespace {

// Per thread: matio reports on the thread that calls it, and two inputs may
// be read at once.
thread_local int matio_levels_seen = 0;
std::once_flag logger_taken;

void remember_matio_report(int level, char* /*message*/) { matio_levels_seen |= level; }

}  // namespace

void listen_to_matio() {
  std::call_once(logger_taken, [] { Mat_LogInitFunc("readmat_libmatio", remember_matio_report); });
  forget_matio_reports();
}

void forget_matio_reports() { matio_levels_seen = 0; }

bool matio_reported(int levels) { return (matio_levels_seen & levels) != 0; }

}  // namespace mat_internal
