// Threads for the independent parts of the numerical work.
//
// Regions run on as many threads as OpenMP allows (OMP_NUM_THREADS, all
// cores by default), on one thread for small amounts of work, and on one
// thread inside a region that is already parallel. Every task writes its own
// part of the result, so the results do not depend on the number of threads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velkaro::fast {

// Threads for `tasks` independent tasks that together touch `samples` samples.
int threads_for(int64_t tasks, int64_t samples);
// The calling thread's number within its region, 0 outside one.
int thread_index();
// Caps the threads of later regions (as OMP_NUM_THREADS does at start-up).
void set_thread_count(int threads);
// The cap in force.
int thread_count();

// One scratch area per thread of a region, taken by the calling thread
// before the work starts. The calling thread keeps it for its next calls
// instead of giving it back to the system; its contents are not cleared.
// Stops with "no memoria" (status 255) when it cannot be allocated.
class ThreadScratch {
 public:
  ThreadScratch(int threads, int64_t doubles_per_thread);
  ~ThreadScratch();
  ThreadScratch(const ThreadScratch&) = delete;
  ThreadScratch& operator=(const ThreadScratch&) = delete;
  // The area of thread `index` of the region it was made for; 0 outside it.
  double* slot(int index) const { return data_ + static_cast<int64_t>(index) * per_thread_; }

 private:
  double* data_;
  int64_t capacity_;
  int64_t per_thread_;
};

// Gives the calling thread's kept scratch areas back to the system, once a
// stage is over whose large areas later stages do not need.
void release_kept_scratch();
// Starts `run` on a detached thread of its own with a stack of `stack_bytes`;
// false when no thread can be made (a limit on threads or memory).
bool start_detached_thread(void* (*run)(void*), size_t stack_bytes);

// The same on every thread of the regions, once a stage is over whose areas
// no later stage needs (the search's, before the assembly).
void release_kept_scratch_of_every_thread();

}  // namespace velkaro::fast
