// Failure reporting shared by both programs.
//
// Every failure prints one fixed message and ends the process at once. The
// message stays a literal at the call site, so a search for its text finds the
// line that raises it. Standard output is flushed before anything goes to
// standard error so that the two streams keep their order on a terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <atomic>
#include <exception>
#include <mutex>
#include <new>

#include "velkaro/velkaro.hpp"

// Exit statuses. The design's "-1" is 255 as the shell sees it.
constexpr int kStatusFailure = 1;  // command line, MAT module, output files
constexpr int kStatusFatal = 255;  // other allocations, raw cube files

[[noreturn]] void fail_stdout(int status, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
[[noreturn]] void fail_stderr(int status, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// The C library's error printer: the formatted prefix, ": ", the description
// of errno and a newline, on standard error.
[[noreturn]] void fail_perror(int status, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Failures met on a thread that works beside the main flow (files written in
// the background, an input read early) are held instead of reported: the
// thread keeps its message and status in its record, tells `on_held` (which
// must not return) and never goes on. The main flow reports a held failure
// where it would have met it itself.
struct HeldFailure {
  std::atomic<bool> held{false};
  FILE* stream = nullptr;
  int status = 0;
  std::string text;
};
void hold_failures_on_this_thread(HeldFailure* record, void (*on_held)());
// Reports a held failure as it would have been reported at once and ends
// the process with its status.
[[noreturn]] void report_held_failure(const HeldFailure& record);
// Runs before any failure is reported on a thread that does not hold its
// failures, in the order added: so that work handed off earlier ends (or
// fails) first, as it would have in order. At most four.
void add_failure_prelude(void (*prelude)());

// Called by the failure helpers once the message is printed, before the
// process exits, with the status and the message's text without its final
// newline: for a record of the run that must tell how it ended. One hook at
// a time; nullptr removes it. Without a hook a failure is exactly as before.
using FailureHook = void (*)(int status, const char* message);
void set_failure_hook(FailureHook hook);

// While one lives on a thread, the failure helpers on that thread throw a
// velkaro::Error with the message, its stream and status instead of printing
// it and ending the process (the preludes still run first), so that the
// failure can cross the caller's frames, which free what they hold. Inside
// an OpenMP parallel region (active or not), which an exception must not
// leave, they throw only within a task run by the region's RegionFailures;
// on the threads that hold their failures they behave as without it.
// Nested scopes count.
class ThrowFailures {
 public:
  ThrowFailures();
  ~ThrowFailures();
  ThrowFailures(const ThrowFailures&) = delete;
  ThrowFailures& operator=(const ThrowFailures&) = delete;
};
bool failures_throw_on_this_thread();

// Carries the failures of an OpenMP parallel region out of it. Made on the
// thread that opens the region, just before it; every task of the region
// runs through `run`. Where that thread's failures throw, `run` catches the
// first failure met by any task (the region's other tasks are then skipped,
// those under way finish) and `rethrow`, called after the region on the
// opening thread, throws it there. Where they do not, the tasks run bare and
// a failure ends the process at once, as it always did. A container's growth
// refused inside a task (std::bad_alloc) is the program's memory failure,
// "no memoria" with status 255, carried or ending the process alike.
class RegionFailures {
 public:
  RegionFailures();
  RegionFailures(const RegionFailures&) = delete;
  RegionFailures& operator=(const RegionFailures&) = delete;

  template <typename Task>
  void run(Task&& task) {
    if (!carries_) {
      try {
        call_task_hook();
        task();
      } catch (const std::bad_alloc&) {
        fail_for_refused_allocation();
      }
      return;
    }
    if (failed_.load(std::memory_order_relaxed)) return;
    const int outer = enter_task();
    try {
      try {
        call_task_hook();
        task();
      } catch (const std::bad_alloc&) {
        fail_for_refused_allocation();
      }
    } catch (...) {
      keep_first(std::current_exception());
    }
    leave_task(outer);
  }
  void rethrow();

 private:
  static int enter_task();
  static void leave_task(int outer);
  static void call_task_hook();
  [[noreturn]] static void fail_for_refused_allocation();
  void keep_first(std::exception_ptr failure);

  bool carries_;
  std::atomic<bool> failed_{false};
  std::mutex first_mutex_;
  std::exception_ptr first_;
};

// For tests: when set, every task run through a RegionFailures calls it
// first, carried or not, on the thread that runs the task (a failure helper
// called from it is a failure met inside the region). nullptr removes it.
void set_region_task_hook(void (*hook)());

// A failure that the run goes on after (a decomposition that did not
// converge): told as the C library's error printer tells it, the prefix,
// ": " and the description of errno, on standard error once standard output
// is flushed; while a TellNoticesTo lives on this thread, that line goes to
// its handler instead and nothing is printed.
void tell_perror(const char* prefix);
class TellNoticesTo {
 public:
  using Handler = void (*)(const std::string& line);
  explicit TellNoticesTo(Handler handler);
  ~TellNoticesTo();
  TellNoticesTo(const TellNoticesTo&) = delete;
  TellNoticesTo& operator=(const TellNoticesTo&) = delete;

 private:
  Handler outer_;
};

// What the helpers do without a ThrowFailures scope, for a failure caught
// as a velkaro::Error: standard output flushed, the message on its stream,
// the failure hook called, the process ended with its status.
[[noreturn]] void report_caught_failure(const velkaro::Error& error);
// A program's main: `body` runs with its failures thrown, and a failure that
// unwinds out of it is told by report_caught_failure.
int run_telling_failures(int (*body)(int argc, char** argv), int argc, char** argv);

// The velkaro::Error of a failure: its kind follows the status (3: no
// transformation) and the message (memory that cannot be had).
velkaro::Error failure_error(const std::string& text, FILE* stream, int status);
// failure_error thrown as the subclass of its kind.
[[noreturn]] void throw_failure(const std::string& text, FILE* stream, int status);

// A block from malloc (zalloc) owned by the frame that holds it, freed when
// a failure unwinds past that frame or when the frame is done with it.
struct FreeBlock {
  void operator()(void* block) const { std::free(block); }
};
template <typename T>
using OwnedBlock = std::unique_ptr<T, FreeBlock>;

// Zero-filled heap array of `count` elements of `size` bytes (a large one faulted
// in on all threads before it is handed out), or nullptr when
// the count is negative, the byte size overflows, or the allocator refuses.
// Release with std::free.
void* zalloc(int64_t count, size_t size);

template <typename T>
T* zalloc_array(int64_t count) {
  return static_cast<T*>(zalloc(count, sizeof(T)));
}

// Gives the whole pages within [start, start + bytes) of a heap block back to
// the system while the block stays allocated: a part of it that is done with
// stops counting toward the process's memory. They read as zeros afterwards.
void release_pages(void* start, int64_t bytes);
