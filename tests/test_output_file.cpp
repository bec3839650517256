/*
 * Exercises the output-file calls on real temporary folders. Output goes either through an opened
 * stream that is then closed, or to a reserved name that is written separately and then published
 * or discarded. The tests read back the final path and often list the folder, where a leftover
 * temporary would show as an extra entry. Checks that need lost privileges or a process exit run
 * in a death test's child, and the parent then inspects the folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "death_support.h"
#include "output_file.h"
#include "test_support.h"

namespace {

using test_support::directory_entries;
using test_support::file_exists;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// A failed ASSERT leaves only this helper, so the calling test goes on to its own checks.
void write_through(const std::string& path, const std::string& text) {
  OutputFile out;
  ASSERT_TRUE(open_output(out, path.c_str()));
  std::fputs(text.c_str(), out.stream);
  ASSERT_TRUE(close_output(out));
}

TEST(OutputFile, AppearsUnderItsNameOnlyWhenClosed) {
  TempDir dir;
  const std::string path = dir.file("out.bin");
  OutputFile out;
  ASSERT_TRUE(open_output(out, path.c_str()));
  std::fputs("data", out.stream);
  EXPECT_FALSE(file_exists(path));
  ASSERT_TRUE(close_output(out));
  EXPECT_EQ(read_file(path), "data");
  EXPECT_EQ(directory_entries(dir.path()), std::vector<std::string>{"out.bin"});
}

TEST(OutputFile, ReplacesAPlantedLinkWithoutTouchingItsTarget) {
  TempDir dir;
  const std::string victim = dir.file("victim");
  write_file(victim, "precious");
  const std::string path = dir.file("out.bin");
  ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
  write_through(path, "new");
  EXPECT_EQ(read_file(victim), "precious");
  struct stat info;
  // lstat describes the entry itself; stat would follow a surviving link to the victim and report
  // a regular file.
  ASSERT_EQ(lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(read_file(path), "new");
}

TEST(OutputFile, ReplacesAnExistingFileAndKeepsTheUsualMode) {
  TempDir dir;
  const std::string path = dir.file("out.bin");
  write_file(path, "old contents");
  // The mask belongs to the whole process, so it is pinned for one write and put back before any
  // assertion here can return. With 022, the usual 0666 becomes 0644.
  const mode_t mask = umask(022);
  write_through(path, "new");
  umask(mask);
  EXPECT_EQ(read_file(path), "new");
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST(OutputFile, FailsInAFolderThatDoesNotExist) {
  TempDir dir;
  OutputFile out;
  EXPECT_FALSE(open_output(out, dir.file("missing/out.bin").c_str()));
  EXPECT_EQ(errno, ENOENT);
  std::string temp;
  EXPECT_FALSE(reserve_output(dir.file("missing/out.mat").c_str(), temp));
}

// Root may write any file, so as root the check runs in a child that has
// become the unprivileged user "nobody".
TEST(OutputFileDeathTest, RefusesToReplaceAReadOnlyFile) {
  TempDir dir;
  // The unprivileged child may create and rename entries in this folder, so a refusal has to come
  // from the file's own 0444 mode.
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  const std::string path = dir.file("out.bin");
  write_file(path, "keep");
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  EXPECT_EXIT(
      {
        test_support::drop_root_privileges();
        OutputFile out;
        const bool opened = open_output(out, path.c_str());
        std::exit(!opened && errno == EACCES ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(read_file(path), "keep");
  EXPECT_EQ(directory_entries(dir.path()), std::vector<std::string>{"out.bin"});
}

TEST(OutputFile, PublishingOntoADirectoryFailsAndLeavesNoTemporary) {
  TempDir dir;
  const std::string path = dir.file("sub");
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  OutputFile out;
  ASSERT_TRUE(open_output(out, path.c_str()));
  // A regular file cannot replace a directory, so the failure appears at closing, after a
  // successful open.
  EXPECT_FALSE(close_output(out));
  EXPECT_EQ(directory_entries(dir.path()), std::vector<std::string>{"sub"});
}

TEST(OutputFile, ReservedNameIsPublishedOrDiscarded) {
  TempDir dir;
  const std::string path = dir.file("out.mat");
  std::string temp;
  ASSERT_TRUE(reserve_output(path.c_str(), temp));
  write_file(temp, "mat");
  ASSERT_TRUE(publish_output(temp, path.c_str()));
  EXPECT_EQ(read_file(path), "mat");
  ASSERT_TRUE(reserve_output(dir.file("other.mat").c_str(), temp));
  discard_output(temp);
  EXPECT_EQ(directory_entries(dir.path()), std::vector<std::string>{"out.mat"});
}

TEST(OutputFileDeathTest, UnpublishedFileIsRemovedWhenTheProcessExits) {
  TempDir dir;
  const std::string path = dir.file("out.bin");
  // Exit code 2 marks a failed open, so code 1 shows that the child got as far as flushing half
  // the data. std::exit skips the destructors of locals, so the cleanup cannot depend on one for
  // out.
  EXPECT_EXIT(
      {
        OutputFile out;
        if (!open_output(out, path.c_str())) std::exit(2);
        std::fputs("half", out.stream);
        std::fflush(out.stream);
        std::exit(1);
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_TRUE(directory_entries(dir.path()).empty());
}

}  // namespace
