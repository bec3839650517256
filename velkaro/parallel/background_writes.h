// Files written on one background thread while the run goes on.
//
// The tasks run one after another in the order they were given, as they
// would have run in the main flow; they must not read H, V or B, which the
// main flow goes on changing. A task that fails keeps its message (see
// hold_failures_on_this_thread): the main flow reports it when it waits for
// the tasks, and before any failure of its own, so that the run ends with
// the message and status that writing in order would have given.
#pragma once

#include <cstddef>
#include <functional>

namespace velkaro {

// Queues `task`; the thread starts with the first one.
void write_in_background(std::function<void()> task);
// Waits for every task given so far; a held failure ends the process here.
void finish_background_writes();
// Waits until at most `pending` of the tasks given so far are still to end
// (the last ones given, as the tasks run in order); a held failure ends the
// process here.
void wait_for_background_writes(size_t pending);

}  // namespace velkaro
