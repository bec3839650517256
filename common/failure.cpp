#include "failure.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

[[noreturn]] void report_and_exit(FILE* stream, int status, const char* format, va_list args) {
  std::fflush(stdout);
  std::vfprintf(stream, format, args);
  std::fflush(stream);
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
  std::fflush(stdout);
  errno = saved_errno;
  std::perror(prefix);
  std::exit(status);
}

void* zalloc(int64_t count, size_t size) {
  if (count < 0 || size == 0) return nullptr;
  if (static_cast<uint64_t>(count) > std::numeric_limits<size_t>::max() / size) return nullptr;
  // calloc(0, ...) may return nullptr; an empty array still deserves a valid pointer.
  return std::calloc(count == 0 ? 1 : static_cast<size_t>(count), size);
}
