// The threads that a thread's own parallel loops may take.
#pragma once

#include <cstdint>

// The main thread owns OpenMP's team and takes all of it (outside a parallel
// region). Any other thread takes one, since a team of its own would compete
// with the main one, unless it was granted more: a reader that runs while
// the main thread is in a serial stage may take the cores that stage leaves
// idle. Without OpenMP, one.
int threads_of_this_thread();
// Lets the calling thread's parallel loops take `threads` threads (at least one).
void grant_threads_to_this_thread(int threads);

// Threads for `pieces` independent pieces of a compression, each thread
// holding `footprint_bytes`: no more than OpenMP's team or the pieces (one
// without OpenMP), and under a memory limit no more than a quarter of what
// the limit leaves goes to them.
int threads_for_pieces(int64_t pieces, int64_t footprint_bytes);

// The thread of the team that runs the current iteration of a parallel loop
// (0 outside one, and in a build without OpenMP).
int team_thread();
