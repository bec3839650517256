// The failure helpers' hook: called once, after the message is printed and
// before the exit, with the status and the message's text.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "failure.h"
#include "test_support.h"

namespace {

using test_support::read_file;
using test_support::TempDir;

// Where the hook of a death test's child writes what it was given.
std::string hook_file;

void write_what_the_hook_gets(int status, const char* message) {
  FILE* out = std::fopen(hook_file.c_str(), "a");
  if (out == nullptr) std::_Exit(4);
  std::fprintf(out, "%d|%s\n", status, message);
  std::fclose(out);
}

// A hook that fails itself: that failure ends the process, without the hook.
void fail_inside_the_hook(int status, const char* message) {
  write_what_the_hook_gets(status, message);
  fail_stderr(9, "second\n");
}

struct Case {
  const char* name;
  std::function<void()> fail;
  int status;
  std::string printed;  // on standard error
  std::string hooked;   // what the hook writes
};

TEST(FailureHook, GetsTheStatusAndTheMessageWithoutItsNewline) {
  const Case cases[] = {
      {"stderr", [] { fail_stderr(3, "velkaro: the %s\n", "end"); }, 3, "velkaro: the end\n", "3|velkaro: the end\n"},
      {"perror",
       [] {
         errno = ENOENT;
         fail_perror(255, "No puedo abrir fichero %s", "/x");
       },
       255, "No puedo abrir fichero /x: No such file or directory\n",
       "255|No puedo abrir fichero /x: No such file or directory\n"},
      {"long", [] { fail_stderr(1, "%s\n", std::string(5000, 'a').c_str()); }, 1, std::string(5000, 'a') + "\n",
       "1|" + std::string(5000, 'a') + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    hook_file = dir.file("hook");
    const std::string err_file = dir.file("err");
    EXPECT_EXIT(
        {
          if (std::freopen(err_file.c_str(), "w", stderr) == nullptr) std::_Exit(3);
          set_failure_hook(write_what_the_hook_gets);
          c.fail();
        },
        ::testing::ExitedWithCode(c.status), "");
    EXPECT_EQ(read_file(err_file), c.printed);
    EXPECT_EQ(read_file(hook_file), c.hooked);
  }
}

TEST(FailureHook, AFailureInsideItEndsTheProcessWithoutCallingItAgain) {
  TempDir dir;
  hook_file = dir.file("hook");
  EXPECT_EXIT(
      {
        set_failure_hook(fail_inside_the_hook);
        fail_stdout(7, "first\n");
      },
      ::testing::ExitedWithCode(9), "second");
  EXPECT_EQ(read_file(hook_file), "7|first\n");
}

// A failure the run goes on after: perror's line on standard error, or, to
// a handler set on the thread, that line and nothing printed.
std::string noticed;
void keep_notice(const std::string& line) { noticed += line; }

TEST(TellPerror, PrintsWhatPerrorPrintsOrHandsThatLineToTheHandler) {
  TempDir dir;
  const std::string printed = dir.file("stderr");
  EXPECT_EXIT(
      {
        if (std::freopen(printed.c_str(), "w", stderr) == nullptr) std::_Exit(3);
        errno = EDOM;
        tell_perror(" ERROR lapack dgesvd");
        errno = EDOM;
        {
          const TellNoticesTo notices(keep_notice);
          tell_perror(" ERROR lapack dgesvd");
        }
        std::fputs(noticed.c_str(), stderr);
        std::fflush(stderr);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  const std::string line = std::string(" ERROR lapack dgesvd: ") + std::strerror(EDOM) + "\n";
  EXPECT_EQ(read_file(printed), line + line);
}

TEST(FailureHook, RemovedHookIsNotCalled) {
  TempDir dir;
  hook_file = dir.file("hook");
  EXPECT_EXIT(
      {
        set_failure_hook(write_what_the_hook_gets);
        set_failure_hook(nullptr);
        fail_stderr(5, "gone\n");
      },
      ::testing::ExitedWithCode(5), "gone");
  EXPECT_FALSE(test_support::file_exists(hook_file));
}

}  // namespace
