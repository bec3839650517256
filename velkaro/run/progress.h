// Progress of a long run on standard error, shown only when standard error is
// a terminal, so that scripts and the result block on standard output see
// nothing of it. Safe to call from several threads.
#pragma once

namespace velkaro {

// Shows "velkaro: <stage> <done>/<total>" on one line, overwritten by the
// next call; the line ends when done reaches total.
void show_progress(const char* stage, int done, int total);
// With `silent`, show_progress shows nothing: for work done inside another
// program's call.
void silence_progress(bool silent);

}  // namespace velkaro
