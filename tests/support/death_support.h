// Helpers for death tests: what a child does to itself before the statement
// runs, and a check of what a fatal failure prints on standard output.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "test_support.h"

namespace test_support {

// In a death test's child: standard output goes where the parent reads the
// child's standard error, and standard error itself is discarded, so that the
// regex sees standard output only.
void capture_only_stdout();

// In a death test's child: files may not grow beyond `bytes`, so a large write
// fails as on a full disk while a short report still fits.
void limit_file_size(long bytes);

// In a death test's child run as root: becomes the unprivileged user
// "nobody", for whom file permissions hold. Does nothing for other users.
void drop_root_privileges();

// Leaves `headroom` bytes of address space beyond what the process holds, so
// that any larger allocation is refused.
void limit_address_space(size_t headroom);

// A folder that a test and its death-test children share under the
// "threadsafe" style, where a child runs the test again from its start: the
// parent makes it and removes it, a child finds it by its parent's process.
// `number` tells a test's folders apart. Set the style before making one.
class SharedDir {
 public:
  explicit SharedDir(int number);
  ~SharedDir();
  SharedDir(const SharedDir&) = delete;
  SharedDir& operator=(const SharedDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs `call` in a child whose standard output goes to a file; the child must
// end with status 255 having printed exactly `message`. The file is made by
// the parent, so this needs the default (forking) death-test style.
template <typename Call>
void expect_fatal_stdout(Call call, const std::string& message) {
  TempDir dir;
  const std::string path = dir.file("stdout");
  EXPECT_EXIT(
      {
        if (std::freopen(path.c_str(), "w", stdout) == nullptr) std::_Exit(3);
        call();
      },
      ::testing::ExitedWithCode(255), "");
  EXPECT_EQ(read_file(path), message);
}

}  // namespace test_support
