// Failures met inside OpenMP parallel regions: carried out of the region and
// thrown on the thread that opened it where that thread's failures throw,
// and the process ended at once, with the same output, where they do not.
#include <gtest/gtest.h>

#include <omp.h>

#include <atomic>
#include <functional>
#include <new>
#include <string>

#include "death_support.h"
#include "failure.h"

namespace {

constexpr int kThreads = 4;
constexpr int kTasks = 64;
const char kNoMemory[] = "no memoria\n";

// A region of kThreads threads whose task `failing` (and only it) fails.
void region_failing_at(int failing, std::atomic<int>* ran) {
  RegionFailures failures;
#pragma omp parallel for num_threads(kThreads) schedule(dynamic, 1)
  for (int t = 0; t < kTasks; ++t) {
    failures.run([&] {
      if (t == failing) fail_stdout(kStatusFatal, kNoMemory);
      ran->fetch_add(1);
    });
  }
  failures.rethrow();
}

// The same failure one region further in: a region of one thread inside
// each task, carried by its own RegionFailures or not.
void nested_region_failing(bool inner_carries) {
  RegionFailures failures;
#pragma omp parallel for num_threads(kThreads) schedule(dynamic, 1)
  for (int t = 0; t < kTasks; ++t) {
    failures.run([&] {
      RegionFailures inner;
#pragma omp parallel num_threads(1)
      {
        if (inner_carries) {
          inner.run([&] {
            if (t == kTasks / 2) fail_stdout(kStatusFatal, kNoMemory);
          });
        } else if (t == kTasks / 2) {
          fail_stdout(kStatusFatal, kNoMemory);
        }
      }
      inner.rethrow();
    });
  }
  failures.rethrow();
}

void expect_thrown_no_memory(const std::function<void()>& call) {
  const ThrowFailures failures_throw;
  try {
    call();
    FAIL() << "no failure";
  } catch (const velkaro::MemoryError& error) {
    EXPECT_EQ(error.message(), kNoMemory);
    EXPECT_EQ(error.stream(), velkaro::Stream::kStdout);
    EXPECT_EQ(error.status(), kStatusFatal);
  }
}

TEST(RegionFailures, AFailureOnAnyTaskIsThrownAfterTheRegionAndTheProcessGoesOn) {
  for (const int failing : {0, 1, kTasks / 2, kTasks - 1}) {
    std::atomic<int> ran{0};
    expect_thrown_no_memory([&] { region_failing_at(failing, &ran); });
    EXPECT_LT(ran.load(), kTasks) << failing;
    EXPECT_EQ(omp_get_level(), 0);
  }
  // A region without a failure after them runs every task.
  std::atomic<int> ran{0};
  const ThrowFailures failures_throw;
  region_failing_at(-1, &ran);
  EXPECT_EQ(ran.load(), kTasks);
}

TEST(RegionFailures, AFailureInANestedRegionIsCarriedOutOfBoth) {
  expect_thrown_no_memory([] { nested_region_failing(true); });
}

TEST(RegionFailures, TheTaskHookFailsInsideTheRegion) {
  set_region_task_hook([] { fail_stdout(kStatusFatal, kNoMemory); });
  std::atomic<int> ran{0};
  expect_thrown_no_memory([&] { region_failing_at(-1, &ran); });
  set_region_task_hook(nullptr);
  EXPECT_EQ(ran.load(), 0);
}

// A container's growth refused inside a task is the program's memory failure.
void refuse_growth() { throw std::bad_alloc(); }

TEST(RegionFailures, ARefusedGrowthInsideTheRegionIsTheMemoryFailure) {
  set_region_task_hook(refuse_growth);
  std::atomic<int> ran{0};
  expect_thrown_no_memory([&] { region_failing_at(-1, &ran); });
  set_region_task_hook(nullptr);
  EXPECT_EQ(ran.load(), 0);
}

// Where failures do not throw, and where they do but reach a region that
// does not carry them, the failure ends the process as it always did; the
// program's own way (thrown, caught by its main and reported) prints the
// same and ends with the same status. A child forked while the parent's
// OpenMP threads are alive inherits their pool but not the threads, and its
// first team waits for them for ever: each case ends the parent's threads
// before it forks (named a death test, the suite also runs first, but a
// repeated or filtered run meets the threads of the cases above).
struct DeathCase {
  const char* name;
  std::function<void()> call;
};

class RegionFailureDeathTest : public testing::TestWithParam<DeathCase> {
 protected:
  void SetUp() override { ASSERT_EQ(omp_pause_resource_all(omp_pause_hard), 0); }
};

TEST_P(RegionFailureDeathTest, EndsWithTheMessageOnStandardOutputAndStatus255) {
  test_support::expect_fatal_stdout(GetParam().call, kNoMemory);
}

std::atomic<int> unused_count{0};

INSTANTIATE_TEST_SUITE_P(
    Cases, RegionFailureDeathTest,
    testing::Values(DeathCase{"NotThrowing", [] { region_failing_at(kTasks / 2, &unused_count); }},
                    DeathCase{"InnerRegionNotCarrying",
                              [] {
                                const ThrowFailures failures_throw;
                                nested_region_failing(false);
                              }},
                    DeathCase{"RefusedGrowthNotThrowing",
                              [] {
                                set_region_task_hook(refuse_growth);
                                region_failing_at(-1, &unused_count);
                              }},
                    DeathCase{"ThrownAndReportedAsTheProgramDoes",
                              [] {
                                try {
                                  const ThrowFailures failures_throw;
                                  region_failing_at(kTasks / 2, &unused_count);
                                } catch (const velkaro::Error& error) {
                                  report_caught_failure(error);
                                }
                              }}),
    [](const testing::TestParamInfo<DeathCase>& info) { return std::string(info.param.name); });

}  // namespace
