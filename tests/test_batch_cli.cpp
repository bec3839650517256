// Batches as a user runs them: velkaro's --workdir and --json, and
// scripts/register_pairs on a few small pairs.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mat_cube.h"
#include "result_block.h"
#include "test_support.h"

namespace {

using json = nlohmann::ordered_json;
using test_support::CommandResult;
using test_support::directory_entries;
using test_support::file_exists;
using test_support::read_file;
using test_support::shell_quote;
using test_support::TempDir;

// The first line of the help, newline included. The refusal test matches this much of the help
// word for word and leaves the option list after it free to change.
const char* const kHelpStart = "Use: ./velkaro [options] <reference> <target>\n";
// Kept without a newline because it is compared in three forms: inside the printed output, as the
// record's message field, and, with a newline added, as a failed pair's result.txt.
const char* const kCannotOpen = "Error opening MAT file. Maybe the format is wrong.";

// A small reference (a crop of the bundled scene, every eighth band), a
// target made from it by dristel, and one with fewer bands, made once.
class Pairs : public ::testing::Test {
 protected:
  // GoogleTest calls this once before the first test of the suite, so the slow work of cropping
  // and transforming is shared. reference.mat must be written before the make_target calls, which
  // read it by that name.
  static void SetUpTestSuite() {
    files = new TempDir();
    // The sizes 60, 52 and 20 come back as rows, columns and bands in the record test below;
    // change them together.
    const test_support::Cube crop = test_support::scene_crop(12, 20, 60, 52, 20, 8);
    test_support::export_cube(crop, files->file("reference.mat"));
    // Same crop with 10 bands instead of 20, so that pairing it with the reference gives the band
    // mismatch "no coincide B=20,10".
    test_support::export_cube(test_support::scene_crop(12, 20, 60, 52, 10, 8), files->file("ten_bands.mat"));
    make_target("1.25", "12", "target.mat");
    make_target("0.8", "90", "other_target.mat");
  }
  // Runs once after the last test of the suite. The pointer is the sole owner of the directory, so
  // nothing may use input() after this.
  static void TearDownTestSuite() {
    delete files;
    files = nullptr;
  }
  // dristel leaves its result under the fixed name dristel_out.mat in the directory it runs in, so
  // it is renamed at once; otherwise the second call would replace the first target. With && a
  // failure of either step gives a non-zero status.
  static void make_target(const char* scale, const char* angle, const char* name) {
    const CommandResult made =
        test_support::run_command(shell_quote(test_support::dristel_binary()) + " reference.mat " + scale + " " +
                                      angle + " && mv dristel_out.mat " + name,
                                  files->path());
    // ASSERT_EQ returns from the function it stands in, which therefore has to be void. It ends
    // this call but not SetUpTestSuite, which goes on to its next line.
    ASSERT_EQ(made.status, 0) << made.out << made.err;
  }
  // Gives the path inside the shared directory, since the tests run their commands from other
  // directories. Tests should treat these files as read-only, as later tests use them too.
  static std::string input(const char* name) { return files->file(name); }

  // Static because GoogleTest builds a new fixture object for each test, while the files have to
  // outlive them all.
  static TempDir* files;
};
TempDir* Pairs::files = nullptr;

// The program runs with dir as its current directory, so relative arguments such as "run.json" or
// "." land there and can be checked through dir.
CommandResult run_velkaro(const TempDir& dir, const std::vector<std::string>& args) {
  return test_support::run_program(test_support::velkaro_binary(), args, dir.path());
}

// The last argument of parse turns exceptions off: text that is not JSON gives a discarded value,
// and the check below then shows the path and the text itself. The caller still gets that value
// back, and a later at() on it throws, which also fails the test.
json read_json(const std::string& path) {
  const json record = json::parse(read_file(path), nullptr, false);
  EXPECT_FALSE(record.is_discarded()) << path << ": " << read_file(path);
  return record;
}

// Brings a full-precision value from the record to the rounding of the printed text, so the two
// can be compared as strings. With "%7.3f", 12.5 becomes " 12.500", padded to seven characters.
// Text beyond 63 characters would be cut.
std::string printed(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The names of the stages of a record, in their order.
std::vector<std::string> stage_names(const json& record) {
  // The order is meaningful because json is ordered_json here, which keeps keys as the file has
  // them. The default json type sorts its keys and would put reduce_reference before reduce_target
  // in every record.
  std::vector<std::string> names;
  for (const auto& stage : record.at("stages").items()) {
    names.push_back(stage.key());
    EXPECT_GE(stage.value().get<double>(), 0.0) << stage.key();
  }
  return names;
}

// Every file of a work directory, by name.
std::map<std::string, std::string> directory_files(const std::string& dir) {
  // A map sorts by name, so two directories compare equal whatever order their entries are listed
  // in.
  std::map<std::string, std::string> files;
  for (const std::string& name : directory_entries(dir)) files[name] = read_file(dir + "/" + name);
  return files;
}

// A refusal has to come before anything is written: besides status 1 and an empty standard output,
// the directory must still hold just the file the test put there.
TEST_F(Pairs, WrongWorkdirOrJsonIsRefusedBeforeAnyWork) {
  TempDir dir;
  test_support::write_file(dir.file("plain"), "x");
  const std::string missing = dir.file("nowhere");
  struct Case {
    std::vector<std::string> args;
    std::string err;  // the whole of standard error, or its first line before the help
    bool help;
  };
  const Case cases[] = {
      {{"--workdir", missing}, "velkaro: --workdir " + missing + ": No such file or directory\n", false},
      {{"--workdir", dir.file("plain")}, "velkaro: --workdir " + dir.file("plain") + ": Not a directory\n", false},
      {{"--workdir", ""}, "velkaro: --workdir needs a directory, not an empty name\n", true},
      {{"--json", ""}, "velkaro: --json needs a file name, not an empty one\n", true},
      {{"--workdir"}, "velkaro: --workdir needs a value\n", true},
      {{"--json"}, "velkaro: --json needs a value\n", true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    // A lone option has to stay last on the command line to count as having no value. With the
    // pair appended, "--workdir" would take the reference's path as its value and another error
    // would be tested.
    if (args.size() > 1) args.insert(args.end(), {input("reference.mat"), input("target.mat")});
    const CommandResult result = run_velkaro(dir, args);
    SCOPED_TRACE(c.err);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    if (c.help) {
      // The expected text borrows its tail from the actual output, so the comparison really covers
      // the message and the first help line. Output shorter than those two makes substr throw,
      // which fails the test as well.
      EXPECT_EQ(result.err, c.err + kHelpStart + result.err.substr(c.err.size() + std::string(kHelpStart).size()));
    } else {
      // Here the value is well formed but unusable, so the message is the whole of standard error
      // and no help follows.
      EXPECT_EQ(result.err, c.err);
    }
    EXPECT_EQ(directory_entries(dir.path()), std::vector<std::string>{"plain"});
  }
}

// Help that was asked for goes to standard output with status 0, unlike the help after a usage
// error, which goes to standard error with status 1.
TEST_F(Pairs, HelpListsWorkdirAndJson) {
  TempDir dir;
  const CommandResult result = run_velkaro(dir, {"--help"});
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find("--workdir DIR"), std::string::npos);
  EXPECT_NE(result.out.find("--json PATH"), std::string::npos);
}

// --parallel-reduction: the same Result block as without it, and hand-off
// files that are the same on one thread and on four (their bits may differ
// from the default's).
TEST_F(Pairs, ParallelReductionLeavesTheSameFilesOnAnyThreadCount) {
  TempDir plain;
  // Run without --workdir, so its hand-off files do not go to this directory; its printed Result
  // block is what the later runs are compared with.
  const CommandResult default_run = run_velkaro(plain, {input("reference.mat"), input("target.mat")});
  ASSERT_EQ(default_run.status, 0) << default_run.err;
  std::map<std::string, std::string> hand_off[2];
  const char* const threads[] = {"1", "4"};
  for (int i = 0; i < 2; ++i) {
    TempDir dir;
    // Goes through the shell because the thread count is set by an assignment in front of the
    // command, which run_velkaro's plain argument list has no place for.
    const CommandResult run = test_support::run_command(
        std::string("OMP_NUM_THREADS=") + threads[i] + " " + shell_quote(test_support::velkaro_binary()) +
            " --parallel-reduction --workdir . " + shell_quote(input("reference.mat")) + " " +
            shell_quote(input("target.mat")),
        dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, default_run.out) << threads[i];
    for (const auto& file : directory_files(dir.path())) {
      // rfind with position 0 tests for a prefix. Keeping just the pca files leaves out
      // registered.mat, whose header holds the time of writing and could differ between equal
      // runs.
      if (file.first.rfind("pca", 0) == 0) hand_off[i].insert(file);
    }
  }
  EXPECT_EQ(hand_off[0].size(), 12u);  // two reduced cubes, ten previews
  // EXPECT_TRUE over == rather than EXPECT_EQ, so that a difference does not print the binary
  // contents of whole files.
  EXPECT_TRUE(hand_off[0] == hand_off[1]);
  const CommandResult help = run_velkaro(plain, {"--help"});
  EXPECT_NE(help.out.find("\n  --parallel-reduction\n"), std::string::npos);
}

// Two runs at once, each in a work directory of its own, leave in each what
// the same run alone leaves there, and print what it prints.
TEST_F(Pairs, RunsInTwoWorkDirectoriesAtOnceAreTheRunsAlone) {
  const char* targets[] = {"target.mat", "other_target.mat"};
  TempDir alone[2], together[2];
  std::string alone_out[2];
  for (int i = 0; i < 2; ++i) {
    // First each pair runs by itself, one after the other, to give the files and the text expected
    // of the runs made together.
    const CommandResult run =
        run_velkaro(alone[i], {"--workdir", ".", input("reference.mat"), input(targets[i])});
    ASSERT_EQ(run.status, 0) << run.err;
    alone_out[i] = run.out;
  }
  // Makes the test able to notice a mix-up: if both targets gave the same text, a run that picked
  // up the other's hand-off files could still pass.
  EXPECT_NE(alone_out[0], alone_out[1]);
  std::string both;
  for (int i = 0; i < 2; ++i) {
    // Each run sits in a background subshell that stores its own exit status in a file. The
    // shell's wait without arguments returns 0 whatever the jobs returned, so the status of the
    // whole line says nothing about the two runs.
    both += "(cd " + shell_quote(together[i].path()) + " && " + shell_quote(test_support::velkaro_binary()) +
            " --workdir . " + shell_quote(input("reference.mat")) + " " + shell_quote(input(targets[i])) +
            " > out.txt 2> err.txt; echo $? > status.txt) & ";
  }
  ASSERT_EQ(test_support::run_command(both + "wait").status, 0);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(targets[i]);
    EXPECT_EQ(read_file(together[i].file("status.txt")), "0\n") << read_file(together[i].file("err.txt"));
    EXPECT_EQ(read_file(together[i].file("out.txt")), alone_out[i]);
    std::map<std::string, std::string> files = directory_files(together[i].path());
    // These three come from the shell redirections above, not from velkaro, and have no
    // counterpart in the lone run's directory.
    for (const char* name : {"out.txt", "err.txt", "status.txt"}) files.erase(name);
    std::map<std::string, std::string> expected = directory_files(alone[i].path());
    // The registered cube's header holds its time of writing.
    files["registered.mat"].erase(0, 128);
    // The same 128 bytes, the length of a MAT-file's level 5 header, go from both sides, so the
    // cube's data after them is still compared byte for byte.
    expected["registered.mat"].erase(0, 128);
    EXPECT_EQ(files.size(), 17u);  // two hand-off files, ten previews, the lock, four outputs
    EXPECT_TRUE(files == expected);
  }
}

TEST_F(Pairs, RecordOfARunHoldsItsInputsResultAndStagesAndLeavesStandardOutputAsItIs) {
  TempDir dir;
  const CommandResult plain = run_velkaro(dir, {input("reference.mat"), input("target.mat")});
  const CommandResult run = run_velkaro(dir, {"--json", "run.json", input("reference.mat"), input("target.mat")});
  ASSERT_EQ(run.status, 0) << run.err;
  // Both runs use the same directory and inputs and differ in --json alone, so any difference in
  // the text would come from writing the record.
  EXPECT_EQ(run.out, plain.out);
  EXPECT_EQ(run.err, plain.err);
  const json record = read_json(dir.file("run.json"));
  EXPECT_EQ(record.at("program"), "velkaro");
  EXPECT_TRUE(record.at("version").is_string());
  // Compares the whole object, so an extra or missing key fails too. The sizes are those of the
  // crop made in SetUpTestSuite.
  EXPECT_EQ(record.at("inputs").at("reference"),
            (json{{"path", input("reference.mat")}, {"rows", 60}, {"columns", 52}, {"bands", 20},
                  {"class", "double"}}));
  EXPECT_EQ(record.at("inputs").at("target").at("bands"), 20);
  // No option but --json was given, so this and the following lines pin the defaults. An option
  // without a default, such as tgt_bands, is left out of the record rather than written as null.
  EXPECT_EQ(record.at("options").at("candidates"), 50);
  EXPECT_EQ(record.at("options").at("refine"), false);
  EXPECT_EQ(record.at("options").at("workdir"), "/tmp");
  EXPECT_EQ(record.at("options").at("output"), "./registered.mat");
  EXPECT_EQ(record.at("options").at("cross_sensor"), false);
  EXPECT_FALSE(record.at("options").contains("tgt_bands"));
  EXPECT_EQ(record.at("status"), 0);
  // Readers can tell cases apart by which keys exist: message belongs to a failed run, refined to
  // a run with --refine.
  EXPECT_FALSE(record.contains("message"));
  EXPECT_FALSE(record.contains("refined"));
  const json& result = record.at("result");
  test_support::ResultBlock block;
  ASSERT_TRUE(test_support::parse_result(run.out, block));
  EXPECT_EQ(result.at("peak"), block.peak);
  // The record keeps more digits than the Result block prints, so both sides are rounded to the
  // block's format before they are compared.
  EXPECT_EQ(printed("%5.3f", result.at("scal")), printed("%5.3f", block.scale));
  EXPECT_EQ(printed("%7.3f", result.at("rot")), printed("%7.3f", block.angle));
  // Checked separately because JSON numbers compare by value: 3.0 would equal 3 in the next line
  // and hide a shift written as a floating-point number.
  EXPECT_TRUE(result.at("dy").is_number_integer());
  EXPECT_EQ(result.at("dy"), block.dy);
  EXPECT_EQ(result.at("dx"), block.dx);
  // The target is listed before the reference. The failure cases further down depend on this
  // order.
  EXPECT_EQ(stage_names(record),
            (std::vector<std::string>{"reduce_target", "reduce_reference", "search", "write", "total"}));
}

// The class of a raster is GDAL's name for its sample type, where a MAT file gives "double". The
// two inputs have different types, so swapped entries would show.
TEST_F(Pairs, RecordOfARasterPairNamesGdalsSampleTypesAndTheBandLists) {
  TempDir dir;
  const std::string reference = test_support::fixture_path("raster/scene.tif");
  const std::string target = test_support::fixture_path("raster/target.img");
  const CommandResult run =
      run_velkaro(dir, {"--json", "run.json", "--workdir", ".", "--cross-sensor", "--tgt-bands", "4,1-2,2", reference,
                        target});
  ASSERT_EQ(run.status, 0) << run.err;
  // Runs across band sets keep their hand-off files in the work directory too.
  EXPECT_TRUE(test_support::file_exists(dir.file("pca-1.raw")));
  const json record = read_json(dir.file("run.json"));
  EXPECT_EQ(record.at("inputs").at("reference").at("class"), "UInt16");
  EXPECT_EQ(record.at("inputs").at("target").at("class"), "Int32");
  EXPECT_EQ(record.at("options").at("cross_sensor"), true);
  // The list is recorded as it was typed, with its order and the repeated band 2, not in the
  // sorted form that the bands are read in.
  EXPECT_EQ(record.at("options").at("tgt_bands"), "4,1-2,2");
  EXPECT_FALSE(record.at("options").contains("ref_bands"));
}

TEST_F(Pairs, RecordOfARefinedRunHoldsTheRefinedValues) {
  TempDir dir;
  const CommandResult run =
      run_velkaro(dir, {"--refine", "--json", "run.json", input("reference.mat"), input("target.mat")});
  ASSERT_EQ(run.status, 0) << run.err;
  const json record = read_json(dir.file("run.json"));
  const json& refined = record.at("refined");
  EXPECT_EQ(record.at("options").at("refine"), true);
  EXPECT_EQ(refined.at("fallback"), false);
  // Rebuilds the printed lines from the record's values, widths included: a rotation of 12.5 in
  // "%8.4f" is " 12.5000". Finding this text in the output shows that record and printout hold the
  // same result.
  const std::string block = "Refined:\n\tScal: " + printed("%8.6f", refined.at("scal")) +
                            "\n\tRot: " + printed("%8.4f", refined.at("rot"));
  EXPECT_NE(run.out.find(block), std::string::npos) << run.out << "\n" << record.dump(2);
  EXPECT_GT(refined.at("score").get<double>(), 0.5);
  // Refinement comes between search and write, and total stays last.
  EXPECT_EQ(stage_names(record),
            (std::vector<std::string>{"reduce_target", "reduce_reference", "search", "refine", "write", "total"}));
}

// A failure with a message: the record holds the status and the message,
// and what the run could tell before it.
TEST_F(Pairs, RecordOfAFailureHoldsItsStatusAndMessage) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
    std::vector<std::string> stages;
  };
  TempDir dir;
  const std::string missing = dir.file("missing.mat");
  // The stage list ends with the stage that failed, followed by total. A missing target stops in
  // reduce_target; a missing reference is reported one stage later, after the target's turn.
  // Unequal band counts, 20 against 10, are reported in search with status 255. A bad work
  // directory fails before the first stage, leaving total alone.
  const Case cases[] = {
      {{input("reference.mat"), missing}, 1, kCannotOpen, {"reduce_target", "total"}},
      {{missing, input("target.mat")}, 1, kCannotOpen, {"reduce_target", "reduce_reference", "total"}},
      // A name that is not UTF-8 (Latin-1) still gives a record.
      {{input("reference.mat"), dir.file("caf\xe9.mat")}, 1, kCannotOpen, {"reduce_target", "total"}},
      // A reference read beside the target's reduction: its failure is told in turn.
      {{test_support::fixture_path("rank4.mat"), input("target.mat")}, 1, "El número de dimensiones debe ser 2 o 3.",
       {"reduce_target", "reduce_reference", "total"}},
      {{input("reference.mat"), input("ten_bands.mat")}, 255, "no coincide B=20,10",
       {"reduce_target", "reduce_reference", "search", "total"}},
      {{"--workdir", missing, input("reference.mat"), input("target.mat")}, 1,
       "velkaro: --workdir " + missing + ": No such file or directory", {"total"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = {"--json", "run.json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CommandResult run = run_velkaro(dir, args);
    EXPECT_EQ(run.status, c.status);
    // The two streams are joined because messages differ in where they go: the MAT file error is
    // printed on standard output, the "velkaro:" ones on standard error. The added newline
    // requires the message to end its line.
    EXPECT_NE((run.out + run.err).find(c.message + "\n"), std::string::npos) << run.out << run.err;
    const json record = read_json(dir.file("run.json"));
    EXPECT_EQ(record.at("status"), c.status);
    EXPECT_EQ(record.at("message"), c.message);
    EXPECT_FALSE(record.contains("result"));
    EXPECT_EQ(stage_names(record), c.stages);
    // A failed run leaves its record and nothing else here, so no partial registered.mat can be
    // taken for a result.
    EXPECT_EQ(directory_entries(dir.path()), std::vector<std::string>{"run.json"});
    // All cases share this directory. Without the removal, a case that wrote no record would be
    // judged by the one before it.
    std::remove(dir.file("run.json").c_str());
  }
}

// The pair itself is good; the missing folder alone turns the run into a failure, so a caller that
// relies on the record can trust status 0 to mean that it exists.
TEST_F(Pairs, RecordThatCannotBeWrittenFailsTheRun) {
  TempDir dir;
  const std::string record = dir.file("no/such/folder/run.json");
  const CommandResult run = run_velkaro(dir, {"--json", record, input("reference.mat"), input("target.mat")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "velkaro: cannot write the record " + record + ": No such file or directory\n");
}

// ------------------------------------------------------------ register_pairs

std::string register_pairs(const std::string& arguments) {
  // The assignment in front hands the path of the binary under test to the script for this one
  // command. The arguments go in unquoted so that one string can hold several words; a caller has
  // to quote a name with spaces itself.
  return "VELKARO=" + shell_quote(test_support::velkaro_binary()) + " /usr/bin/python3 " +
         shell_quote(std::string(SCRIPTS_DIR) + "/register_pairs") + " " + arguments;
}

// Counts a line when its newline is found: "a\nb\n" gives a and b, while "a\nb" gives just a. The
// size checks on the summary therefore also require its last row to be finished.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> split;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    split.push_back(text.substr(start, end - start));
  }
  return split;
}

TEST_F(Pairs, RegisterPairsRunsEveryPairAndSkipsCompletedOnesOnASecondRun) {
  TempDir dir;
  // The broken pair stands in the middle, so the pair after it shows that one failure does not
  // stop the batch.
  test_support::write_file(dir.file("pairs.csv"),
                           "name,reference,target\n"
                           "first," + input("reference.mat") + "," + input("target.mat") + "\n"
                           "broken," + input("reference.mat") + ",missing.mat\n"
                           "second," + input("reference.mat") + "," + input("other_target.mat") + "\n");
  const CommandResult batch = test_support::run_command(register_pairs("pairs.csv out"), dir.path());
  EXPECT_EQ(batch.status, 1) << batch.err;
  EXPECT_NE(batch.err.find("register_pairs: 1 of 3 pairs did not complete; see out/summary.csv\n"),
            std::string::npos)
      << batch.err;
  for (const char* name : {"first", "second"}) {
    SCOPED_TRACE(name);
    const std::string folder = dir.file(std::string("out/") + name);
    // The exact listing also shows that no hand-off files (pca...) stay behind in a completed
    // pair's folder.
    EXPECT_EQ(directory_entries(folder),
              (std::vector<std::string>{"record.json", "reference-band0.pgm", "registered-band0.pgm",
                                        "registered.mat", "result.txt", "status", "stderr.log", "target-band0.pgm"}));
    EXPECT_EQ(read_json(folder + "/record.json").at("status"), 0);
  }
  EXPECT_EQ(read_file(dir.file("out/broken/status")), "1\n");
  // result.txt holds what velkaro printed on standard output, which for this failure is the error
  // message instead of a Result block.
  EXPECT_EQ(read_file(dir.file("out/broken/result.txt")), std::string(kCannotOpen) + "\n");
  EXPECT_FALSE(file_exists(dir.file("out/broken/registered.mat")));

  // Each pair's Result block is its lone run's; the summary gives its values.
  const CommandResult lone = run_velkaro(dir, {input("reference.mat"), input("other_target.mat")});
  EXPECT_EQ(read_file(dir.file("out/second/result.txt")), lone.out);
  const std::vector<std::string> summary = lines(read_file(dir.file("out/summary.csv")));
  // The header and three pairs. It has to be an ASSERT, since the lines below index the rows.
  ASSERT_EQ(summary.size(), 4u);
  EXPECT_EQ(summary[0],
            "name,status,scal,rot,dy,dx,refined_scal,refined_rot,refined_dy,refined_dx,refined_score,"
            "refined_fallback,seconds,message");
  EXPECT_EQ(summary[1].rfind("first,0,", 0), 0u) << summary[1];
  // A failed pair still gets its row, in the order of the CSV file, with the value columns after
  // its status left empty. The message is looked for separately because the run's seconds come
  // before it and vary.
  EXPECT_EQ(summary[2].rfind("broken,1,,,,,,,,,,,", 0), 0u) << summary[2];
  EXPECT_NE(summary[2].find(kCannotOpen), std::string::npos) << summary[2];
  // A copy, not a reference: at() returns a reference into the temporary record, which is gone at
  // the end of this line.
  const json second = read_json(dir.file("out/second/record.json")).at("result");
  test_support::ResultBlock block;
  ASSERT_TRUE(test_support::parse_result(lone.out, block));
  EXPECT_EQ(printed("%5.3f", second.at("scal")), printed("%5.3f", block.scale));
  // The summary has to repeat the record's numbers digit for digit, hence dump() rather than a
  // rounded format. The two commas at the end stand for an empty refined_scal, as this batch ran
  // without --refine.
  EXPECT_EQ(summary[3].rfind("second,0," + json(second.at("scal")).dump() + "," + json(second.at("rot")).dump() +
                                 "," + std::to_string(block.dy) + "," + std::to_string(block.dx) + ",,",
                             0),
            0u)
      << summary[3];

  // The record holds measured stage times, so finding it unchanged after the second batch is good
  // evidence that the pair was skipped and not run again.
  const std::string first_record = read_file(dir.file("out/first/record.json"));
  const CommandResult again = test_support::run_command(register_pairs("pairs.csv out"), dir.path());
  // The broken pair is not among the skipped ones and has not completed this time either, so the
  // batch reports failure again.
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("register_pairs: 2 of 3 pairs complete already, skipped\n"), std::string::npos)
      << again.err;
  EXPECT_EQ(read_file(dir.file("out/first/record.json")), first_record);
  // Skipped pairs keep their rows: the summary covers the whole CSV file, not just what ran this
  // time.
  EXPECT_EQ(lines(read_file(dir.file("out/summary.csv"))).size(), 4u);
}

TEST_F(Pairs, RegisterPairsPassesOptionsAfterTheDoubleDashToVelkaro) {
  TempDir dir;
  test_support::write_file(dir.file("pairs.csv"), "name,reference,target\nonly,reference.mat,target.mat\n");
  for (const char* name : {"reference.mat", "target.mat"}) {
    // The CSV file names its inputs by relative paths here, so copies are placed beside it, in the
    // directory the script is started from.
    test_support::write_file(dir.file(name), read_file(input(name)));
  }
  const CommandResult batch =
      test_support::run_command(register_pairs("--jobs 1 --threads 2 pairs.csv out -- --refine"), dir.path());
  EXPECT_EQ(batch.status, 0) << batch.err;
  EXPECT_NE(batch.err.find("1 pairs, 1 at once, 2 threads each"), std::string::npos) << batch.err;
  const json record = read_json(dir.file("out/only/record.json"));
  EXPECT_TRUE(record.contains("refined"));
  const std::vector<std::string> summary = lines(read_file(dir.file("out/summary.csv")));
  ASSERT_EQ(summary.size(), 2u);
  // Looks for refined_score followed by refined_fallback, which are neighbours in the header. They
  // are filled only if --refine, given after the double dash, reached velkaro.
  EXPECT_NE(summary[1].find("," + json(record.at("refined").at("score")).dump() + ",false,"), std::string::npos)
      << summary[1];
}

// A plain TEST, as no images are needed: the files named in these lists do not exist, and the list
// is refused before that could matter. Status 2 marks a bad list, apart from status 1 for pairs
// that did not complete.
TEST(RegisterPairs, RefusesABadCsvFileWithOneMessage) {
  struct Case {
    std::string csv;
    std::string message;
  };
  const Case cases[] = {
      {"name,target,reference\na,r.mat,t.mat\n", "pairs.csv: the first line must be 'name,reference,target'"},
      {"name,reference,target\na,r.mat\n", "pairs.csv line 2: 2 fields, not 3 (name,reference,target)"},
      {"name,reference,target\na,r.mat,t.mat\nb,r.mat,t.mat\na,r.mat,t.mat\n",
       "pairs.csv line 4: the name 'a' is used already on line 2"},
      {"name,reference,target\nx/y,r.mat,t.mat\n",
       "pairs.csv line 2: the name 'x/y' is not a folder name (empty, with a slash, beginning with '.', or "
       "'summary.csv')"},
      {"name,reference,target\n..,r.mat,t.mat\n",
       "pairs.csv line 2: the name '..' is not a folder name (empty, with a slash, beginning with '.', or "
       "'summary.csv')"},
      {"name,reference,target\na,,t.mat\n", "pairs.csv line 2: an empty path"},
      {"name,reference,target\n", "pairs.csv: no pairs after the header"},
  };
  for (const Case& c : cases) {
    // A new directory for each case, so that the check for a missing "out" cannot be upset by an
    // earlier case.
    TempDir dir;
    test_support::write_file(dir.file("pairs.csv"), c.csv);
    const CommandResult batch = test_support::run_command(register_pairs("pairs.csv out"), dir.path());
    EXPECT_EQ(batch.status, 2) << c.message;
    // Compares the whole of standard error, so a second message or a Python traceback would fail
    // the case.
    EXPECT_EQ(batch.err, "register_pairs: " + c.message + "\n");
    EXPECT_FALSE(file_exists(dir.file("out"))) << c.message;
  }
}

}  // namespace
