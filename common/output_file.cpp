#include "output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Temporary files not yet published; removed at exit so that a failure
// between creation and rename leaves no stray file.
// Never destroyed: the exit handler that reads it may run after static
// destructors.
std::vector<std::string>& pending() {
  static std::vector<std::string>* names = new std::vector<std::string>;
  return *names;
}

void remove_pending_files() {
  for (const std::string& name : pending()) unlink(name.c_str());
  pending().clear();
}

void forget(const std::string& name) {
  std::vector<std::string>& names = pending();
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) {
      names.erase(names.begin() + static_cast<long>(i));
      return;
    }
  }
}

// mkstemp creates mode 0600; give the file the mode a plain fopen would.
void apply_default_mode(int fd) {
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, static_cast<mode_t>(0666) & ~mask);
}

// An existing regular file that the user may not write keeps its protection:
// replacing it by rename would otherwise ignore its permissions.
bool existing_file_is_protected(const char* path) {
  struct stat info;
  if (lstat(path, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return access(path, W_OK) != 0;
}

int create_temporary(const char* path, std::string& temp_path) {
  if (existing_file_is_protected(path)) {
    errno = EACCES;
    return -1;
  }
  static bool cleanup_registered = false;
  if (!cleanup_registered) {
    std::atexit(remove_pending_files);
    cleanup_registered = true;
  }
  std::string name = std::string(path) + ".XXXXXX";
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  const int fd = mkstemp(buffer.data());
  if (fd < 0) return -1;
  apply_default_mode(fd);
  temp_path.assign(buffer.data());
  pending().push_back(temp_path);
  return fd;
}

}  // namespace

bool open_output(OutputFile& out, const char* path) {
  out.path = path;
  const int fd = create_temporary(path, out.temp_path);
  if (fd < 0) return false;
  out.stream = fdopen(fd, "wb+");
  if (out.stream == nullptr) {
    const int saved = errno;
    close(fd);
    discard_output(out.temp_path);
    errno = saved;
    return false;
  }
  return true;
}

bool close_output(OutputFile& out) {
  FILE* stream = out.stream;
  out.stream = nullptr;
  const bool flushed = std::fflush(stream) == 0 && !std::ferror(stream);
  const int saved = errno;
  const bool closed = std::fclose(stream) == 0;
  if (!flushed || !closed) {
    const int failure = flushed ? errno : saved;
    discard_output(out.temp_path);
    errno = failure != 0 ? failure : EIO;
    return false;
  }
  return publish_output(out.temp_path, out.path.c_str());
}

bool reserve_output(const char* path, std::string& temp_path) {
  const int fd = create_temporary(path, temp_path);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool publish_output(const std::string& temp_path, const char* path) {
  if (std::rename(temp_path.c_str(), path) != 0) {
    const int saved = errno;
    discard_output(temp_path);
    errno = saved;
    return false;
  }
  forget(temp_path);
  return true;
}

void discard_output(const std::string& temp_path) {
  unlink(temp_path.c_str());
  forget(temp_path);
}
