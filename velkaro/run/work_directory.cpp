/*
 * Keeps one directory string for the whole process; use_work_directory replaces it after its
 * checks, and work_path reads it at each call, so paths built earlier keep the old directory.
 */
#include "work_directory.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "failure.h"

namespace velkaro {

namespace {

std::string& current_directory() {
  static std::string directory = kDefaultWorkDirectory;
  return directory;
}

// "dir///" names "dir"; "/" stays itself.
std::string without_trailing_slashes(std::string directory) {
  while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  return directory;
}

}  // namespace

void use_work_directory(const std::string& directory) {
  struct stat status;
  if (stat(directory.c_str(), &status) != 0) {
    fail_stderr(kStatusFailure, "velkaro: --workdir %s: %s\n", directory.c_str(), std::strerror(errno));
  }
  if (!S_ISDIR(status.st_mode)) {
    // The stat call succeeded, so errno tells nothing here; ENOTDIR supplies the reason.
    fail_stderr(kStatusFailure, "velkaro: --workdir %s: %s\n", directory.c_str(), std::strerror(ENOTDIR));
  }
  current_directory() = without_trailing_slashes(directory);
}

const std::string& work_directory() { return current_directory(); }

std::string work_path(const char* name) {
  const std::string& directory = current_directory();
  // Root is the one stored name that can end in a slash: "/" and "pca-1.raw" give "/pca-1.raw",
  // not "//pca-1.raw".
  return directory == "/" ? directory + name : directory + "/" + name;
}

}  // namespace velkaro
