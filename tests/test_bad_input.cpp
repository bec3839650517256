// Both programs against damaged and hostile input, as a user runs them: every
// case ends with its one message and status, within a time limit, with no
// crash and no output file left under its final name after a failure. The
// fixtures under tests/fixtures/bad come from scripts/make_bad_fixtures.py.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "cube.h"
#include "raw_cube.h"
#include "test_support.h"

// dristel's reader has the same header name as velkaro's, which comes first
// on the include path.
namespace dristel {
int32_t* read_raw(const char* path);
}

namespace {

using test_support::CommandResult;
using test_support::file_exists;
using test_support::read_file;
using test_support::run_command;
using test_support::shell_quote;
using test_support::TempDir;

// A hang shows as the status of timeout(1).
constexpr int kTimeoutSeconds = 120;
constexpr int kTimedOut = 124;

const char kOpenError[] = "Error opening MAT file. Maybe the format is wrong.";
const char kTruncated[] = "The MAT file is truncated: its first variable announces more data than the file holds.";
const char kReadError[] = "Error reading the data of the MAT file.";
const char kNotReal[] =
    "The first variable of the MAT file must hold real numbers "
    "(complex, sparse, character, cell and struct variables are not read).";
const char kTooLarge[] = "The cube in the MAT file is too large.";
const char kNoData[] = "No se encuentran datos dentro del fichero indicado.";
const char kCreateError[] = "Error creating MAT file.";
const char kIdentity[] = "Result:\n\tPeak:  0\n\tScal: 1.000\n\tRot:   0.000\n\tDY:  0\n\tDX:  0\n";
const char kAnyResult[] =
    "Result:\n\tPeak: +[0-9]+\n\tScal: +[0-9.]+\n\tRot: +[0-9.]+\n\tDY: +-?[0-9]+\n\tDX: +-?[0-9]+\n";

std::string bad(const std::string& name) { return test_support::fixture_path("bad/" + name); }
std::string fixture(const std::string& name) { return test_support::fixture_path(name); }

// A regular expression that matches `text` literally.
std::string literal(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

std::string line(const std::string& text) { return literal(text) + "\n"; }

std::set<std::string> entries(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* handle = opendir(dir.c_str())) {
    while (dirent* entry = readdir(handle)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    closedir(handle);
  }
  return names;
}

enum class Program { kVelkaro, kDristel };

std::string binary(Program program) {
  return program == Program::kVelkaro ? test_support::velkaro_binary() : test_support::dristel_binary();
}

const char* program_name(Program program) { return program == Program::kVelkaro ? "velkaro" : "dristel"; }

// `prefix` runs the program as another user where a case needs one.
CommandResult run_program(Program program, const std::vector<std::string>& args, const std::string& dir,
                          const std::string& prefix = "") {
  return test_support::run_program(binary(program), args, dir,
                                   "timeout " + std::to_string(kTimeoutSeconds) + " " + prefix);
}

// Neither a signal, nor a sanitizer report, nor a hang.
void expect_orderly_end(const CommandResult& result) {
  // 255 is the programs' own status for -1; 129 to 254 are signals.
  EXPECT_TRUE(result.status < 128 || result.status == 255) << "killed by a signal: status " << result.status;
  EXPECT_NE(result.status, 86) << "AddressSanitizer report:\n" << result.err;
  EXPECT_NE(result.status, 87) << "UndefinedBehaviorSanitizer report:\n" << result.err;
  EXPECT_NE(result.status, kTimedOut) << "did not end within " << kTimeoutSeconds << " s";
}

void expect_streams(const CommandResult& result, const std::string& out_pattern, const std::string& err_pattern) {
  EXPECT_TRUE(std::regex_match(result.out, std::regex(out_pattern))) << "standard output:\n" << result.out;
  EXPECT_TRUE(std::regex_match(result.err, std::regex(err_pattern))) << "standard error:\n" << result.err;
}

// The names an input token stands for: a fixture, or something made in `dir`.
std::string input_path(const std::string& token, const TempDir& dir) {
  if (token == "@directory") {
    mkdir(dir.file("cube.mat").c_str(), 0755);
    return dir.file("cube.mat");
  }
  if (token == "@fifo") {  // nothing ever writes to it: opening it to read would wait forever
    mkfifo(dir.file("cube.mat").c_str(), 0644);
    return dir.file("cube.mat");
  }
  if (token == "@missing") return dir.file("missing.mat");
  return token;
}

// ---------------------------------------------------------------------------
// Damaged and hostile MAT files: each is refused by dristel, by velkaro as
// the target (read first), and by velkaro as the reference (read once the
// target has been reduced), always with the same message and status 1.

struct DamagedFile {
  const char* name;
  std::string input;
  const char* message;
};

std::vector<DamagedFile> damaged_files() {
  return {
      {"header cut short", bad("header_truncated.mat"), kOpenError},
      {"header marks garbled", bad("header_marks_damaged.mat"), kOpenError},
      {"compressed stream cut short", bad("compressed_truncated.mat"), kTruncated},
      {"compressed stream garbled", bad("compressed_damaged.mat"), kReadError},
      // A valid zlib stream holding a matrix cut short once read as zeros.
      {"compressed matrix cut short", bad("compressed_inner_truncated.mat"), kTruncated},
      {"data element cut short", bad("data_truncated.mat"), kTruncated},
      // Samples of an unknown type once read as uninitialised memory.
      {"data element of unknown type", bad("data_type_unknown.mat"), kReadError},
      {"data element beyond its matrix", bad("data_size_too_large.mat"), kReadError},
      // Found by fuzzing: matio allocated what these announce, gigabytes.
      {"dimensions element of 1.4e9 bytes", bad("dims_element_oversized.mat"), kReadError},
      {"array flags of 13 bytes", bad("flags_element_misread.mat"), kReadError},
      {"version 4, name of 1 GiB", bad("v4_name_too_long.mat"), kOpenError},
      {"array class unknown", bad("class_unknown.mat"), kNotReal},
      // Found by fuzzing: the HDF5 library reads through a null pointer.
      {"MAT 7.3 file damaged inside", bad("mat73_damaged.mat"), kReadError},
      {"dimensions claim 8e10 samples", fixture("announces_too_much.mat"), kTruncated},
      {"dimension product beyond 32 bits", bad("dims_beyond_32_bits.mat"), kTruncated},
      {"dimension product beyond 64 bits", fixture("dimension_overflow.mat"), kTooLarge},
      {"negative dimension", bad("dims_negative.mat"), kTooLarge},
      {"zero bands", bad("zero_bands.mat"), kNoData},
      {"zero rows", fixture("zero_dimension.mat"), kNoData},
      {"no variable", fixture("no_variables.mat"), kNoData},
      {"a directory", "@directory", kOpenError},
      {"a FIFO", "@fifo", kOpenError},
      {"a missing file", "@missing", kOpenError},
  };
}

TEST(BadInput, DamagedMatFilesAreRefusedByBothPrograms) {
  const std::string scene = bad("scene.mat");
  for (const DamagedFile& file : damaged_files()) {
    const struct {
      const char* role;
      Program program;
      bool input_first;  // velkaro: the damaged file as the reference
    } runs[] = {{"dristel", Program::kDristel, true},
                {"velkaro, target", Program::kVelkaro, false},
                {"velkaro, reference", Program::kVelkaro, true}};
    for (const auto& run : runs) {
      SCOPED_TRACE(std::string(file.name) + " (" + run.role + ")");
      TempDir dir;
      const std::string input = input_path(file.input, dir);
      std::vector<std::string> args;
      if (run.program == Program::kDristel) {
        args = {input, "0.8", "30"};
      } else {
        args = run.input_first ? std::vector<std::string>{input, scene} : std::vector<std::string>{scene, input};
      }
      const std::set<std::string> before = entries(dir.path());
      const CommandResult result = run_program(run.program, args, dir.path());
      expect_orderly_end(result);
      EXPECT_EQ(result.status, 1);
      expect_streams(result, line(file.message), "");
      EXPECT_EQ(entries(dir.path()), before) << "a failed run left files behind";
    }
  }
}

// ---------------------------------------------------------------------------
// Unusual but readable cubes: not-finite samples, other classes, one-sample
// dimensions. They either run to the end or are refused with their message.

struct CubeCase {
  const char* name;
  Program program;
  std::vector<std::string> args;
  int status;
  std::string out;  // patterns
  std::string err;
  std::vector<std::string> outputs;  // written by a successful run
};

const std::vector<std::string> kVelkaroOutputs = {"reference-band0.pgm", "target-band0.pgm", "registered-band0.pgm",
                                                  "registered.mat"};
const std::vector<std::string> kDristelOutputs = {"dristel_out.mat"};

std::vector<CubeCase> cube_cases() {
  const Program v = Program::kVelkaro;
  const Program d = Program::kDristel;
  return {
      // NaN reads as 0 and infinities saturate; registered onto itself the
      // cube still gives the identity.
      {"NaN and infinities", v, {bad("nan_inf.mat"), bad("nan_inf.mat")}, 0, literal(kIdentity), "", kVelkaroOutputs},
      {"NaN and infinities", d, {bad("nan_inf.mat"), "0.8", "30"}, 0, "", "", kDristelOutputs},
      {"NaN and infinities, strongest smoothing", d, {bad("nan_inf.mat"), "0.1", "333"}, 0, "", "", kDristelOutputs},
      // The same samples stored as int16 and as single read as one cube, and
      // so do a plain and a compressed file.
      {"plain onto compressed", v, {bad("scene.mat"), bad("scene_compressed.mat")}, 0, literal(kIdentity), "",
       kVelkaroOutputs},
      {"int16 onto single", v, {bad("scene_int16.mat"), bad("scene_single.mat")}, 0, literal(kIdentity), "",
       kVelkaroOutputs},
      {"int16", d, {bad("scene_int16.mat"), "1.5", "90"}, 0, "", "", kDristelOutputs},
      {"single", d, {bad("scene_single.mat"), "0.5", "180"}, 0, "", "", kDristelOutputs},
      {"one band", v, {bad("one_band.mat"), bad("one_band.mat")}, 0, literal(kIdentity), "", kVelkaroOutputs},
      {"one band", d, {bad("one_band.mat"), "0.8", "30"}, 0, "", "", kDristelOutputs},
      {"one row", v, {bad("one_row.mat"), bad("one_row.mat")}, 0, literal(kIdentity), "", kVelkaroOutputs},
      {"one row", d, {bad("one_row.mat"), "0.8", "30"}, 0, "", "", kDristelOutputs},
      {"one column", v, {bad("one_column.mat"), bad("one_column.mat")}, 0, literal(kIdentity), "", kVelkaroOutputs},
      {"one column", d, {bad("one_column.mat"), "2", "251"}, 0, "", "", kDristelOutputs},
      {"one pixel", d, {bad("one_pixel.mat"), "0.8", "30"}, 0, "", "", kDristelOutputs},
      {"one-row target", v, {bad("scene.mat"), bad("one_row.mat")}, 0, kAnyResult, "", kVelkaroOutputs},
      {"one pixel", v, {bad("scene.mat"), bad("one_pixel.mat")}, 1, "",
       line("velkaro: a cube of 1 pixel(s) cannot be reduced: at least two are needed"), {}},
      {"one-band target, eight-band reference", v, {bad("scene.mat"), bad("one_band.mat")}, 255, "",
       line("no coincide B=8,1"), {}},
      {"target wider than the reference", v, {bad("scene.mat"), bad("wide.mat")}, 255, "",
       line("imagen mayor que el cubo: 20x12 en 10x12"), {}},
      {"reference narrower than the target", v, {bad("one_column.mat"), bad("scene.mat")}, 255, "",
       line("imagen mayor que el cubo: 10x12 en 1x12"), {}},
  };
}

TEST(BadInput, UnusualCubesRunToTheEndOrGiveTheirMessage) {
  for (const CubeCase& c : cube_cases()) {
    SCOPED_TRACE(std::string(c.name) + " (" + program_name(c.program) + ")");
    TempDir dir;
    const CommandResult result = run_program(c.program, c.args, dir.path());
    expect_orderly_end(result);
    EXPECT_EQ(result.status, c.status);
    expect_streams(result, c.out, c.err);
    if (c.status == 0) {
      for (const std::string& name : c.outputs) EXPECT_TRUE(file_exists(dir.file(name))) << name;
    } else {
      EXPECT_EQ(entries(dir.path()), std::set<std::string>{}) << "a failed run left files behind";
    }
  }
}

// ---------------------------------------------------------------------------
// Where the outputs cannot be written

// The failure of each program when it cannot create its first file in the
// working directory: dristel's one MAT file; velkaro's first preview, after
// the result block.
struct WriteFailure {
  Program program;
  std::vector<std::string> args;
  std::string out;
  std::string err;
};

// "@scene" in the arguments stands for the input cube.
std::vector<WriteFailure> write_failures() {
  return {
      {Program::kDristel, {"@scene", "0.8", "30"}, line(kCreateError), ""},
      {Program::kVelkaro, {"@scene", "@scene"}, literal(kIdentity), line("No puedo grabar fichero ./reference-band0.pgm")},
  };
}

std::vector<std::string> with_scene(std::vector<std::string> args, const std::string& scene) {
  for (std::string& arg : args) {
    if (arg == "@scene") arg = scene;
  }
  return args;
}

// A copy of the input cube that another user can read, in a directory of
// its own under `dir`, which becomes readable as well. The name is relative
// to a working directory made directly in `dir`: it then holds in a run
// whose /tmp is another folder (see unprivileged_prefix).
std::string readable_scene(const TempDir& dir) {
  const std::string folder = dir.file("input");
  mkdir(folder.c_str(), 0755);
  chmod(dir.path().c_str(), 0755);
  const std::string path = folder + "/scene.mat";
  test_support::write_file(path, read_file(bad("scene.mat")));
  chmod(path.c_str(), 0644);
  return "../input/scene.mat";
}

// How a case that rests on permissions runs a program: as it is for any user
// but root, who passes every permission check. As root the program runs as
// nobody, through setpriv; velkaro also gets a /tmp of its own, a fresh
// folder under `dir` mounted over /tmp for that run alone, since the fixed
// names under the shared /tmp belong to whoever ran velkaro last and nobody
// could not replace them. None when this machine cannot do that.
std::optional<std::string> unprivileged_prefix(Program program, const TempDir& dir) {
  if (geteuid() != 0) return "";
  std::string prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  if (program == Program::kVelkaro) {
    const std::string own_tmp = dir.file("tmp");
    if (mkdir(own_tmp.c_str(), 0700) != 0 || chmod(own_tmp.c_str(), 01777) != 0) return std::nullopt;
    prefix = "unshare --mount sh -c " + shell_quote("mount --bind \"$0\" /tmp && exec " + prefix + "\"$@\"") + " " +
             shell_quote(own_tmp) + " ";
  }
  if (run_command(prefix + "true").status != 0) return std::nullopt;
  return prefix;
}

const char kCannotDropRoot[] = "running as root without a way to run the program as another user";

TEST(BadInput, RemovedWorkingDirectoryGivesTheCreateMessage) {
  for (const WriteFailure& failure : write_failures()) {
    SCOPED_TRACE(program_name(failure.program));
    TempDir dir;
    std::string command = "mkdir gone && cd gone && rmdir ../gone && exec timeout " +
                          std::to_string(kTimeoutSeconds) + " " + shell_quote(binary(failure.program));
    for (const std::string& arg : with_scene(failure.args, bad("scene.mat"))) command += " " + shell_quote(arg);
    const CommandResult result = run_command(command, dir.path());
    expect_orderly_end(result);
    EXPECT_EQ(result.status, 1);
    expect_streams(result, failure.out, failure.err);
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{});
  }
}

TEST(BadInput, ReadOnlyWorkingDirectoryGivesTheCreateMessage) {
  for (const WriteFailure& failure : write_failures()) {
    SCOPED_TRACE(program_name(failure.program));
    TempDir dir;
    const std::optional<std::string> prefix = unprivileged_prefix(failure.program, dir);
    if (!prefix) GTEST_SKIP() << kCannotDropRoot;
    const std::string scene = readable_scene(dir);
    const std::string work = dir.file("read-only");
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    ASSERT_EQ(chmod(work.c_str(), 0555), 0);
    const CommandResult result = run_program(failure.program, with_scene(failure.args, scene), work, *prefix);
    expect_orderly_end(result);
    EXPECT_EQ(result.status, 1);
    expect_streams(result, failure.out, failure.err);
    EXPECT_EQ(entries(work), std::set<std::string>{});
  }
}

// A read-only output file stays as it is, and the run says that it could
// not write it.
TEST(BadInput, ReadOnlyExistingOutputIsKeptAndReported) {
  const struct {
    Program program;
    std::vector<std::string> args;
    const char* protected_name;
    std::string out;
    std::set<std::string> after;
  } cases[] = {
      {Program::kDristel, {"@scene", "0.8", "30"}, "dristel_out.mat", line(kCreateError), {"dristel_out.mat"}},
      // The previews come first and are written; the cube is not.
      {Program::kVelkaro,
       {"@scene", "@scene"},
       "registered.mat",
       literal(kIdentity) + line(kCreateError),
       {"reference-band0.pgm", "target-band0.pgm", "registered-band0.pgm", "registered.mat"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(program_name(c.program));
    TempDir dir;
    const std::optional<std::string> prefix = unprivileged_prefix(c.program, dir);
    if (!prefix) GTEST_SKIP() << kCannotDropRoot;
    const std::string scene = readable_scene(dir);
    const std::string work = dir.file("work");
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    ASSERT_EQ(chmod(work.c_str(), 0777), 0);
    const std::string protected_path = work + "/" + c.protected_name;
    test_support::write_file(protected_path, "an earlier result");
    ASSERT_EQ(chmod(protected_path.c_str(), 0444), 0);
    const CommandResult result = run_program(c.program, with_scene(c.args, scene), work, *prefix);
    expect_orderly_end(result);
    EXPECT_EQ(result.status, 1);
    expect_streams(result, c.out, "");
    EXPECT_EQ(read_file(protected_path), "an earlier result");
    struct stat info;
    ASSERT_EQ(stat(protected_path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0444u);
    EXPECT_EQ(entries(work), c.after);
  }
}

// ---------------------------------------------------------------------------
// Raw cube files as the fuzzer met them (fuzz/fuzz_raw_cube). No stage reads
// a raw file that it did not write itself, so these call the readers.

struct RawFile {
  const char* name;
  int32_t header[3];  // bands, width, height
  int samples;        // that follow the header
};

std::string write_raw(const TempDir& dir, const RawFile& file) {
  std::string bytes(reinterpret_cast<const char*>(file.header), sizeof file.header);
  bytes += std::string(static_cast<size_t>(file.samples) * sizeof(int32_t), '\x01');
  const std::string path = dir.file("cube.raw");
  test_support::write_file(path, bytes);
  return path;
}

// A header announcing billions of samples in a file of a few bytes is
// reported as missing data before anything is allocated. The readers once
// reserved the announced size first: 16 GiB for the first file, and for the
// second more than any machine has, which they then reported as "No memory".
TEST(BadInputDeathTest, RawHeaderAnnouncingMoreThanTheFileIsMissingData) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const RawFile files[] = {
      {"65536 x 65536 pixels", {1, 65536, 65536}, 4},
      {"2^62 samples", {1, 2147483647, 2147483647}, 2},
  };
  for (const RawFile& file : files) {
    SCOPED_TRACE(file.name);
    TempDir dir;
    const std::string path = write_raw(dir, file);
    EXPECT_EXIT(std::free(velkaro::read_raw_pca(path.c_str())), ::testing::ExitedWithCode(255), "^faltan datos\n$");
    EXPECT_EXIT(std::free(dristel::read_raw(path.c_str())), ::testing::ExitedWithCode(255), "^faltan datos\n$");
    EXPECT_EXIT(
        {
          B = file.header[0];
          H = file.header[1];
          V = file.header[2];
          std::free(velkaro::read_raw(path.c_str()));
        },
        ::testing::ExitedWithCode(255), "^faltan datos\n$");
  }
}

// Pasting an image without bands, rows or columns reads nothing and ends at
// once (it once walked up to 2^60 empty pixels).
TEST(BadInputDeathTest, RawPasteOfAnEmptyImageEndsAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* name;
    int32_t size[3];  // B, H, V in force
    RawFile file;
  } cases[] = {
      {"no bands", {0, 1 << 30, 1 << 30}, {"", {0, 1 << 30, 1 << 30}, 0}},
      {"no columns", {3, 0, 2147483647}, {"", {3, 0, 2147483647}, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = write_raw(dir, c.file);
    EXPECT_EXIT(
        {
          alarm(20);  // a walk that does not end is killed, and fails the test
          B = c.size[0];
          H = c.size[1];
          V = c.size[2];
          int32_t* cube = velkaro::read_raw_reduc(path.c_str());
          std::exit(cube != nullptr ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
