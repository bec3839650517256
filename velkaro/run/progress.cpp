#include "progress.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace velkaro {

namespace {

std::atomic<bool> progress_silenced{false};

}  // namespace

void silence_progress(bool silent) { progress_silenced.store(silent); }

void show_progress(const char* stage, int done, int total) {
  static const bool on_terminal = isatty(STDERR_FILENO) == 1;
  if (!on_terminal || progress_silenced.load()) return;
  static std::mutex guard;
  static const char* shown_stage = nullptr;
  static int shown_done = 0;
  std::lock_guard<std::mutex> lock(guard);
  // Threads report counts that they took in order but may arrive out of it:
  // a count is never replaced by a smaller one of the same stage.
  if (stage == shown_stage && done <= shown_done) return;
  shown_stage = stage;
  shown_done = done;
  std::fprintf(stderr, "\rvelkaro: %s %d/%d", stage, done, total);
  if (done >= total) std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace velkaro
