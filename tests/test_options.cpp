// velkaro's command line: each argument list, the options or the stop it asks
// for, and the message of every refused option.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "options.h"

namespace {

using velkaro::CommandLineRequest;
using velkaro::ParsedCommandLine;

// Parses "velkaro" followed by `args`, as main gets them.
ParsedCommandLine parse(const std::vector<std::string>& args) {
  // The arguments are copied into strings this function owns, because argv needs writable char*
  // and `args` is const.
  std::vector<std::string> words = {"velkaro"};
  // All the words must be in place before any pointer is taken: growing the vector later could
  // move the strings and leave argv dangling.
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // &word[0] is also valid for an empty word, where it points at the terminating null, so an
  // argument such as "" reaches the parser as an empty C string.
  for (std::string& word : words) argv.push_back(&word[0]);
  // As in a real main, argv[argc] is null. The count passed below comes from `words`, so it leaves
  // this entry out.
  argv.push_back(nullptr);
  // `words` is destroyed on return, so whatever the tests read from the result must not point back
  // into argv.
  return velkaro::parse_command_line(static_cast<int>(words.size()), argv.data());
}

// Formats a case for failure messages. The brackets keep empty arguments and spaces visible:
// {"--ref-bands", ""} becomes " [--ref-bands] []", and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += " [" + arg + "]";
  return text;
}

TEST(CommandLine, RunsReadTheOptionsBeforeTheTwoPaths) {
  struct Case {
    std::vector<std::string> args;
    const char* reference;
    const char* target;
    int candidates;
    // Tells a typed count from the default. "--candidates 50" and no option at all both yield 50,
    // but only the first sets this flag.
    bool candidates_given;
    bool refine;
  };
  // Rows without --candidates expect the default of 50. In the row with "--" first, "--refine" is
  // the target path, so `refine` must stay false.
  const Case cases[] = {
      {{"ref.mat", "tgt.mat"}, "ref.mat", "tgt.mat", 50, false, false},
      // Arguments after the second path are ignored, options among them too.
      {{"ref.mat", "tgt.mat", "extra", "--frob", "--candidates", "x"}, "ref.mat", "tgt.mat", 50, false, false},
      {{"--candidates", "200", "r", "t"}, "r", "t", 200, true, false},
      {{"--candidates=1", "r", "t"}, "r", "t", 1, true, false},
      {{"--candidates", "50", "r", "t"}, "r", "t", 50, true, false},
      {{"--candidates", "3", "--candidates", "7", "r", "t"}, "r", "t", 7, true, false},  // the last one counts
      {{"--refine", "r", "t"}, "r", "t", 50, false, true},
      {{"--refine", "--candidates", "9", "r", "t"}, "r", "t", 9, true, true},
      // "-" alone is a path; "--" ends the options, so paths may begin with '-'.
      {{"-", "t"}, "-", "t", 50, false, false},
      {{"--", "-r.mat", "--refine"}, "-r.mat", "--refine", 50, false, false},
      {{"--candidates", "4", "--", "--help", "t"}, "--help", "t", 4, true, false},
  };
  for (const Case& c : cases) {
    const ParsedCommandLine parsed = parse(c.args);
    // A row that does not ask for a run ends the whole test here, since its options would say
    // nothing useful; the parser's message is printed to show why.
    ASSERT_EQ(parsed.request, CommandLineRequest::kRun) << joined(c.args) << ": " << parsed.message;
    EXPECT_EQ(parsed.options.reference_path, c.reference) << joined(c.args);
    EXPECT_EQ(parsed.options.target_path, c.target) << joined(c.args);
    EXPECT_EQ(parsed.options.candidates, c.candidates) << joined(c.args);
    EXPECT_EQ(parsed.options.candidates_given, c.candidates_given) << joined(c.args);
    EXPECT_EQ(parsed.options.refine, c.refine) << joined(c.args);
    EXPECT_EQ(parsed.message, "") << joined(c.args);
  }
}

// Neither outcome carries a message, so `request` alone tells a caller which text to show.
TEST(CommandLine, HelpAndTooFewPathsAreToldApart) {
  struct Case {
    std::vector<std::string> args;
    CommandLineRequest request;
  };
  // An option's value is not counted as a path: in "--candidates 5 ref.mat" the 5 is consumed,
  // which leaves one path and so too few.
  const Case cases[] = {
      {{}, CommandLineRequest::kTooFewArguments},
      {{"ref.mat"}, CommandLineRequest::kTooFewArguments},
      {{"--candidates", "5", "ref.mat"}, CommandLineRequest::kTooFewArguments},
      {{"--refine"}, CommandLineRequest::kTooFewArguments},
      {{"--", "ref.mat"}, CommandLineRequest::kTooFewArguments},
      {{"--help"}, CommandLineRequest::kHelp},
      {{"--help", "r", "t"}, CommandLineRequest::kHelp},
      {{"--candidates", "5", "--help"}, CommandLineRequest::kHelp},
      {{"--help", "--frob"}, CommandLineRequest::kHelp},  // help is answered at once
  };
  for (const Case& c : cases) {
    const ParsedCommandLine parsed = parse(c.args);
    EXPECT_EQ(parsed.request, c.request) << joined(c.args);
    EXPECT_EQ(parsed.message, "") << joined(c.args);
  }
}

TEST(CommandLine, RefusedOptionsNameTheProblemInOneLine) {
  // Ends with the opening quote, so each row adds only the refused text and the closing quote. An
  // empty value, as in "--candidates=", therefore shows as ''.
  const std::string bad_count = "velkaro: --candidates needs a whole number from 1 to 2147483647, not '";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Unknown long options are quoted whole, "=3" included, while a short one is cut to its first
  // letter, so "-rx" is reported as '-r'. The word after --candidates is taken as its value even
  // when it begins with '-', hence "-3" is a bad count and not an unknown option. 2147483648 is
  // one past the limit, and the twenty-digit number does not fit in 64 bits either, so overflow
  // during conversion has to be refused too.
  const Case cases[] = {
      {{"--frob", "r", "t"}, "velkaro: unknown option '--frob'"},
      {{"--frob=3", "r", "t"}, "velkaro: unknown option '--frob=3'"},
      {{"-x", "r", "t"}, "velkaro: unknown option '-x'"},
      {{"-rx", "r", "t"}, "velkaro: unknown option '-r'"},
      {{"-r.mat", "t"}, "velkaro: unknown option '-r'"},  // a path beginning with '-' needs "--" first
      {{"--refine", "--frob", "r", "t"}, "velkaro: unknown option '--frob'"},
      {{"--candidates"}, "velkaro: --candidates needs a value"},
      {{"--refine=yes", "r", "t"}, "velkaro: --refine takes no value"},
      {{"--help=1"}, "velkaro: --help takes no value"},
      {{"--candidates", "x", "r", "t"}, bad_count + "x'"},
      {{"--candidates", "0", "r", "t"}, bad_count + "0'"},
      {{"--candidates", "-3", "r", "t"}, bad_count + "-3'"},
      {{"--candidates", "+3", "r", "t"}, bad_count + "+3'"},
      {{"--candidates", " 3", "r", "t"}, bad_count + " 3'"},
      {{"--candidates", "3x", "r", "t"}, bad_count + "3x'"},
      {{"--candidates", "2.5", "r", "t"}, bad_count + "2.5'"},
      {{"--candidates=", "r", "t"}, bad_count + "'"},
      {{"--candidates", "2147483648", "r", "t"}, bad_count + "2147483648'"},
      {{"--candidates", "99999999999999999999", "r", "t"}, bad_count + "99999999999999999999'"},
  };
  for (const Case& c : cases) {
    const ParsedCommandLine parsed = parse(c.args);
    EXPECT_EQ(parsed.request, CommandLineRequest::kBadOption) << joined(c.args);
    EXPECT_EQ(parsed.message, c.message) << joined(c.args);
  }
}

// The accepted side of the upper limit; the table of refused options holds the same number plus
// one.
TEST(CommandLine, TheLargestCountIsAccepted) {
  const ParsedCommandLine parsed = parse({"--candidates", "2147483647", "r", "t"});
  ASSERT_EQ(parsed.request, CommandLineRequest::kRun) << parsed.message;
  EXPECT_EQ(parsed.options.candidates, 2147483647);
}

TEST(CommandLine, TheHelpNamesEveryOptionAndTheTooFewTextIsTheHistoricOne) {
  const std::string help = velkaro::kHelpText;
  // rfind with position 0 can match only at the very start, so this is a prefix test: it yields 0
  // on a match and npos otherwise.
  EXPECT_EQ(help.rfind("Use: ./velkaro [options] <reference> <target>\n", 0), 0u) << help;
  // The list is kept by hand, so a new option has to be added here before its help entry is
  // checked. The two spaces after the last "--" keep it from matching the start of a longer option
  // name.
  for (const char* option :
       {"--candidates N", "--refine", "--output PATH", "--quicklook PATH.png", "--workdir DIR", "--json PATH",
        "--cross-sensor", "--ref-bands LIST, --tgt-bands LIST", "--ref-wavelengths RANGE, --tgt-wavelengths RANGE",
        "--apply RECORD.json", "--parallel-reduction", "--help", "--  "}) {
    // The newline and two-space indent demand an entry at the start of a line, so an option merely
    // mentioned in another entry's description does not count.
    EXPECT_NE(help.find(std::string("\n  ") + option), std::string::npos) << option;
  }
  // Compares the characters, not the addresses, and covers the whole text including its final
  // newline.
  EXPECT_STREQ(velkaro::kTooFewArgumentsText,
               "Something is wrong.\nUse: ./velkaro <reference_image.mat> <target_image.mat>\n");
}

TEST(CommandLine, ParallelReductionIsAnOptionOffByDefault) {
  EXPECT_FALSE(parse({"r", "t"}).options.parallel_reduction);
  const ParsedCommandLine parsed = parse({"--parallel-reduction", "r", "t"});
  ASSERT_EQ(parsed.request, CommandLineRequest::kRun) << parsed.message;
  EXPECT_TRUE(parsed.options.parallel_reduction);
  // Stricter than the check in the help test: the newline after the name requires the option to
  // stand alone on its line.
  EXPECT_NE(std::string(velkaro::kHelpText).find("\n  --parallel-reduction\n"), std::string::npos);
}

TEST(CommandLine, BandSetAndApplyOptions) {
  const ParsedCommandLine parsed = parse({"--cross-sensor", "--ref-bands", "1-60,75", "--tgt-bands=3", "--apply",
                                          "run.json", "r", "t"});
  ASSERT_EQ(parsed.request, CommandLineRequest::kRun) << parsed.message;
  EXPECT_TRUE(parsed.options.cross_sensor);
  // 1-60 gives 60 bands and 75 adds one more, 61 in all.
  EXPECT_EQ(velkaro::band_indices(parsed.options.reference_bands).size(), 61u);
  // Band numbers on the command line start at 1 and indices at 0, so band 3 becomes index 2.
  EXPECT_EQ(velkaro::band_indices(parsed.options.target_bands), std::vector<int32_t>{2});
  EXPECT_EQ(parsed.options.apply_record, "run.json");
  EXPECT_TRUE(velkaro::selects_bands(parsed.options));
  // An option unrelated to bands does not count as a selection, while a list for one side alone,
  // as in the next check, is enough.
  EXPECT_FALSE(velkaro::selects_bands(parse({"--refine", "r", "t"}).options));
  EXPECT_TRUE(velkaro::selects_bands(parse({"--tgt-bands", "2", "r", "t"}).options));
}

TEST(CommandLine, RefusedBandListsAndRecords) {
  // A missing value and an empty one are refused with different messages. An empty list is
  // described in words, where --candidates would quote it as ''.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--tgt-bands", "0-4", "r", "t"},
       "velkaro: --tgt-bands needs band numbers from 1, such as 1-60,75,90-120, not '0-4'"},
      {{"--ref-bands", "", "r", "t"},
       "velkaro: --ref-bands needs band numbers from 1, such as 1-60,75,90-120, not an empty list"},
      {{"--ref-bands"}, "velkaro: --ref-bands needs a value"},
      {{"--cross-sensor=1", "r", "t"}, "velkaro: --cross-sensor takes no value"},
      {{"--apply", "", "r", "t"}, "velkaro: --apply needs the path of a record, not an empty one"},
  };
  for (const auto& c : cases) {
    const ParsedCommandLine parsed = parse(c.first);
    EXPECT_EQ(parsed.request, CommandLineRequest::kBadOption) << joined(c.first);
    EXPECT_EQ(parsed.message, c.second) << joined(c.first);
  }
}

}  // namespace

namespace {

TEST(CommandLine, WavelengthOptionsKeepTheirTextAndRanges) {
  // One side by wavelength, the other by band number.
  const ParsedCommandLine mixed = parse({"--ref-wavelengths", "400-700,850.5-900", "--tgt-bands", "1-3", "r", "t"});
  ASSERT_EQ(mixed.request, CommandLineRequest::kRun) << mixed.message;
  EXPECT_EQ(mixed.options.reference_wavelengths.text, "400-700,850.5-900");
  // Stops the test unless there are two ranges, because the next lines index the second one.
  ASSERT_EQ(mixed.options.reference_wavelengths.ranges.size(), 2u);
  // Exact comparison works here because 850.5 has an exact binary floating-point form.
  EXPECT_EQ(mixed.options.reference_wavelengths.ranges[1].low, 850.5);
  EXPECT_EQ(mixed.options.reference_wavelengths.ranges[1].high, 900.0);
  // The target was chosen by band number, which must not mark its wavelengths as given.
  EXPECT_FALSE(mixed.options.target_wavelengths.given());
  EXPECT_TRUE(velkaro::selects_bands(parse({"--tgt-wavelengths", "1-2", "r", "t"}).options));
}

TEST(CommandLine, RefusedWavelengthRangesAndChoicesOfBothKinds) {
  // Sits between the option's name and the refused text, so it begins and ends with a space.
  const std::string form = " needs wavelength ranges in the file's units, such as 700-1000 or 400-700,850-900, not ";
  // A single number is not a range, and a range running downwards, such as 1000-700, is refused.
  // When both kinds are given for one side, the message names the bands option first whichever was
  // typed first. The last row has no paths at all, yet must come out as a bad option and not as
  // too few arguments.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--tgt-wavelengths", "750", "r", "t"}, "velkaro: --tgt-wavelengths" + form + "'750'"},
      {{"--ref-wavelengths", "", "r", "t"}, "velkaro: --ref-wavelengths" + form + "an empty range"},
      {{"--ref-wavelengths", "1000-700", "r", "t"}, "velkaro: --ref-wavelengths" + form + "'1000-700'"},
      {{"--tgt-wavelengths"}, "velkaro: --tgt-wavelengths needs a value"},
      // Either order, and before the paths are counted.
      {{"--ref-bands", "1-3", "--ref-wavelengths", "400-500", "r", "t"},
       "velkaro: --ref-bands and --ref-wavelengths both choose the reference's bands: give one of them"},
      {{"--tgt-wavelengths", "400-500", "--tgt-bands", "2"},
       "velkaro: --tgt-bands and --tgt-wavelengths both choose the target's bands: give one of them"},
  };
  for (const auto& c : cases) {
    const ParsedCommandLine parsed = parse(c.first);
    EXPECT_EQ(parsed.request, CommandLineRequest::kBadOption) << joined(c.first);
    EXPECT_EQ(parsed.message, c.second) << joined(c.first);
  }
}

}  // namespace
