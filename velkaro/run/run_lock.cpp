#include "run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "failure.h"

namespace velkaro {

namespace {

constexpr const char* kLockPath = "/tmp/velkaro.lock";

// O_NOFOLLOW: a link planted at the name is refused, never followed. A lock
// file made by another user may be read-only for us; a shared descriptor
// takes the lock just as well.
int open_lock_file() {
  const int flags = O_CREAT | O_NOFOLLOW | O_CLOEXEC;
  int fd = open(kLockPath, O_RDWR | flags, 0666);
  if (fd < 0 && errno == EACCES) fd = open(kLockPath, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  return fd;
}

}  // namespace

void hold_run_lock() {
  const int fd = open_lock_file();
  if (fd < 0) {
    fail_stderr(kStatusFailure, "velkaro: cannot use the lock file %s: %s\n", kLockPath, std::strerror(errno));
  }
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      fail_stderr(kStatusFailure, "velkaro: cannot lock %s: %s\n", kLockPath, std::strerror(errno));
    }
  }
  // The descriptor stays open for the rest of the run.
}

}  // namespace velkaro
