// velkaro --apply as a user runs it: the record of a run on a pair gives that
// run's output and registered cube bit for bit, with and without --refine; a
// cube of some of the target's bands moves as those bands did; records that
// cannot serve are refused with their message.
//
// The records are made here as the run's --json writes them: the exact
// doubles of the run's answer, found by the run's own stages in this process;
// the record that --json wrote is applied as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "candidates.h"
#include "cube.h"
#include "imported_cube.h"
#include "mat_cube.h"
#include "options.h"
#include "pca.h"
#include "refinement.h"
#include "test_support.h"
#include "verification.h"
#include "working_images.h"

namespace {

using test_support::CommandResult;
using test_support::Cube;
using test_support::read_file;
using test_support::TempDir;

std::string number(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// The record of a run on the pair, as --json writes it (the fields --apply reads).
std::string record_text(int32_t rows, int32_t cols, const velkaro::Trial& best, const velkaro::RefinedAnswer* refined) {
  std::string text = "{\"program\": \"velkaro\", \"inputs\": {\"reference\": {\"path\": \"r.mat\", \"rows\": " +
                     std::to_string(rows) + ", \"columns\": " + std::to_string(cols) +
                     ", \"bands\": 156, \"class\": \"uint16\"}},\n \"result\": {\"peak\": " +
                     std::to_string(best.candidate) + ", \"scal\": " + number(best.scale) +
                     ", \"rot\": " + number(best.angle) + ", \"dy\": " + std::to_string(best.DY) +
                     ", \"dx\": " + std::to_string(best.DX) + "}";
  if (refined != nullptr) {
    const velkaro::Similarity& s = refined->similarity;
    text += ",\n \"refined\": {\"scal\": " + number(s.scale) + ", \"rot\": " + number(s.angle) + ", \"dy\": " +
            number(s.dy) + ", \"dx\": " + number(s.dx) + ", \"score\": " + number(refined->score) +
            ", \"fallback\": " + (refined->fallback ? "true" : "false") +
            ", \"grid_kept\": " + (refined->grid_kept ? "true" : "false") + "}";
  }
  return text + ", \"status\": 0}\n";
}

// The run's answer for the pair, by its stages: both reductions (into `dir`),
// the working images, the candidates and their trials, and under `refine`
// the refinement of the strongest trials. The run lock keeps other runs off
// the component previews under /tmp meanwhile.
std::string record_of_run(const TempDir& dir, const std::string& reference_path, const std::string& target_path,
                          bool refine) {
  test_support::RunLock lock;
  const std::string reference_raw = dir.file("r.raw");
  const std::string target_raw = dir.file("t.raw");
  velkaro::ImportedCube target = velkaro::pca_keeping(target_path.c_str(), target_raw.c_str());
  velkaro::ImportedCube reference = velkaro::pca_keeping(reference_path.c_str(), reference_raw.c_str());
  const int32_t rows = V;
  const int32_t cols = H;
  std::vector<velkaro::Trial> trials;
  {
    velkaro::WorkingImages images;
    velkaro::read_working_images(reference_raw.c_str(), target_raw.c_str(), images);
    const int a = images.side();
    const auto candidates = velkaro::find_candidates(images.reference, images.target, a, velkaro::kDefaultCandidates);
    trials = velkaro::verification_trials(candidates, images.reference, images.target, a);
  }
  velkaro::Trial best = velkaro::best_trial(trials);
  best.angle = velkaro::wrapped_angle(best.angle);
  if (!refine) return record_text(rows, cols, best, nullptr);
  reference = velkaro::kept_or_imported(std::move(reference), reference_path.c_str());
  target = velkaro::kept_or_imported(std::move(target), target_path.c_str());
  const velkaro::RefineImages images = velkaro::refinement_images(reference, target);
  const velkaro::RefinedAnswer refined =
      velkaro::refine_trials(images, velkaro::strongest_trials(trials, velkaro::kRefinedTrials));
  return record_text(rows, cols, best, &refined);
}

CommandResult run_velkaro(const TempDir& dir, const std::vector<std::string>& args) {
  return test_support::run_program(test_support::velkaro_binary(), args, dir.path());
}

void make_target(const TempDir& dir, const char* scale, const char* angle) {
  const CommandResult made = test_support::run_program(
      test_support::dristel_binary(), {test_support::data_path("samson.mat"), scale, angle}, dir.path());
  ASSERT_EQ(made.status, 0) << made.err;
}

// What a run leaves in its directory, but the header text of registered.mat,
// which holds its time of writing.
std::vector<std::string> outputs(const TempDir& dir) {
  std::vector<std::string> files;
  for (const char* name : {"reference-band0.pgm", "target-band0.pgm", "registered-band0.pgm"}) {
    files.push_back(read_file(dir.file(name)));
  }
  const std::string registered = read_file(dir.file("registered.mat"));
  files.push_back(registered.size() > 128 ? registered.substr(128) : "missing registered.mat");
  return files;
}

struct ApplyCase {
  const char* name;
  bool refine;
  const char* scale;
  const char* angle;
};

class ApplyTest : public ::testing::TestWithParam<ApplyCase> {};

TEST_P(ApplyTest, TheRecordOfARunGivesThatRun) {
  const bool refine = GetParam().refine;
  TempDir run_dir;
  TempDir apply_dir;
  make_target(run_dir, GetParam().scale, GetParam().angle);
  const std::string reference = test_support::data_path("samson.mat");
  std::vector<std::string> args = {"--json", "run.json", reference, "dristel_out.mat"};
  if (refine) args.insert(args.begin(), "--refine");
  const CommandResult run = run_velkaro(run_dir, args);
  ASSERT_EQ(run.status, 0) << run.err;
  test_support::write_file(apply_dir.file("record.json"),
                           record_of_run(apply_dir, reference, run_dir.file("dristel_out.mat"), refine));
  const CommandResult applied =
      run_velkaro(apply_dir, {"--apply", "record.json", reference, run_dir.file("dristel_out.mat")});
  ASSERT_EQ(applied.status, 0) << applied.err;
  EXPECT_EQ(applied.out, run.out);
  EXPECT_EQ(outputs(apply_dir), outputs(run_dir));
  // The record that the run wrote itself serves as well.
  TempDir again_dir;
  const CommandResult again =
      run_velkaro(again_dir, {"--apply", run_dir.file("run.json"), reference, run_dir.file("dristel_out.mat")});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, run.out);
  EXPECT_EQ(outputs(again_dir), outputs(run_dir));
}

// At scale 1 and 45 degrees the grid holds the truth, and the refined run
// keeps the grid answer without a fallback.
INSTANTIATE_TEST_SUITE_P(Refine, ApplyTest,
                         ::testing::Values(ApplyCase{"Grid", false, "1.25", "30"},
                                           ApplyCase{"Refined", true, "1.25", "30"},
                                           ApplyCase{"RefinedKeepingTheGrid", true, "1", "45"}),
                         [](const ::testing::TestParamInfo<ApplyCase>& info) { return info.param.name; });

// Another cube of the scene, here three of the target's bands: each moves as
// it did in the registration of the whole target.
TEST(ApplyCli, ACubeOfSomeBandsMovesAsThoseBandsDid) {
  TempDir dir;
  make_target(dir, "0.8", "137");
  const std::string reference = test_support::data_path("samson.mat");
  const CommandResult run = run_velkaro(dir, {"--refine", reference, "dristel_out.mat"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Cube whole = test_support::import_cube(dir.file("registered.mat"));
  test_support::write_file(dir.file("record.json"), record_of_run(dir, reference, dir.file("dristel_out.mat"), true));
  const Cube target = test_support::import_cube(dir.file("dristel_out.mat"));
  const std::vector<int32_t> chosen = {0, 77, 155};
  Cube part{target.rows, target.cols, 3, {}};
  for (int32_t band : chosen) {
    part.samples.insert(part.samples.end(), target.samples.begin() + target.index(0, 0, band),
                        target.samples.begin() + target.index(0, 0, band + 1));
  }
  test_support::export_cube(part, dir.file("part.mat"));
  const CommandResult applied = run_velkaro(dir, {"--apply", "record.json", reference, "part.mat"});
  ASSERT_EQ(applied.status, 0) << applied.err;
  EXPECT_EQ(applied.out, run.out);
  const Cube moved = test_support::import_cube(dir.file("registered.mat"));
  ASSERT_EQ(moved.bands, 3);
  for (size_t i = 0; i < chosen.size(); ++i) {
    const auto first = whole.samples.begin() + whole.index(0, 0, chosen[i]);
    EXPECT_TRUE(std::equal(first, first + whole.rows * whole.cols, moved.samples.begin() + moved.index(0, 0, i)))
        << "band " << chosen[i];
  }
}

struct RecordCase {
  const char* name;
  const char* record;  // nullptr: no file
  std::string err;     // after "velkaro: the record record.json "
};

class RecordRefusalTest : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RecordRefusalTest, EndsWithItsMessageAndWritesNothing) {
  const RecordCase& c = GetParam();
  TempDir dir;
  if (c.record != nullptr) test_support::write_file(dir.file("record.json"), c.record);
  const std::string reference = test_support::data_path("samson.mat");
  const CommandResult run = run_velkaro(dir, {"--apply", "record.json", reference, reference});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, c.err);
  const std::vector<std::string> left = test_support::directory_entries(dir.path());
  EXPECT_EQ(left, c.record != nullptr ? std::vector<std::string>{"record.json"} : std::vector<std::string>{});
}

const std::string kNoTransform = "velkaro: the record record.json holds no transform: ";

INSTANTIATE_TEST_SUITE_P(
    Records, RecordRefusalTest,
    ::testing::Values(
        RecordCase{"Missing", nullptr, "velkaro: cannot read the record record.json: No such file or directory\n"},
        RecordCase{"NotJson", "Result:\n\tPeak: 0\n", "velkaro: the record record.json is not JSON (at byte 1)\n"},
        RecordCase{"CutShort", "{\"result\": {\"peak\": 0, \"scal\": 1.2",
                   "velkaro: the record record.json is not JSON (at byte 35)\n"},
        RecordCase{"NotAnObject", "[1, 2]", kNoTransform + "it is not a JSON object\n"},
        RecordCase{"NoResult", "{\"inputs\": {\"reference\": {\"rows\": 95, \"columns\": 95}}, \"status\": 3}",
                   kNoTransform + "it has no result\n"},
        RecordCase{"ScaleAsText",
                   "{\"result\": {\"peak\": 0, \"scal\": \"1.2\", \"rot\": 30, \"dy\": 0, \"dx\": 0}}",
                   kNoTransform + "result.scal is missing or not a finite number\n"},
        RecordCase{"FractionalShift",
                   "{\"result\": {\"peak\": 0, \"scal\": 1.2, \"rot\": 30, \"dy\": 0.5, \"dx\": 0}}",
                   kNoTransform + "result.dy is not a whole number\n"},
        RecordCase{"NegativeScale",
                   "{\"result\": {\"peak\": 0, \"scal\": -1.2, \"rot\": 30, \"dy\": 0, \"dx\": 0}}",
                   kNoTransform + "result.scal is not positive\n"},
        RecordCase{"RefinedWithoutFallback",
                   "{\"result\": {\"peak\": 0, \"scal\": 1.2, \"rot\": 30, \"dy\": 0, \"dx\": 0}, \"refined\": "
                   "{\"scal\": 1.2, \"rot\": 30, \"dy\": 0, \"dx\": 0, \"score\": 1}}",
                   kNoTransform + "refined.fallback is missing or not true or false\n"},
        RecordCase{"NoReferenceSize",
                   "{\"result\": {\"peak\": 0, \"scal\": 1.2, \"rot\": 30, \"dy\": 0, \"dx\": 0}}",
                   "velkaro: the record record.json does not give the size of its reference "
                   "(inputs.reference.rows and columns)\n"},
        RecordCase{"OtherReferenceSize",
                   "{\"inputs\": {\"reference\": {\"rows\": 95, \"columns\": 96}}, \"result\": {\"peak\": 0, "
                   "\"scal\": 1.2, \"rot\": 30, \"dy\": 0, \"dx\": 0}}",
                   "velkaro: the record record.json was made for a reference of 95 x 96 pixels (rows x columns), "
                   "not 95 x 95\n"}),
    [](const ::testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.name); });

}  // namespace
