// velkaro gives the same result block and the same files on one thread as on
// all of them: every parallel part combines its results in the order of the
// one-thread run. The pair: the sample scene and a target that dristel makes
// from it with a known scale and angle.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace {

using test_support::CommandResult;
using test_support::read_file;
using test_support::run_command;
using test_support::shell_quote;
using test_support::TempDir;

// The first 128 bytes of a MAT file are its text header, which carries the
// time of writing; everything after it must match.
constexpr size_t kMatHeaderBytes = 128;

// Runs velkaro in `dir` with the thread settings in `environment`
// (OMP_NUM_THREADS also caps the threads of the BLAS library).
CommandResult run_velkaro(const std::string& environment, const std::string& dir, const std::string& reference,
                          const std::string& target) {
  return run_command("env -u OMP_NUM_THREADS -u OPENBLAS_NUM_THREADS " + environment + " " +
                         shell_quote(test_support::velkaro_binary()) + " " + shell_quote(reference) + " " +
                         shell_quote(target),
                     dir);
}

TEST(Threads, OneThreadAndAllThreadsGiveTheSameResultAndFiles) {
  TempDir dir;
  const std::string reference = test_support::data_path("samson.mat");
  const CommandResult made = run_command(shell_quote(test_support::dristel_binary()) + " " +
                                             shell_quote(reference) + " 1.25 30",
                                         dir.path());
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  const std::string target = dir.file("dristel_out.mat");

  const std::string one = dir.file("one");
  const std::string all = dir.file("all");
  ASSERT_EQ(run_command("mkdir " + shell_quote(one) + " " + shell_quote(all)).status, 0);
  const CommandResult single = run_velkaro("OMP_NUM_THREADS=1", one, reference, target);
  const CommandResult many = run_velkaro("", all, reference, target);
  ASSERT_EQ(single.status, 0) << single.out << single.err;
  ASSERT_EQ(many.status, 0) << many.out << many.err;
  EXPECT_NE(single.out.find("Result:"), std::string::npos) << single.out;
  EXPECT_EQ(single.out, many.out);
  // Progress goes to a terminal only; here standard error stays silent.
  EXPECT_EQ(single.err, "");
  EXPECT_EQ(many.err, "");

  const std::string single_cube = read_file(one + "/registered.mat");
  const std::string many_cube = read_file(all + "/registered.mat");
  ASSERT_GT(single_cube.size(), kMatHeaderBytes);
  ASSERT_EQ(single_cube.size(), many_cube.size());
  EXPECT_TRUE(single_cube.compare(kMatHeaderBytes, std::string::npos, many_cube, kMatHeaderBytes,
                                  std::string::npos) == 0)
      << "registered.mat differs after its header";
  for (const char* preview : {"reference-band0.pgm", "target-band0.pgm", "registered-band0.pgm"}) {
    EXPECT_EQ(read_file(one + "/" + preview), read_file(all + "/" + preview)) << preview;
  }
}

}  // namespace
