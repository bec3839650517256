/*
 * Runs shell commands and programs for tests and gives them scratch directories, a lock, and file
 * and PGM helpers. A program run is turned into one quoted command line, handed to the shell with
 * both streams redirected into files of a private temporary directory, and read back from there.
 * Directories and the lock are tied to object lifetime, so a test that leaves early through an
 * exception or a failed assertion still gives them up.
 */
#include "test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace test_support {

// Inside single quotes the shell takes every character literally except the quote itself, so each
// one closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'. Empty text
// gives '', which still counts as an argument.
std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char ch : text) {
    if (ch == '\'') {
      quoted += "'\\''";
    } else {
      quoted += ch;
    }
  }
  return quoted + "'";
}

CommandResult run_command(const std::string& command, const std::string& dir) {
  TempDir capture;
  // These paths are absolute as long as realpath succeeded in TempDir, so they still hold after
  // the cd below.
  const std::string out_path = capture.file("stdout");
  const std::string err_path = capture.file("stderr");
  std::string full = "";
  if (!dir.empty()) full += "cd " + shell_quote(dir) + " && ";
  // The parentheses make the redirections cover the whole command, even a list joined by
  // semicolons. If cd fails, the command does not run.
  full += "( " + command + " ) >" + shell_quote(out_path) + " 2>" + shell_quote(err_path);
  const int raw = std::system(full.c_str());
  CommandResult result;
  if (raw == -1) throw std::runtime_error("cannot run: " + command);
  if (WIFEXITED(raw)) {
    result.status = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    // The shell's own convention for a signalled child, so signal 9 gives 137 either way.
    result.status = 128 + WTERMSIG(raw);
  }
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

CommandResult run_program(const std::string& binary, const std::vector<std::string>& args, const std::string& dir,
                          const std::string& prefix) {
  std::string command = prefix + shell_quote(binary);
  for (const std::string& arg : args) command += " " + shell_quote(arg);
  return run_command(command, dir);
}

TempDir::TempDir(const std::string& parent) {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  const std::string folder = !parent.empty() ? parent : base != nullptr && *base != '\0' ? base : "/tmp";
  std::string pattern = folder + "/velkaro-test-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  // mkdtemp replaces the X characters in place, so it needs a writable, terminated buffer.
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("cannot create a temporary directory");
  char* absolute = realpath(buffer.data(), nullptr);
  path_ = absolute != nullptr ? absolute : buffer.data();
  std::free(absolute);
}

TempDir::~TempDir() {
  // A test may have taken away its own permissions; without the chmod, rm could not empty such
  // directories. The semicolon lets rm run even when chmod fails.
  const std::string command = "chmod -R u+rwx " + shell_quote(path_) + " 2>/dev/null; rm -rf " + shell_quote(path_);
  if (std::system(command.c_str()) != 0) {
    // Nothing sensible to do in a destructor; the directory stays behind.
  }
}

// O_CLOEXEC matters because an flock lasts until every copy of its descriptor is closed: a child
// that inherited one would keep the lock after release().
RunLock::RunLock() : fd_(open("/tmp/velkaro.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666)) {
  // A signal can interrupt the wait, which is then taken up again.
  while (fd_ >= 0 && flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
  }
}

RunLock::~RunLock() { release(); }

void RunLock::release() {
  if (fd_ >= 0) close(fd_);
  // Makes a second call harmless, such as the destructor's after an explicit release.
  fd_ = -1;
}

bool file_exists(const std::string& path) {
  struct stat info;
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return lstat(path.c_str(), &info) == 0;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

void write_file(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<std::string> directory_entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* handle = opendir(dir.c_str());
  if (handle == nullptr) return names;
  while (dirent* entry = readdir(handle)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(handle);
  // readdir promises no order; sorting lets tests compare against a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

std::string words_to_bytes(const std::vector<int32_t>& words) {
  return std::string(reinterpret_cast<const char*>(words.data()), words.size() * sizeof(int32_t));
}

std::vector<int32_t> file_words(const std::string& path) {
  const std::string bytes = read_file(path);
  // Integer division drops the partial word: 10 bytes give 2 words.
  std::vector<int32_t> words(bytes.size() / sizeof(int32_t));
  // An empty vector's data() may be null, which memcpy must not be given.
  if (!words.empty()) std::memcpy(words.data(), bytes.data(), words.size() * sizeof(int32_t));
  return words;
}

std::vector<int32_t> take_samples(const int32_t* cube, int64_t count) {
  std::vector<int32_t> samples(cube, cube + count);
  // The caller's pointer is dead from here on; the cast is needed because free takes a non-const
  // pointer.
  std::free(const_cast<int32_t*>(cube));
  return samples;
}

std::string pgm_header(const std::string& creator, int width, int height) {
  return "P5\n#CREADOR " + creator + "\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
}

std::string pgm_file(const std::string& creator, int width, int height, const std::vector<unsigned char>& bytes) {
  // Building from the iterator range keeps zero bytes, which are ordinary black pixels.
  return pgm_header(creator, width, height) + std::string(bytes.begin(), bytes.end());
}

std::string velkaro_binary() { return VELKARO_BIN; }
std::string dristel_binary() { return DRISTEL_BIN; }
std::string fixture_path(const std::string& name) { return std::string(FIXTURE_DIR) + "/" + name; }
std::string data_path(const std::string& name) { return std::string(DATA_DIR) + "/" + name; }

}  // namespace test_support
