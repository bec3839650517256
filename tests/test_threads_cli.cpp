// velkaro gives the same result block and the same files on one thread as on
// several: every parallel part combines its results in the order of the
// one-thread run. The thread counts are set, not left to the machine, so
// that the comparison means something on a single core too; 3 splits the
// work unevenly, 4 evenly. The pair: the sample scene and a target that
// dristel makes from it with a known scale and angle.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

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
                          const std::string& target, std::vector<std::string> options = {}) {
  const std::string environment = "env -u OPENBLAS_NUM_THREADS -u OMP_THREAD_LIMIT OMP_DYNAMIC=false OMP_NUM_THREADS=";
  options.push_back(reference);
  options.push_back(target);
  return run_program(test_support::velkaro_binary(), options, dir, environment + std::to_string(threads) + " ");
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

// A reference that this system wrote (a stream of pieces) is read while the
// target's reduction runs its serial sums, on the other threads; on one
// thread it is read in turn. Either way the run tells the same: the same
// output and files (the hand-off files kept in the work directory), and a
// damaged reference fails with the same message after the target's hand-off
// files.
TEST(Threads, AReferenceReadBesideTheTargetsSumsRunsAsOneReadInTurn) {
  TempDir dir;
  const std::string scene = test_support::data_path("samson.mat");
  const CommandResult made = run_program(test_support::dristel_binary(), {scene, "1.25", "30"}, dir.path());
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  const std::string whole = read_file(dir.file("dristel_out.mat"));
  std::string damaged = whole;
  // Well past the first pieces, which tell that the stream is made of pieces.
  for (size_t i = damaged.size() * 7 / 10, end = i + 64; i < end; ++i) damaged[i] ^= 0x5a;
  test_support::write_file(dir.file("damaged.mat"), damaged);

  const struct Case {
    const char* reference;
    int status;
  } cases[] = {{"dristel_out.mat", 0}, {"damaged.mat", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    const auto run_in = [&](int threads) {
      const std::string work = dir.file(std::string(c.reference) + "-" + std::to_string(threads));
      EXPECT_EQ(run_command("mkdir " + shell_quote(work)).status, 0);
      return std::make_pair(work, run_velkaro(threads, work, dir.file(c.reference), scene, {"--workdir", work}));
    };
    const auto [one, in_turn] = run_in(1);
    EXPECT_EQ(in_turn.status, c.status) << in_turn.out << in_turn.err;
    if (c.status != 0) {
      EXPECT_EQ(in_turn.out, "Error reading the data of the MAT file.\n");
    }
    const auto [four, beside] = run_in(4);
    EXPECT_EQ(beside.status, in_turn.status);
    EXPECT_EQ(beside.out, in_turn.out);
    EXPECT_EQ(beside.err, in_turn.err);
    const std::vector<std::string> files = test_support::directory_entries(one);
    ASSERT_EQ(test_support::directory_entries(four), files);
    for (const std::string& name : files) {
      const std::string expected = read_file(one + "/" + name);
      const std::string got = read_file(four + "/" + name);
      const size_t skipped = name == "registered.mat" ? kMatHeaderBytes : 0;
      ASSERT_EQ(got.size(), expected.size()) << name;
      EXPECT_TRUE(got.compare(skipped, std::string::npos, expected, skipped, std::string::npos) == 0) << name;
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
