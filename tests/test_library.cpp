// libvelkaro through its public header and shared library alone: a known
// shift found on every layout and sample type, every failure class thrown
// (and the process going on), warnings to the handler, and two threads at
// once getting what each gets alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "velkaro/velkaro.hpp"

// The library's budget of memory (common/memory_budget.h), which it exports.
void cap_memory_budget(int64_t bytes);
// The failure helpers' hook into the tasks of parallel regions and one of the
// helpers (common/failure.h), which it exports too.
void set_region_task_hook(void (*hook)());
// Declared by hand rather than through a header, so the signature has to match the library's own
// or the test won't link. The parallel region test calls it from the hook and expects the status
// and text to come back in a MemoryError.
[[noreturn]] void fail_stdout(int status, const char* format, ...);

namespace {

constexpr int64_t kSide = 80;
constexpr int64_t kBands = 6;
// Where the reference window starts in the texture. The other windows move from it by at most 5
// pixels, so with a margin of 8 their coordinates stay between 0 and 95.
constexpr int64_t kMargin = 8;

// A smooth texture of kBands bands on (kSide + 2 kMargin)^2 pixels, each band
// its own mix of waves and a fixed pseudo-random grain, values in the
// thousands.
double texture(int64_t r, int64_t c, int64_t b) {
  // Hashes the position alone, so the bands of a pixel share one grain value. The product is taken
  // in uint64_t, where overflow wraps by definition instead of being undefined as it is for signed
  // types.
  uint64_t grain = static_cast<uint64_t>(r * 7919 + c * 104729 + 17) * 6364136223846793005ULL;
  // Folds the high bits into the low ones. The low bits of a product depend only on the low bits
  // of its factors, so the remainder below would otherwise take less from the mixing.
  grain ^= grain >> 29;
  const double noise = static_cast<double>(grain % 1000) / 1000.0;
  // The waves add at most 900 either way and the noise less than 150, so values lie between 1100
  // and 3050. They are positive and fit uint16_t, which the sample type test relies on.
  return 2000.0 + 600.0 * std::sin(0.21 * r + 0.05 * b) * std::cos(0.13 * c) +
         300.0 * std::sin(0.07 * (r + 2 * c) + 0.3 * b) + 150.0 * noise;
}

// A kSide x kSide window at (r0, c0) of the texture, (rows, columns, bands)
// in C order.
std::vector<double> window(int64_t r0, int64_t c0) {
  std::vector<double> cube(static_cast<size_t>(kSide * kSide * kBands));
  // Floored to whole numbers so that the same cube converts exactly to int32_t, uint16_t and
  // float. Bands vary fastest: row 1, column 2, band 3 lands at (1 * 80 + 2) * 6 + 3 = 495.
  for (int64_t r = 0; r < kSide; ++r)
    for (int64_t c = 0; c < kSide; ++c)
      for (int64_t b = 0; b < kBands; ++b) cube[(r * kSide + c) * kBands + b] = std::floor(texture(r0 + r, c0 + c, b));
  return cube;
}

// Converts element by element through the range constructor. Narrowing to an integer type would
// drop fractions, but the window values are whole and in range, so nothing is lost.
template <typename T>
std::vector<T> as(const std::vector<double>& values) {
  return std::vector<T>(values.begin(), values.end());
}

// (rows, columns, bands) to (bands, rows, columns).
template <typename T>
std::vector<T> band_first(const std::vector<T>& cube) {
  std::vector<T> out(cube.size());
  // Works only for cubes of exactly kSide x kSide x kBands, since the indices come from the
  // constants and not from the vector. The sample at 495, row 1, column 2, band 3, moves to (3 *
  // 80 + 1) * 80 + 2 = 19282.
  for (int64_t r = 0; r < kSide; ++r)
    for (int64_t c = 0; c < kSide; ++c)
      for (int64_t b = 0; b < kBands; ++b) out[(b * kSide + r) * kSide + c] = cube[(r * kSide + c) * kBands + b];
  return out;
}

// The data arrives as a void pointer, so the compiler can't catch a sample type that differs from
// the vector's element type. Each caller has to pair them itself.
velkaro::CubeView rcb(const void* data, velkaro::SampleType type) {
  return velkaro::rows_columns_bands(data, type, kSide, kSide, kBands);
}

// The target starts at texture pixel (13, 5) and the reference at (8, 8). Target pixel (r, c)
// therefore shows what the reference has at (r + 5, c - 3), which is where the expected shifts of
// 5 and 3 come from.
struct Pair {
  std::vector<double> reference = window(kMargin, kMargin);
  std::vector<double> target = window(kMargin + 5, kMargin - 3);
};

const Pair& shifted_pair() {
  // Built on the first call and shared read-only from then on, so the texture is worked out once
  // for the tests that use it. Initialization of a local static is thread-safe.
  static const Pair pair;
  return pair;
}

// Compares floating-point fields with exact equality: the runs must agree to the last bit, not
// just closely. EXPECT lets one failing run show every field that differs. The refined fields and
// the score are left out, so a test that needs them checks them itself.
void expect_same(const velkaro::Result& a, const velkaro::Result& b) {
  EXPECT_EQ(a.peak, b.peak);
  EXPECT_EQ(a.scale, b.scale);
  EXPECT_EQ(a.angle, b.angle);
  EXPECT_EQ(a.dy, b.dy);
  EXPECT_EQ(a.dx, b.dx);
  EXPECT_EQ(a.matrix, b.matrix);
}

TEST(Library, FindsAKnownShiftAndResamplesTheTargetOntoTheReference) {
  const Pair& pair = shifted_pair();
  const std::vector<int32_t> reference = as<int32_t>(pair.reference);
  const std::vector<int32_t> target = as<int32_t>(pair.target);
  const velkaro::CubeView target_view = rcb(target.data(), velkaro::SampleType::kInt32);
  const velkaro::Result result = velkaro::register_cubes(rcb(reference.data(), velkaro::SampleType::kInt32),
                                                         target_view);
  EXPECT_EQ(result.scale, 1.0);
  EXPECT_EQ(result.angle, 0.0);
  // Only the size of the shift is checked here, not its sign convention. The direction is settled
  // by the sample comparison below, which a shift the wrong way would fail.
  EXPECT_EQ(std::abs(result.dy), 5);
  EXPECT_EQ(std::abs(result.dx), 3);
  const velkaro::Cube registered = velkaro::resample(target_view, result, kSide, kSide);
  ASSERT_EQ(registered.rows, kSide);
  ASSERT_EQ(registered.columns, kSide);
  ASSERT_EQ(registered.bands, kBands);
  // Where the target covers the reference, the registered cube is the reference.
  int64_t compared = 0;
  // The target covers reference rows 5 to 79 and columns 0 to 76. Rows and columns 10 to 69 lie
  // well inside that, so no pixel compared depends on how uncovered ones are filled.
  for (int64_t b = 0; b < kBands; ++b)
    for (int64_t r = 10; r < kSide - 10; ++r)
      for (int64_t c = 10; c < kSide - 10; ++c) {
        // ASSERT stops at the first mismatch; a wrong shift would otherwise report thousands of
        // the 60 * 60 * 6 = 21600 samples.
        ASSERT_EQ(registered.at(r, c, b), reference[(r * kSide + c) * kBands + b]) << r << " " << c << " " << b;
        ++compared;
      }
  // Guards against passing without a comparison: with kSide at 20 or less the loops above would
  // not run at all.
  EXPECT_GT(compared, 0);
}

TEST(Library, EveryLayoutAndSampleTypeOfTheSameSamplesGivesTheSameResult) {
  const Pair& pair = shifted_pair();
  const std::vector<int32_t> reference = as<int32_t>(pair.reference);
  const std::vector<int32_t> target = as<int32_t>(pair.target);
  const velkaro::Result expected = velkaro::register_cubes(rcb(reference.data(), velkaro::SampleType::kInt32),
                                                           rcb(target.data(), velkaro::SampleType::kInt32));
  const std::vector<int32_t> reference_brc = band_first(reference);
  const std::vector<int32_t> target_brc = band_first(target);
  expect_same(velkaro::register_cubes(
                  velkaro::bands_rows_columns(reference_brc.data(), velkaro::SampleType::kInt32, kBands, kSide, kSide),
                  velkaro::bands_rows_columns(target_brc.data(), velkaro::SampleType::kInt32, kBands, kSide, kSide)),
              expected);
  const std::vector<uint16_t> reference16 = as<uint16_t>(pair.reference);
  const std::vector<uint16_t> target16 = as<uint16_t>(pair.target);
  expect_same(velkaro::register_cubes(rcb(reference16.data(), velkaro::SampleType::kUInt16),
                                      rcb(target16.data(), velkaro::SampleType::kUInt16)),
              expected);
  // Whole-valued doubles truncated as they stand are the same integers.
  velkaro::Options truncated;
  // Needed for equality with the integer run, because under the default options float samples can
  // be multiplied by a factor, as the scaled samples test below shows.
  truncated.float_samples = velkaro::FloatSamples::kTruncate;
  expect_same(velkaro::register_cubes(rcb(pair.reference.data(), velkaro::SampleType::kFloat64),
                                      rcb(pair.target.data(), velkaro::SampleType::kFloat64), truncated),
              expected);
}

// A failure met by a task of a parallel region (as a scratch area refused
// on one of the search's threads is) comes out of the call as the program
// tells it, and the library goes on.
TEST(Library, AFailureInsideAParallelRegionIsThrownAndTheProcessGoesOn) {
#if defined(VELKARO_STRAIGHTFORWARD)
  // Without parallel regions the hook would not be reached and the test would end in "no failure".
  // GTEST_SKIP returns from the test at this point.
  GTEST_SKIP() << "the straightforward search tries its candidates one after another, outside parallel regions";
#endif
  const Pair& pair = shifted_pair();
  const std::vector<int32_t> reference = as<int32_t>(pair.reference);
  const std::vector<int32_t> target = as<int32_t>(pair.target);
  const velkaro::CubeView reference_view = rcb(reference.data(), velkaro::SampleType::kInt32);
  const velkaro::CubeView target_view = rcb(target.data(), velkaro::SampleType::kInt32);
  // Taken before the hook is set, so it can be compared with a run made after the failure.
  const velkaro::Result expected = velkaro::register_cubes(reference_view, target_view);
  // A lambda without captures converts to the plain function pointer the hook takes. The hook
  // stays set for the whole process until it is replaced.
  set_region_task_hook([] { fail_stdout(255, "error al reservar memoria2\n"); });
  try {
    velkaro::register_cubes(reference_view, target_view);
    // Has to come before FAIL, which returns from the test at once and would leave the hook set
    // for the tests that follow.
    set_region_task_hook(nullptr);
    FAIL() << "no failure";
  } catch (const velkaro::MemoryError& error) {
    // Cleared before anything else, so that the registration at the end of the test runs without
    // it.
    set_region_task_hook(nullptr);
    EXPECT_EQ(error.message(), "error al reservar memoria2\n");
    EXPECT_EQ(error.stream(), velkaro::Stream::kStdout);
    EXPECT_EQ(error.status(), 255);
  }
  // Checks more than survival: a failure that left state behind in the library could change this
  // result.
  expect_same(velkaro::register_cubes(reference_view, target_view), expected);
}

// Every failure class, as the program tells it: the message, its stream and
// its status, thrown as its own class; the test goes on after each.
struct FailureCase {
  // Does two jobs: register_failing picks its branch by it, and it becomes the suffix of the
  // test's name, so it must be unique and made of letters and digits.
  const char* name;
  velkaro::ErrorKind kind;
  int status;
  // The whole message including its newline, except for kMemory, where it is only the text that
  // follows the program's name at the start.
  std::string message;
};

class LibraryFailure : public testing::TestWithParam<FailureCase> {};

// Each branch departs from a good pair in one respect, so that only the intended failure can be
// met. A name that matches no branch returns normally, which the calling test reports as "no
// failure".
void register_failing(const std::string& name) {
  const Pair& pair = shifted_pair();
  const std::vector<int32_t> reference = as<int32_t>(pair.reference);
  const std::vector<int32_t> target = as<int32_t>(pair.target);
  const velkaro::CubeView good = rcb(reference.data(), velkaro::SampleType::kInt32);
  const velkaro::CubeView other = rcb(target.data(), velkaro::SampleType::kInt32);
  if (name == "EmptyCube") {
    velkaro::register_cubes(velkaro::rows_columns_bands(reference.data(), velkaro::SampleType::kInt32, 0, 5, 3), other);
  } else if (name == "OnePixel") {
    velkaro::register_cubes(velkaro::rows_columns_bands(reference.data(), velkaro::SampleType::kInt32, 1, 1, 3), other);
  } else if (name == "MoreCandidatesThanEntries") {
    velkaro::Options options;
    options.candidates = 1000000;
    velkaro::register_cubes(good, other, options);
  } else if (name == "BandBeyondTheCube") {
    velkaro::Options options;
    // Band 2 exists and band 7 doesn't, so the message has to pick out the right entry of the
    // list.
    options.reference_bands = {2, kBands + 1};
    velkaro::register_cubes(good, other, options);
  } else if (name == "BandNumberedFromZero") {
    velkaro::Options options;
    options.target_bands = {0, 1};
    velkaro::register_cubes(good, other, options);
  } else if (name == "BandCountsDiffer") {
    velkaro::Options options;
    // Only the reference's bands are chosen. The target keeps its 6, which gives the 3 against 6
    // in the expected message.
    options.reference_bands = {1, 2, 3};
    velkaro::register_cubes(good, other, options);
  } else if (name == "AllZeros") {
    // As long as the real cube, because rcb describes kSide x kSide x kBands samples whatever the
    // vector holds.
    const std::vector<int32_t> zeros(reference.size(), 0);
    velkaro::register_cubes(rcb(zeros.data(), velkaro::SampleType::kInt32),
                            rcb(zeros.data(), velkaro::SampleType::kInt32));
  } else if (name == "TooLargeForMemory") {
    // Refused before a sample is read.
    velkaro::register_cubes(good, velkaro::rows_columns_bands(target.data(), velkaro::SampleType::kInt32, 1 << 20,
                                                              1 << 20, 64));
  }
}

TEST_P(LibraryFailure, IsThrownWithTheProgramsMessageStreamAndStatus) {
  const FailureCase& c = GetParam();
  try {
    register_failing(c.name);
    FAIL() << "no failure";
  } catch (const velkaro::Error& error) {
    EXPECT_EQ(error.kind(), c.kind);
    EXPECT_EQ(error.status(), c.status);
    EXPECT_EQ(error.stream(), velkaro::Stream::kStderr);
    // The one memory case claims 2^20 x 2^20 x 64 int32 samples, which is 2^48 bytes. Only the
    // start of its message is compared, using rfind at position 0 as a "starts with" test. That
    // start includes the executable's name, so renaming the test program breaks this check.
    if (c.kind == velkaro::ErrorKind::kMemory) {
      // Named by the process's program, as the program's own line names it.
      EXPECT_EQ(error.message().rfind("test_library" + c.message, 0), 0u) << error.message();
      EXPECT_NE(dynamic_cast<const velkaro::MemoryError*>(&error), nullptr);
    } else {
      EXPECT_EQ(error.message(), c.message);
    }
    EXPECT_EQ(std::string(error.what()), error.message());
    // The kind is a value inside the error, while the cast checks the class actually thrown, which
    // is what a caller's catch clause goes by.
    if (c.kind == velkaro::ErrorKind::kBadInput) {
      EXPECT_NE(dynamic_cast<const velkaro::BadInputError*>(&error), nullptr);
    }
    if (c.kind == velkaro::ErrorKind::kNoTransformation) {
      EXPECT_NE(dynamic_cast<const velkaro::NoTransformationError*>(&error), nullptr);
    }
  }
  // The library is usable after a failure.
  const Pair& pair = shifted_pair();
  const std::vector<int32_t> reference = as<int32_t>(pair.reference);
  const std::vector<int32_t> target = as<int32_t>(pair.target);
  EXPECT_EQ(std::abs(velkaro::register_cubes(rcb(reference.data(), velkaro::SampleType::kInt32),
                                             rcb(target.data(), velkaro::SampleType::kInt32))
                         .dy),
            5);
}

// Bad input has status 1, no transformation 3 and memory 255. The texts are compared byte for
// byte, so rewording a message in the library means changing it here too. The lambda at the end
// names each test after its case.
INSTANTIATE_TEST_SUITE_P(
    Classes, LibraryFailure,
    testing::Values(
        FailureCase{"EmptyCube", velkaro::ErrorKind::kBadInput, 1, "velkaro: the reference cube is empty (0 x 5 x 3)\n"},
        FailureCase{"OnePixel", velkaro::ErrorKind::kBadInput, 1,
                    "velkaro: a cube of 1 pixel(s) cannot be reduced: at least two are needed\n"},
        FailureCase{"MoreCandidatesThanEntries", velkaro::ErrorKind::kBadInput, 1,
                    "velkaro: --candidates 1000000 is more than the 4096 entries of the sum surface of these images "
                    "(working side 128)\n"},
        FailureCase{"BandBeyondTheCube", velkaro::ErrorKind::kBadInput, 1,
                    "velkaro: --ref-bands names band 7, but the reference has 6 bands\n"},
        FailureCase{"BandNumberedFromZero", velkaro::ErrorKind::kBadInput, 1,
                    "velkaro: --tgt-bands names band 0: bands are numbered from 1\n"},
        FailureCase{"BandCountsDiffer", velkaro::ErrorKind::kBadInput, 1,
                    "velkaro: the reference enters the reduction with 3 bands and the target with 6: without "
                    "--cross-sensor both need as many\n"},
        FailureCase{"AllZeros", velkaro::ErrorKind::kNoTransformation, 3,
                    "velkaro: no trial correlates the target with the reference; no transformation can be told; the "
                    "reduced reference and target are all zeros\n"},
        FailureCase{"TooLargeForMemory", velkaro::ErrorKind::kMemory, 255, ": the cube needs "}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// Capped, a failure meets the call half way, with the target reduced.
TEST(Library, AFailureHalfWayFreesWhatTheCallHeld) {
  const std::vector<int32_t> reference = as<int32_t>(window(0, 0));
  // Passed below as the first argument, so this cube is the reference of the call and the vector
  // named reference is its target. It holds 86400 samples, about 338 KiB, allocated before the cap
  // is set.
  std::vector<int32_t> large(static_cast<size_t>(120 * 120 * kBands));
  for (int64_t r = 0; r < 120; ++r)
    for (int64_t c = 0; c < 120; ++c)
      for (int64_t b = 0; b < kBands; ++b) large[(r * 120 + c) * kBands + b] = static_cast<int32_t>(texture(r, c, b));
  // The cap is 1 MiB, the figure the message is expected to quote, and it holds for the whole
  // process.
  cap_memory_budget(int64_t{1} << 20);
  try {
    velkaro::register_cubes(velkaro::rows_columns_bands(large.data(), velkaro::SampleType::kInt32, 120, 120, kBands),
                            rcb(reference.data(), velkaro::SampleType::kInt32));
    // ADD_FAILURE rather than FAIL, because FAIL would return here and skip the line below that
    // lifts the cap.
    ADD_FAILURE() << "no failure";
  } catch (const velkaro::MemoryError& error) {
    // The streamed reduction's need counts the threads' pieces, so its size is
    // the machine's; the straightforward reduction fits and the search does not.
    const std::string& text = error.message();
    EXPECT_TRUE(text.rfind("test_library: the reduction needs ", 0) == 0 ||
                text.rfind("test_library: the search needs ", 0) == 0)
        << text;
    // The newline in the searched text ties the match to the end of a line, so nothing may follow
    // the figure there.
    EXPECT_NE(text.find(" MiB of memory, but this process can have 1 MiB\n"), std::string::npos) << text;
    EXPECT_EQ(error.status(), 255);
  }
  cap_memory_budget(INT64_MAX);
}

TEST(Library, FractionalSamplesTruncatedAwayWarnTheHandler) {
  std::vector<std::string> warnings;
  velkaro::set_warning_handler([&](const std::string& text) { warnings.push_back(text); });
  // 0.25 truncates to 0, so both cubes become all zeros. The call therefore warns first and then
  // throws NoTransformationError.
  const std::vector<double> fractions(static_cast<size_t>(kSide * kSide * kBands), 0.25);
  velkaro::Options truncated;
  truncated.float_samples = velkaro::FloatSamples::kTruncate;
  EXPECT_THROW(velkaro::register_cubes(rcb(fractions.data(), velkaro::SampleType::kFloat64),
                                       rcb(fractions.data(), velkaro::SampleType::kFloat64), truncated),
               velkaro::NoTransformationError);
  // The handler refers to the local vector, so it has to be removed before the test returns.
  // EXPECT_THROW catches the exception, which means this line is still reached.
  velkaro::set_warning_handler(nullptr);
  // ASSERT, because the next check reads warnings[0], which would be out of bounds if no warning
  // had come.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0],
            "Warning: every sample of the target cube truncated to 0 (its values lie between -1 and 1); scale the "
            "data to integers first, e.g. multiply it by 10000.\n");
}

TEST(Library, FractionalSamplesScaledRegisterAsTheirIntegers) {
  const Pair& pair = shifted_pair();
  std::vector<float> reference(pair.reference.begin(), pair.reference.end());
  std::vector<float> target(pair.target.begin(), pair.target.end());
  // Dividing by a power of two is exact for these values, so no rounding is added. The largest,
  // below 3050, becomes less than 0.75, and truncating such samples would leave only zeros.
  for (float& v : reference) v /= 4096.0f;
  for (float& v : target) v /= 4096.0f;
  const velkaro::Result result = velkaro::register_cubes(rcb(reference.data(), velkaro::SampleType::kFloat32),
                                                         rcb(target.data(), velkaro::SampleType::kFloat32));
  EXPECT_EQ(std::abs(result.dy), 5);
  EXPECT_EQ(std::abs(result.dx), 3);
  EXPECT_GT(result.target_factor, 1.0);
  // Both cubes must be scaled by one common factor, so their samples stay comparable.
  EXPECT_EQ(result.reference_factor, result.target_factor);
}

TEST(Library, TwoThreadsAtOnceGetWhatEachGetsAlone) {
  const Pair& pair = shifted_pair();
  const std::vector<int32_t> reference = as<int32_t>(pair.reference);
  const std::vector<int32_t> target = as<int32_t>(pair.target);
  // Starts at (6, 12), 2 rows up and 4 columns right of the reference, so the two threads look for
  // different shifts. A result that leaked from one call into the other would show.
  const std::vector<int32_t> other = as<int32_t>(window(kMargin - 2, kMargin + 4));
  const velkaro::CubeView reference_view = rcb(reference.data(), velkaro::SampleType::kInt32);
  const velkaro::CubeView target_view = rcb(target.data(), velkaro::SampleType::kInt32);
  const velkaro::CubeView other_view = rcb(other.data(), velkaro::SampleType::kInt32);
  velkaro::Options refine;
  refine.refine = true;
  // Both calls run one after the other first, giving the results that the simultaneous runs are
  // held to.
  const velkaro::Result alone_first = velkaro::register_cubes(reference_view, target_view);
  const velkaro::Result alone_second = velkaro::register_cubes(reference_view, other_view, refine);
  velkaro::Result first;
  velkaro::Result second;
  // The threads share only read-only views and options, and each writes its own Result. The
  // results may be read only after the joins, which order those writes before the comparisons.
  std::thread a([&] { first = velkaro::register_cubes(reference_view, target_view); });
  std::thread b([&] { second = velkaro::register_cubes(reference_view, other_view, refine); });
  a.join();
  b.join();
  expect_same(first, alone_first);
  expect_same(second, alone_second);
  // Only the second call asks for refinement, and expect_same doesn't look at these fields.
  EXPECT_EQ(second.refined_scale, alone_second.refined_scale);
  EXPECT_EQ(second.refined_dy, alone_second.refined_dy);
  EXPECT_EQ(second.score, alone_second.score);
}

}  // namespace
