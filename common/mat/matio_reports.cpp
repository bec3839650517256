#include "matio_reports.h"

namespace mat_internal {

namespace {

int matio_levels_seen = 0;

void remember_matio_report(int level, char* /*message*/) { matio_levels_seen |= level; }

}  // namespace

void listen_to_matio() {
  Mat_LogInitFunc("readmat_libmatio", remember_matio_report);
  forget_matio_reports();
}

void forget_matio_reports() { matio_levels_seen = 0; }

bool matio_reported(int levels) { return (matio_levels_seen & levels) != 0; }

}  // namespace mat_internal
