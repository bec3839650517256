/*
 * Redirects a death test's child, caps its resources or drops its root rights, and gives parent
 * and child a folder whose path each derives from the parent's process id.
 */
#include "death_support.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>

namespace test_support {

void capture_only_stdout() {
  // Text still buffered would otherwise leave through the new descriptor and reach the parent's
  // regex.
  std::fflush(stdout);
  // Taken first, because freopen closes the old standard error.
  const int captured = dup(STDERR_FILENO);
  if (captured < 0 || std::freopen("/dev/null", "w", stderr) == nullptr) std::abort();
  if (dup2(captured, STDOUT_FILENO) < 0) std::abort();
}

void limit_file_size(long bytes) {
  // The write then fails with EFBIG instead of killing the child.
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::abort();
}

void limit_address_space(size_t headroom) {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  statm >> pages;
  // 1000 pages of 4096 bytes and a headroom of 1048576 give 5144576.
  const rlim_t limit = pages * static_cast<size_t>(sysconf(_SC_PAGESIZE)) + headroom;
  const rlimit bound = {limit, limit};
  setrlimit(RLIMIT_AS, &bound);
}

void drop_root_privileges() {
  const uid_t nobody = 65534;
  // The group changes first: setgid would be refused once root is given up.
  if (geteuid() == 0 && (setgid(nobody) != 0 || setuid(nobody) != 0)) std::abort();
}

SharedDir::SharedDir(int number) {
  const bool child = testing::internal::InDeathTestChild();
  const char* base = std::getenv("TMPDIR");
  // With number 2 and no TMPDIR, parent 500 and its child both get /tmp/velkaro-test-shared-500-2.
  path_ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/velkaro-test-shared-" +
          std::to_string(child ? getppid() : getpid()) + "-" + std::to_string(number);
  if (!child) mkdir(path_.c_str(), 0700);
}

SharedDir::~SharedDir() {
  if (!testing::internal::InDeathTestChild()) run_command("rm -rf " + shell_quote(path_));
}

}  // namespace test_support
