#include "failure.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#if defined(_OPENMP)
#include <omp.h>
#endif

#include "thread_share.h"

namespace {

// Failures can be met by several worker threads at once, and exit must run
// only once: the first thread to fail reports and ends the process, any
// other waits for that end without a word. The first thread may fail again
// (a test harness that turns exit into a jump back, an exit handler).
std::atomic<pid_t> ending_thread{0};

void claim_the_exit() {
  const pid_t me = gettid();
  pid_t holder = 0;
  if (ending_thread.compare_exchange_strong(holder, me) || holder == me) return;
  for (;;) pause();
}

thread_local int throwing_depth = 0;
// The nesting level of parallel regions at which this thread runs a task of
// a RegionFailures that carries failures; -1 outside such a task.
thread_local int carrying_level = -1;

int region_level() {
#if defined(_OPENMP)
  return omp_get_level();
#else
  return 0;
#endif
}

// An exception must not leave a parallel region, active or not (a region of
// one thread too): inside one, only a task run by a carrying RegionFailures
// of that very level may throw; a region nested in the task carries its own.
bool may_throw_here() {
  const int level = region_level();
  if (level > 0) return carrying_level == level;
  return throwing_depth > 0 || carrying_level == 0;
}

std::atomic<void (*)()> region_task_hook{nullptr};

thread_local HeldFailure* hold_record = nullptr;
thread_local void (*hold_handler)() = nullptr;
constexpr int kPreludes = 4;
std::atomic<void (*)()> preludes[kPreludes];
std::atomic<int> prelude_count{0};

// On a holding thread: keep the message and never go on.
void hold_if_asked(FILE* stream, int status, const char* text) {
  if (hold_record == nullptr) return;
  hold_record->stream = stream;
  hold_record->status = status;
  hold_record->text = text;
  hold_record->held.store(true);
  hold_handler();
  for (;;) pause();
}

void run_prelude() {
  if (hold_record != nullptr) return;
  const int count = prelude_count.load();
  for (int i = 0; i < count && i < kPreludes; ++i) {
    void (*before)() = preludes[i].load();
    if (before != nullptr) before();
  }
}


FailureHook failure_hook = nullptr;

// The hook runs once: a failure inside it ends the process without it.
void call_failure_hook(int status, std::string message) {
  const FailureHook hook = failure_hook;
  if (hook == nullptr) return;
  failure_hook = nullptr;
  if (!message.empty() && message.back() == '\n') message.pop_back();
  hook(status, message.c_str());
}

std::string formatted(const char* format, va_list args) {
  va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length <= 0) return std::string();
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(&text[0], text.size(), format, args);
  text.resize(static_cast<size_t>(length));
  return text;
}

[[noreturn]] void report_and_exit(FILE* stream, int status, const char* format, va_list args) {
  if (hold_record != nullptr) hold_if_asked(stream, status, formatted(format, args).c_str());
  run_prelude();
  if (may_throw_here()) throw_failure(formatted(format, args), stream, status);
  claim_the_exit();
  std::fflush(stdout);
  if (failure_hook == nullptr) {
    std::vfprintf(stream, format, args);
    std::fflush(stream);
    std::exit(status);
  }
  const std::string message = formatted(format, args);
  std::fputs(message.c_str(), stream);
  std::fflush(stream);
  call_failure_hook(status, message);
  std::exit(status);
}

}  // namespace

void fail_stdout(int status, const char* format, ...) {
  va_list args;
  va_start(args, format);
  report_and_exit(stdout, status, format, args);
}

void fail_stderr(int status, const char* format, ...) {
  va_list args;
  va_start(args, format);
  report_and_exit(stderr, status, format, args);
}

void fail_perror(int status, const char* format, ...) {
  const int saved_errno = errno;
  char prefix[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(prefix, sizeof prefix, format, args);
  va_end(args);
  if (hold_record != nullptr) {
    // What perror would print.
    const std::string text = (prefix[0] != '\0' ? std::string(prefix) + ": " : std::string()) +
                             std::strerror(saved_errno) + "\n";
    hold_if_asked(stderr, status, text.c_str());
  }
  run_prelude();
  if (may_throw_here()) {
    throw_failure((prefix[0] != '\0' ? std::string(prefix) + ": " : std::string()) + std::strerror(saved_errno) + "\n",
                  stderr, status);
  }
  claim_the_exit();
  std::fflush(stdout);
  errno = saved_errno;
  std::perror(prefix);
  const std::string reason = std::strerror(saved_errno);
  call_failure_hook(status, prefix[0] == '\0' ? reason : std::string(prefix) + ": " + reason);
  std::exit(status);
}

void hold_failures_on_this_thread(HeldFailure* record, void (*on_held)()) {
  hold_record = record;
  hold_handler = on_held;
}

void report_held_failure(const HeldFailure& record) {
  if (may_throw_here()) throw_failure(record.text, record.stream, record.status);
  claim_the_exit();
  std::fflush(stdout);
  std::fputs(record.text.c_str(), record.stream);
  std::fflush(record.stream);
  call_failure_hook(record.status, record.text);
  std::exit(record.status);
}

void add_failure_prelude(void (*before)()) {
  const int slot = prelude_count.fetch_add(1);
  if (slot < kPreludes) preludes[slot].store(before);
}

void set_failure_hook(FailureHook hook) { failure_hook = hook; }

ThrowFailures::ThrowFailures() { ++throwing_depth; }
ThrowFailures::~ThrowFailures() { --throwing_depth; }
bool failures_throw_on_this_thread() { return may_throw_here(); }

RegionFailures::RegionFailures() : carries_(may_throw_here()) {}

int RegionFailures::enter_task() {
  const int outer = carrying_level;
  carrying_level = region_level();
  return outer;
}

void RegionFailures::call_task_hook() {
  void (*hook)() = region_task_hook.load();
  if (hook != nullptr) hook();
}

void RegionFailures::leave_task(int outer) { carrying_level = outer; }

void RegionFailures::fail_for_refused_allocation() { fail_stdout(kStatusFatal, "no memoria\n"); }

void RegionFailures::keep_first(std::exception_ptr failure) {
  const std::lock_guard<std::mutex> lock(first_mutex_);
  if (!first_) first_ = std::move(failure);
  failed_.store(true, std::memory_order_relaxed);
}

void RegionFailures::rethrow() {
  if (first_) std::rethrow_exception(first_);
}

void set_region_task_hook(void (*hook)()) { region_task_hook.store(hook); }

namespace {
thread_local TellNoticesTo::Handler notice_handler = nullptr;
}  // namespace

void tell_perror(const char* prefix) {
  const int saved_errno = errno;
  if (notice_handler != nullptr) {
    notice_handler((prefix[0] != '\0' ? std::string(prefix) + ": " : std::string()) + std::strerror(saved_errno) +
                   "\n");
    return;
  }
  std::fflush(stdout);
  errno = saved_errno;
  std::perror(prefix);
}

TellNoticesTo::TellNoticesTo(Handler handler) : outer_(notice_handler) { notice_handler = handler; }
TellNoticesTo::~TellNoticesTo() { notice_handler = outer_; }

void report_caught_failure(const velkaro::Error& error) {
  FILE* stream = error.stream() == velkaro::Stream::kStdout ? stdout : stderr;
  claim_the_exit();
  std::fflush(stdout);
  std::fputs(error.message().c_str(), stream);
  std::fflush(stream);
  call_failure_hook(error.status(), error.message());
  std::exit(error.status());
}

int run_telling_failures(int (*body)(int argc, char** argv), int argc, char** argv) {
  try {
    const ThrowFailures failures_throw;
    return body(argc, argv);
  } catch (const velkaro::Error& error) {
    report_caught_failure(error);
  }
}

namespace {

constexpr int kStatusNoTransformation = 3;

bool tells_of_memory(const std::string& text) {
  return text.find("memoria") != std::string::npos || text.find("memory") != std::string::npos ||
         text.find("Memory") != std::string::npos;
}

velkaro::ErrorKind kind_of(const std::string& text, int status) {
  if (status == kStatusNoTransformation) return velkaro::ErrorKind::kNoTransformation;
  if (tells_of_memory(text)) return velkaro::ErrorKind::kMemory;
  if (status == kStatusFailure) return velkaro::ErrorKind::kBadInput;
  return velkaro::ErrorKind::kOther;
}

}  // namespace

velkaro::Error failure_error(const std::string& text, FILE* stream, int status) {
  const velkaro::Stream on = stream == stdout ? velkaro::Stream::kStdout : velkaro::Stream::kStderr;
  return velkaro::Error(text, on, status, kind_of(text, status));
}

void throw_failure(const std::string& text, FILE* stream, int status) {
  const velkaro::Error error = failure_error(text, stream, status);
  switch (error.kind()) {
    case velkaro::ErrorKind::kBadInput:
      throw velkaro::BadInputError(error.message(), error.stream(), error.status(), error.kind());
    case velkaro::ErrorKind::kNoTransformation:
      throw velkaro::NoTransformationError(error.message(), error.stream(), error.status(), error.kind());
    case velkaro::ErrorKind::kMemory:
      throw velkaro::MemoryError(error.message(), error.stream(), error.status(), error.kind());
    case velkaro::ErrorKind::kOther:
      break;
  }
  throw error;
}

namespace {

// Large arrays (images, cubes, scratch areas) are asked to live on huge
// pages: filling one otherwise takes a page fault every 4 KiB, and the
// strided passes of the transforms miss the address translation cache far
// more often. Only whole huge pages inside the block are marked; a system
// without them ignores the request.
constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kHugePagesWorthAsking = 2 * kHugePage;

void ask_for_huge_pages(void* block, size_t bytes) {
  if (block == nullptr || bytes < kHugePagesWorthAsking) return;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(kHugePage - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

// A large block is faulted in on all threads before it is handed out. The
// first touch of each page makes the kernel clear it (on a virtual machine
// often after a fault of the host too); left to the stage that fills the
// block, that clearing runs on one thread at a fraction of memory speed, so
// a serial fill of a cube waits for it page by page. Faulted in by the
// team, it costs that fraction divided among the threads: those of the
// allocating thread (thread_share.h).
constexpr size_t kFaultInOnThreadsFrom = size_t{8} << 20;
constexpr size_t kSmallPage = 4096;

// Without OpenMP (as the fuzz targets build the library) the stage faults
// the pages in itself.
void fault_in_on_threads(void* block, size_t bytes) {
#if defined(_OPENMP)
  if (block == nullptr || bytes < kFaultInOnThreadsFrom) return;
  const int threads = threads_of_this_thread();
  if (threads < 2) return;
  // The block is zero-filled: writing a zero into each page changes nothing
  // but makes the page present.
  volatile unsigned char* bytes_of_block = static_cast<volatile unsigned char*>(block);
  const int64_t pages = static_cast<int64_t>(bytes / kSmallPage);
#pragma omp parallel for num_threads(threads) schedule(static)
  for (int64_t page = 0; page < pages; ++page) bytes_of_block[page * static_cast<int64_t>(kSmallPage)] = 0;
#else
  static_cast<void>(block);
  static_cast<void>(bytes);
#endif
}

}  // namespace

void release_pages(void* start, int64_t bytes) {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  if (start == nullptr || bytes <= 0 || page == 0) return;
  const uintptr_t first = (reinterpret_cast<uintptr_t>(start) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(start) + static_cast<uintptr_t>(bytes)) & ~(page - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
}

void* zalloc(int64_t count, size_t size) {
  if (count < 0 || size == 0) return nullptr;
  if (static_cast<uint64_t>(count) > std::numeric_limits<size_t>::max() / size) return nullptr;
  // calloc(0, ...) may return nullptr; an empty array still deserves a valid pointer.
  const size_t elements = count == 0 ? 1 : static_cast<size_t>(count);
  void* block = std::calloc(elements, size);
  ask_for_huge_pages(block, elements * size);
  fault_in_on_threads(block, elements * size);
  return block;
}
