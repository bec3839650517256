#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace {

using test_support::run_command;
using test_support::shell_quote;
using test_support::TempDir;

const char* const kUsage = "Something is wrong.\nUse: ./velkaro <reference_image.mat> <target_image.mat>\n";

TEST(VelkaroCommandLine, TooFewArgumentsPrintUsageAndWriteNothing) {
  for (const std::string args : {"", " only-one.mat"}) {
    TempDir dir;
    const auto result = run_command(shell_quote(test_support::velkaro_binary()) + args, dir.path());
    EXPECT_EQ(result.status, 1) << args;
    EXPECT_EQ(result.out, kUsage);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(run_command("ls -A", dir.path()).out, "");
  }
}

}  // namespace
