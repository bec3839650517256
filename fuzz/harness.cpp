#include "harness.h"

#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <unordered_set>

#include "failure.h"
#include "memory_budget.h"

extern "C" {
[[noreturn]] void __real_exit(int status);
FILE* __real_fopen(const char* path, const char* mode);
int __real_fclose(FILE* stream);
void* __real_calloc(size_t count, size_t size);
void* __real_malloc(size_t size);
void __real_free(void* block);
}

namespace {

// libFuzzer reports any single allocation above its -malloc_limit_mb (2 GiB
// in scripts/fuzz.sh) as a fault, and a machine's memory is far more: the
// readers are held to a budget below that limit, so that an input which
// announces a cube of gigabytes meets the readers' own refusal instead.
constexpr int64_t kFuzzMemoryBudget = int64_t{1} << 30;
const bool budget_capped = [] {
  cap_memory_budget(kFuzzMemoryBudget);
  return true;
}();

// Set only while a call runs under call_until_exit.
bool armed = false;
std::jmp_buf exit_jump;
int exit_status = 0;

// What the running call holds; the sets themselves allocate through
// operator new, which the wraps do not see.
std::unordered_set<FILE*>& open_streams() {
  static auto* streams = new std::unordered_set<FILE*>;
  return *streams;
}

std::unordered_set<void*>& held_blocks() {
  static auto* blocks = new std::unordered_set<void*>;
  return *blocks;
}

void release_everything_held() {
  for (FILE* stream : open_streams()) __real_fclose(stream);
  open_streams().clear();
  for (void* block : held_blocks()) __real_free(block);
  held_blocks().clear();
}

void* remember(void* block) {
  if (armed && block != nullptr) held_blocks().insert(block);
  return block;
}

}  // namespace

extern "C" {

[[noreturn]] void __wrap_exit(int status) {
  if (!armed) __real_exit(status);
  exit_status = status;
  std::longjmp(exit_jump, 1);
}

FILE* __wrap_fopen(const char* path, const char* mode) {
  FILE* stream = __real_fopen(path, mode);
  if (armed && stream != nullptr) open_streams().insert(stream);
  return stream;
}

int __wrap_fclose(FILE* stream) {
  open_streams().erase(stream);
  return __real_fclose(stream);
}

void* __wrap_calloc(size_t count, size_t size) { return remember(__real_calloc(count, size)); }

void* __wrap_malloc(size_t size) { return remember(__real_malloc(size)); }

void __wrap_free(void* block) {
  held_blocks().erase(block);
  __real_free(block);
}

}  // extern "C"

namespace fuzz {

int call_until_exit(void (*call)(void*), void* context) {
  armed = true;
  if (setjmp(exit_jump) != 0) {
    armed = false;
    release_everything_held();
    // The message of the failure is still in the stream buffers.
    std::fflush(stdout);
    std::fflush(stderr);
    return exit_status;
  }
  try {
    const ThrowFailures failures_throw;
    call(context);
  } catch (const velkaro::Error& error) {
    armed = false;
    // Told as the program tells it; what the failed call still held (its
    // frames freed what they own) is released as after an exit.
    std::fputs(error.message().c_str(), error.stream() == velkaro::Stream::kStdout ? stdout : stderr);
    release_everything_held();
    std::fflush(stdout);
    std::fflush(stderr);
    return error.status();
  }
  armed = false;
  // Whatever the call returned is the caller's to free; it is no longer
  // followed, nor is anything the call kept on purpose.
  open_streams().clear();
  held_blocks().clear();
  return -1;
}

const std::string& write_input_file(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    const char* base = std::getenv("TMPDIR");
    return std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/velkaro-fuzz-" +
           std::to_string(getpid()) + ".bin";
  }();
  FILE* file = __real_fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  __real_fclose(file);
  return path;
}

}  // namespace fuzz
