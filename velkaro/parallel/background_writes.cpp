#include "background_writes.h"

#include <omp.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "failure.h"
#include "parallel.h"

namespace velkaro {

namespace {

struct Queue {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::function<void()>> tasks;
  bool running = false;  // a task is under way
  bool started = false;
  bool inline_only = false;  // no thread could be made: tasks run at once
  HeldFailure failure;
};

// Never destroyed: the thread may still wait on it while the process exits.
Queue& queue() {
  static Queue* const instance = new Queue;
  return *instance;
}

// The lock orders the held failure before the waiters' next look at it.
void wake_the_waiters() {
  Queue& q = queue();
  { std::lock_guard<std::mutex> lock(q.mutex); }
  q.changed.notify_all();
}

void* run_tasks(void*) {
  hold_failures_on_this_thread(&queue().failure, wake_the_waiters);
  // The writes are small next to the numerical work: one thread for them.
  omp_set_num_threads(1);
  Queue& q = queue();
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(q.mutex);
      q.changed.wait(lock, [&] { return !q.tasks.empty(); });
      task = std::move(q.tasks.front());
      q.tasks.pop_front();
      q.running = true;
    }
    task();
    {
      std::lock_guard<std::mutex> lock(q.mutex);
      q.running = false;
    }
    q.changed.notify_all();
  }
  return nullptr;
}

// The writer's stack holds a block of samples and a few frames.
constexpr size_t kWriterStack = size_t{1} << 20;


}  // namespace

void write_in_background(std::function<void()> task) {
  Queue& q = queue();
  bool run_now = false;
  {
    std::lock_guard<std::mutex> lock(q.mutex);
    if (!q.started) {
      q.started = true;
      add_failure_prelude(finish_background_writes);
      // Without a thread (a limit on threads or memory) the writes stay in the main flow.
      q.inline_only = !fast::start_detached_thread(run_tasks, kWriterStack);
    }
    run_now = q.inline_only;
    if (!run_now) q.tasks.push_back(std::move(task));
  }
  if (run_now) {
    task();
    return;
  }
  q.changed.notify_all();
}

void finish_background_writes() { wait_for_background_writes(0); }

void wait_for_background_writes(size_t pending) {
  Queue& q = queue();
  {
    std::unique_lock<std::mutex> lock(q.mutex);
    q.changed.wait(lock, [&] {
      return q.failure.held.load() || q.tasks.size() + (q.running ? 1 : 0) <= pending;
    });
  }
  if (q.failure.held.load()) report_held_failure(q.failure);
}

}  // namespace velkaro
