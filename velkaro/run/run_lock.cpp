#include "run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "failure.h"
#include "work_directory.h"

namespace velkaro {

namespace {

// O_NOFOLLOW: a link planted at the name is refused, never followed. A lock
// file made by another user may be read-only for us; a shared descriptor
// takes the lock just as well.
int open_lock_file(const char* path) {
  const int flags = O_CREAT | O_NOFOLLOW | O_CLOEXEC;
  int fd = open(path, O_RDWR | flags, 0666);
  if (fd < 0 && errno == EACCES) fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  return fd;
}

}  // namespace

void hold_run_lock() {
  const std::string lock_path = work_path("velkaro.lock");
  const char* path = lock_path.c_str();
  const int fd = open_lock_file(path);
  if (fd < 0) {
    fail_stderr(kStatusFailure, "velkaro: cannot use the lock file %s: %s\n", path, std::strerror(errno));
  }
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      fail_stderr(kStatusFailure, "velkaro: cannot lock %s: %s\n", path, std::strerror(errno));
    }
  }
  // The descriptor stays open for the rest of the run.
}

}  // namespace velkaro
