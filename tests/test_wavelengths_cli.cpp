// velkaro choosing the bands of a reduction by wavelength, as a user runs it:
// ranges in each file's own units give the run of the band list they amount
// to, and cubes without wavelengths, ranges that choose nothing and command
// lines that choose a side's bands twice end before any work.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mat_cube.h"
#include "refusal_support.h"
#include "test_support.h"

namespace {

using test_support::CommandResult;
using test_support::TempDir;

// The fixtures' bands are centred at 401.5, 404.7, 407.9, 411.1, 414.3 and
// 417.5 nm; target_um gives the same ones in micrometres.
std::string raster(const std::string& name) { return test_support::fixture_path("raster/" + name); }

// Puts the two cube paths after the options, reference first. The options are taken by value, so
// the appended paths leave the test case's own list as it was. Files that the run names without a
// path, such as run.json, are looked for in dir afterwards.
CommandResult run_velkaro(const TempDir& dir, std::vector<std::string> options, const std::string& reference,
                          const std::string& target) {
  options.push_back(reference);
  options.push_back(target);
  return test_support::run_program(test_support::velkaro_binary(), options, dir.path());
}

// One selection written twice: by_wavelength and by_number must amount to the same bands of the
// same files. For example, 404-412 holds the centres 404.7, 407.9 and 411.1, which are bands 2-4
// when counted from 1 as the band lists do.
struct EquivalenceCase {
  // Becomes the last part of the test's name, so GoogleTest needs it to be unique within the suite
  // and free of spaces and punctuation.
  const char* name;
  const char* target;
  std::vector<std::string> by_wavelength;
  std::vector<std::string> by_number;
};

class WavelengthEquivalenceTest : public ::testing::TestWithParam<EquivalenceCase> {};

// Runs both forms of a case against the same reference and compares everything they leave:
// standard output, the registered cube and the directory listing. Nothing here states what the
// right result is, only that the two ways of choosing agree.
TEST_P(WavelengthEquivalenceTest, GivesTheRunOfTheBandListItAmountsTo) {
  const EquivalenceCase& c = GetParam();
  // Each run gets its own directory because both write registered.mat; in a shared one the second
  // run would replace the first one's cube and the comparison would prove nothing.
  TempDir wavelengths;
  TempDir numbers;
  const CommandResult by_wavelength = run_velkaro(wavelengths, c.by_wavelength, raster("scene.hdr"), raster(c.target));
  const CommandResult by_number = run_velkaro(numbers, c.by_number, raster("scene.hdr"), raster(c.target));
  // These two stop the test on failure, since the later checks read files that only a completed
  // run can be expected to leave.
  ASSERT_EQ(by_wavelength.status, 0) << by_wavelength.err;
  ASSERT_EQ(by_number.status, 0) << by_number.err;
  EXPECT_EQ(by_wavelength.err, "");
  EXPECT_EQ(by_wavelength.out, by_number.out);
  // Equal outputs could both be empty, so this makes sure that a result was really printed.
  EXPECT_NE(by_wavelength.out.find("Result:"), std::string::npos) << by_wavelength.out;
  // The same registered cube (past the MAT header's time stamp), every band of the target in it.
  const std::string registered = test_support::read_file(wavelengths.file("registered.mat"));
  // The first 128 bytes are the header. A file shorter than that makes substr throw, which fails
  // the test. EXPECT_TRUE on the comparison keeps the binary contents out of the failure message.
  EXPECT_TRUE(registered.substr(128) == test_support::read_file(numbers.file("registered.mat")).substr(128));
  // TargetRange chooses three bands and still expects six here: the choice narrows what the
  // registration works on, not the cube it writes.
  EXPECT_EQ(test_support::import_cube(wavelengths.file("registered.mat")).bands, 6);
  EXPECT_EQ(test_support::directory_entries(wavelengths.path()), test_support::directory_entries(numbers.path()));
}

// In BothSides, 400-405 holds 401.5 and 404.7, and 410-420 holds 411.1, 414.3 and 417.5, hence
// 1-2,4-6; the target reaches the same five through 411.1-417.5 because the ends count. In
// MixedRefined, 405-415 holds 407.9, 411.1 and 414.3, hence 3-5: three reference bands against
// five target bands.
INSTANTIATE_TEST_SUITE_P(
    Ranges, WavelengthEquivalenceTest,
    ::testing::Values(
        EquivalenceCase{"TargetRange", "target.hdr", {"--cross-sensor", "--tgt-wavelengths", "404-412"},
                        {"--cross-sensor", "--tgt-bands", "2-4"}},
        // The numbers are read in the file's units: micrometres here.
        EquivalenceCase{"Micrometres", "target_um.hdr", {"--cross-sensor", "--tgt-wavelengths", "0.404-0.412"},
                        {"--cross-sensor", "--tgt-bands", "2-4"}},
        // Several ranges on both sides, as many bands each: no --cross-sensor needed.
        EquivalenceCase{"BothSides",
                        "target.hdr",
                        {"--ref-wavelengths", "400-405,410-420", "--tgt-wavelengths", "0-405,411.1-417.5"},
                        {"--ref-bands", "1-2,4-6", "--tgt-bands", "1-2,4-6"}},
        // One side by wavelength, the other by number, with the refinement.
        EquivalenceCase{"MixedRefined", "target.hdr",
                        {"--refine", "--cross-sensor", "--ref-wavelengths", "405-415", "--tgt-bands", "1-5"},
                        {"--refine", "--cross-sensor", "--ref-bands", "3-5", "--tgt-bands", "1-5"}}),
    [](const ::testing::TestParamInfo<EquivalenceCase>& info) { return std::string(info.param.name); });

struct RefusalCase {
  const char* name;
  const char* reference;
  const char* target;
  std::vector<std::string> options;
  std::string err;  // the whole of standard error, or its first line when the usage follows
  // True in the cases where the command line is wrong in itself, false in those that depend on
  // what the cubes hold.
  bool usage;
};

class WavelengthRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// A refusal must exit with 1, print nothing on standard output and explain itself on standard
// error.
TEST_P(WavelengthRefusalTest, EndsWithItsMessageBeforeAnyOutput) {
  const RefusalCase& c = GetParam();
  TempDir dir;
  const CommandResult run = run_velkaro(dir, c.options, raster(c.reference), raster(c.target));
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.out, "");
  test_support::expect_refusal_message(run.err, c.err, c.usage);
  // The directory was new for this run, so a single entry would mean that the program had begun
  // writing before it refused.
  EXPECT_TRUE(test_support::directory_entries(dir.path()).empty());
}

// The part shared by the messages for unreadable ranges: the option's name goes before it, and
// after it either the quoted text or the words for an empty range.
const std::string kForm = " needs wavelength ranges in the file's units, such as 700-1000 or 400-700,850-900, not ";

// The ranges that choose nothing miss on both sides of the centres: 300-400 stops below 401.5 and
// 700-1000 starts above 417.5.
INSTANTIATE_TEST_SUITE_P(
    Refusals, WavelengthRefusalTest,
    ::testing::Values(
        RefusalCase{"MatTarget", "scene.hdr", "target.mat", {"--tgt-wavelengths", "400-420"},
                    "velkaro: --tgt-wavelengths needs the bands' wavelengths, but the target " +
                        raster("target.mat") + " gives none\n",
                    false},
        RefusalCase{"RasterWithoutThem", "scene.tif", "target.hdr", {"--ref-wavelengths", "400-420"},
                    "velkaro: --ref-wavelengths needs the bands' wavelengths, but the reference " +
                        raster("scene.tif") + " gives none\n",
                    false},
        RefusalCase{"OneBandWithout", "scene.hdr", "one_wavelength.hdr",
                    {"--cross-sensor", "--tgt-wavelengths", "400-420"},
                    "velkaro: --tgt-wavelengths needs the bands' wavelengths, but the target " +
                        raster("one_wavelength.hdr") + " gives none for band 2\n",
                    false},
        RefusalCase{"NoBandChosen", "scene.hdr", "target.hdr", {"--cross-sensor", "--tgt-wavelengths", "700-1000"},
                    "velkaro: --tgt-wavelengths 700-1000 chooses no band of the target " + raster("target.hdr") +
                        ": its wavelengths run from 401.5 to 417.5 Nanometers\n",
                    false},
        // Nanometres given for a file in micrometres: the message tells the units.
        RefusalCase{"OtherUnits", "scene.hdr", "target_um.hdr", {"--cross-sensor", "--tgt-wavelengths", "404-412"},
                    "velkaro: --tgt-wavelengths 404-412 chooses no band of the target " + raster("target_um.hdr") +
                        ": its wavelengths run from 0.4015 to 0.4175 Micrometers\n",
                    false},
        RefusalCase{"NoBandChosenForTheReference", "scene.hdr", "target.hdr", {"--ref-wavelengths", "300-400"},
                    "velkaro: --ref-wavelengths 300-400 chooses no band of the reference " + raster("scene.hdr") +
                        ": its wavelengths run from 401.5 to 417.5 Nanometers\n",
                    false},
        RefusalCase{"Malformed", "scene.hdr", "target.hdr", {"--tgt-wavelengths", "700-1000;1100-1200"},
                    "velkaro: --tgt-wavelengths" + kForm + "'700-1000;1100-1200'\n", true},
        RefusalCase{"Empty", "scene.hdr", "target.hdr", {"--ref-wavelengths", ""},
                    "velkaro: --ref-wavelengths" + kForm + "an empty range\n", true},
        RefusalCase{"BothKinds", "scene.hdr", "target.hdr", {"--tgt-bands", "1-3", "--tgt-wavelengths", "400-410"},
                    "velkaro: --tgt-bands and --tgt-wavelengths both choose the target's bands: give one of them\n",
                    true}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// The JSON record must keep the ranges as they were typed, next to the band numbers they came to.
TEST(WavelengthsCli, TheRecordKeepsTheRangesAndTheBandsTheyChose) {
  TempDir dir;
  const CommandResult run = run_velkaro(
      dir, {"--json", "run.json", "--ref-wavelengths", "400-405,410-420", "--tgt-wavelengths", "400-405,410-420"},
      raster("scene.hdr"), raster("target.hdr"));
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string record = test_support::read_file(dir.file("run.json"));
  // Entries are matched as plain text, so the spacing after the colon counts as well.
  for (const char* entry : {"\"ref_wavelengths\": \"400-405,410-420\"", "\"tgt_wavelengths\": \"400-405,410-420\"",
                            "\"reduced_bands\": \"1-2,4-6\""}) {
    EXPECT_NE(record.find(entry), std::string::npos) << entry << "\n" << record;
  }
  // The reference was chosen by wavelength, so the record must not claim a band list for it.
  EXPECT_EQ(record.find("\"ref_bands\""), std::string::npos) << record;
}

}  // namespace
