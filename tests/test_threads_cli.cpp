// velkaro gives the same result block and the same files on one thread as on
// several: every parallel part combines its results in the order of the
// one-thread run. The thread counts are set, not left to the machine, so
// that the comparison means something on a single core too; 3 splits the
// work unevenly, 4 evenly. The pair: the sample scene and a target that
// dristel makes from it with a known scale and angle.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace {

using test_support::CommandResult;
using test_support::read_file;
using test_support::run_command;
using test_support::run_program;
using test_support::shell_quote;
using test_support::TempDir;

// The first 128 bytes of a MAT file are its text header, which carries the
// time of writing; everything after it must match.
constexpr size_t kMatHeaderBytes = 128;

// Runs velkaro in `dir` on exactly `threads` OpenMP threads (OMP_NUM_THREADS
// also caps the threads of the BLAS library; OMP_DYNAMIC=false keeps the
// runtime from giving fewer).
CommandResult run_velkaro(int threads, const std::string& dir, const std::string& reference,
                          const std::string& target) {
  const std::string environment = "env -u OPENBLAS_NUM_THREADS -u OMP_THREAD_LIMIT OMP_DYNAMIC=false OMP_NUM_THREADS=";
  return run_program(test_support::velkaro_binary(), {reference, target}, dir,
                     environment + std::to_string(threads) + " ");
}

TEST(Threads, OneThreadAndSeveralGiveTheSameResultAndFiles) {
  TempDir dir;
  const std::string reference = test_support::data_path("samson.mat");
  const CommandResult made = run_program(test_support::dristel_binary(), {reference, "1.25", "30"}, dir.path());
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  const std::string target = dir.file("dristel_out.mat");

  const std::string one = dir.file("threads-1");
  ASSERT_EQ(run_command("mkdir " + shell_quote(one)).status, 0);
  const CommandResult single = run_velkaro(1, one, reference, target);
  ASSERT_EQ(single.status, 0) << single.out << single.err;
  EXPECT_NE(single.out.find("Result:"), std::string::npos) << single.out;
  // Progress goes to a terminal only; here standard error stays silent.
  EXPECT_EQ(single.err, "");
  const std::string single_cube = read_file(one + "/registered.mat");
  ASSERT_GT(single_cube.size(), kMatHeaderBytes);

  for (const int threads : {3, 4}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const std::string several = dir.file("threads-" + std::to_string(threads));
    ASSERT_EQ(run_command("mkdir " + shell_quote(several)).status, 0);
    const CommandResult many = run_velkaro(threads, several, reference, target);
    ASSERT_EQ(many.status, 0) << many.out << many.err;
    EXPECT_EQ(single.out, many.out);
    EXPECT_EQ(many.err, "");

    const std::string many_cube = read_file(several + "/registered.mat");
    ASSERT_EQ(single_cube.size(), many_cube.size());
    EXPECT_TRUE(single_cube.compare(kMatHeaderBytes, std::string::npos, many_cube, kMatHeaderBytes,
                                    std::string::npos) == 0)
        << "registered.mat differs after its header";
    for (const char* preview : {"reference-band0.pgm", "target-band0.pgm", "registered-band0.pgm"}) {
      EXPECT_EQ(read_file(one + "/" + preview), read_file(several + "/" + preview)) << preview;
    }
  }
}

// Idle threads spin a few thousand rounds before they sleep, unless the user
// chose how they wait; the OpenMP runtime tells its settings as it starts.
TEST(Threads, IdleThreadsSpinBrieflyUnlessTheUserChose) {
  struct Case {
    const char* environment;
    const char* spin_count;
  };
  const Case cases[] = {
      {"env -u OMP_WAIT_POLICY -u GOMP_SPINCOUNT ", "GOMP_SPINCOUNT = '3000'"},
      {"env -u GOMP_SPINCOUNT OMP_WAIT_POLICY=active ", "GOMP_SPINCOUNT = '30000000000'"},
      {"env -u OMP_WAIT_POLICY GOMP_SPINCOUNT=77 ", "GOMP_SPINCOUNT = '77'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment);
    TempDir dir;
    const CommandResult help = run_program(test_support::velkaro_binary(), {"--help"}, dir.path(),
                                           std::string(c.environment) + "OMP_DISPLAY_ENV=verbose ");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.err.find(c.spin_count), std::string::npos) << help.err;
  }
}

}  // namespace
