// Helpers shared by the tests: running the programs as a user does, temporary
// working directories, whole-file reads and writes, raw cube files as words.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

struct CommandResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs `command` through /bin/sh in directory `dir` (the current one when
// empty) and captures both streams and the exit status.
CommandResult run_command(const std::string& command, const std::string& dir = "");

// Quotes a string for /bin/sh.
std::string shell_quote(const std::string& text);

// Runs `binary` with `args`, each quoted, in directory `dir`. `prefix` goes
// first on the command line as it stands: environment settings such as
// "OMP_NUM_THREADS=4 ", or a command that runs the program, such as timeout.
CommandResult run_program(const std::string& binary, const std::vector<std::string>& args, const std::string& dir,
                          const std::string& prefix = "");

// A fresh directory under the system's temporary directory (or under
// `parent`), removed with its contents when the object goes out of scope.
class TempDir {
 public:
  explicit TempDir(const std::string& parent = "");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Holds velkaro's machine-wide run lock ("/tmp/velkaro.lock") while it
// lives, so that no run, here or in another checkout, touches the fixed names
// under /tmp while a test writes or inspects them.
class RunLock {
 public:
  RunLock();
  ~RunLock();
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;
  void release();

 private:
  int fd_ = -1;
};

bool file_exists(const std::string& path);
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& contents);

// The names in directory `dir`, without "." and "..", sorted; none when it
// cannot be opened.
std::vector<std::string> directory_entries(const std::string& dir);

// The bytes of 32-bit words as they lie in memory (the raw cube file layout).
std::string words_to_bytes(const std::vector<int32_t>& words);
// The whole 32-bit words of a file; a trailing partial word is dropped.
std::vector<int32_t> file_words(const std::string& path);
// The first `count` samples of a cube from malloc, which is then freed.
std::vector<int32_t> take_samples(const int32_t* cube, int64_t count);

// A PGM preview as the programs write it: the header that names its
// `creator`, then the bytes row by row.
std::string pgm_header(const std::string& creator, int width, int height);
std::string pgm_file(const std::string& creator, int width, int height, const std::vector<unsigned char>& bytes);

// Paths fixed at build time.
std::string velkaro_binary();
std::string dristel_binary();
std::string fixture_path(const std::string& name);  // tests/fixtures/<name>
std::string data_path(const std::string& name);     // data/<name>

}  // namespace test_support
