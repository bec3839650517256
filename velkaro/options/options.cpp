/*
 * Turns the command line into options, a request for help or a complaint, and leaves the printing
 * and the exit to the caller. getopt_long delivers the options one by one; a value that has a rule
 * is checked as it is met, and the first wrong one ends the parsing. Conflicts between options are
 * looked for after the loop, when all have been read, and the paths are taken last. The parsing
 * works through getopt's global variables, so two calls must not run at the same time.
 */
#include "options.h"

#include <getopt.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <strings.h>

#include "output_format.h"

namespace velkaro {

// Printed alone, without the help text, when fewer than two paths are given.
const char* const kTooFewArgumentsText =
    "Something is wrong.\nUse: ./velkaro <reference_image.mat> <target_image.mat>\n";

// Shown for --help and also after the complaint about a wrong option. Its numbers are typed in,
// not taken from constants such as kLeastSearchSide, so a changed limit or default has to be
// changed here too.
const char* const kHelpText =
    "Use: ./velkaro [options] <reference> <target>\n"
    "Registers the target cube onto the reference cube: prints the scale, rotation and shift,\n"
    "and writes registered.mat and band-0 previews in the working directory.\n"
    "<reference> and <target> are MAT files or rasters that GDAL reads (ENVI, GeoTIFF, ...).\n"
    "\n"
    "Options (before the paths):\n"
    "  --candidates N  verify the N strongest entries of the sum surface (default 50, or 200\n"
    "                  across band sets; at most (a/2)^2 for the working side a)\n"
    "  --refine        refine the grid answer to a continuous scale, angle and shift, and print\n"
    "                  a Refined block after the Result block\n"
    "  --search-side N run the search on the images averaged down so that their longer side fits N\n"
    "                  (a power of two, at least 64); the answer is given at full resolution\n"
    "  --output PATH   write the registered cube to PATH instead of registered.mat: .mat (MAT),\n"
    "                  .tif or .tiff (GeoTIFF), .img or .hdr (ENVI)\n"
    "  --quicklook PATH.png\n"
    "                  also write a PNG checkerboard of the reference's and the registered band 0\n"
    "  --workdir DIR   keep the hand-off files and the lock in DIR (an existing\n"
    "                  directory) instead of /tmp\n"
    "  --json PATH     write a JSON record of the run (inputs, options, results,\n"
    "                  status, time per stage) to PATH\n"
    "  --cross-sensor  the cubes may have different band counts (1 or more each); each is\n"
    "                  reduced to min(8, reference bands, target bands) components\n"
    "  --ref-bands LIST, --tgt-bands LIST\n"
    "                  the bands (numbered from 1, such as 1-60,75,90-120) that enter the\n"
    "                  reduction of the reference or the target; registered.mat keeps every band\n"
    "  --ref-wavelengths RANGE, --tgt-wavelengths RANGE\n"
    "                  the bands whose centre wavelength lies in RANGE (in the file's own units,\n"
    "                  such as 700-1000 or 400-700,850-900) enter the reduction; not with a band list\n"
    "  --parallel-reduction\n"
    "                  accepted, changes nothing: the reduction's sums run in fixed chunks of\n"
    "                  pixels on all threads by default\n"
    "  --float-samples scale|truncate\n"
    "                  floating-point samples scaled by a power of two per cube into the\n"
    "                  integer range (NaN, infinities and far outliers as no data), or truncated\n"
    "                  (default: scale for rasters, truncate for MAT files)\n"
    "  --geo           register two georeferenced rasters by their maps: the target is warped\n"
    "                  onto the reference's grid over their overlap first\n"
    "  --apply RECORD.json\n"
    "                  apply the transform of a run's JSON record to the target, without a search\n"
    "  --help          print this text and exit\n"
    "  --              end of the options: a path that begins with '-' must follow it\n"
    "\n"
    "Exit status: 0 done; 1 a bad command line, or a file that cannot be read or written;\n"
    "3 no trial correlates the images; 255 not enough memory, or reduced cubes that do not fit.\n"
    "Manual: docs/velkaro.md\n";

namespace {

// The codes begin above every character code, so none can be mistaken for the '?' (63) or ':' (58)
// that getopt_long returns for errors.
enum OptionCode {
  kCandidatesOption = 1000,
  kRefineOption,
  kHelpOption,
  kOutputOption,
  kQuicklookOption,
  kWorkdirOption,
  kJsonOption,
  kCrossSensorOption,
  kReferenceBandsOption,
  kTargetBandsOption,
  kApplyOption,
  kReferenceWavelengthsOption,
  kTargetWavelengthsOption,
  kParallelReductionOption,
  kFloatSamplesOption,
  kSearchSideOption,
  kGeoOption,
};

// Each entry needs a case in parse_command_line, or the option ends in the default branch as a
// complaint. The null entry stops both getopt_long and option_name. getopt_long also takes
// unambiguous beginnings, so --cand 5 works as --candidates 5; a new name can make such a short
// form ambiguous.
const option kLongOptions[] = {
    {"candidates", required_argument, nullptr, kCandidatesOption},
    {"refine", no_argument, nullptr, kRefineOption},
    {"help", no_argument, nullptr, kHelpOption},
    {"output", required_argument, nullptr, kOutputOption},
    {"quicklook", required_argument, nullptr, kQuicklookOption},
    {"workdir", required_argument, nullptr, kWorkdirOption},
    {"json", required_argument, nullptr, kJsonOption},
    {"cross-sensor", no_argument, nullptr, kCrossSensorOption},
    {"ref-bands", required_argument, nullptr, kReferenceBandsOption},
    {"tgt-bands", required_argument, nullptr, kTargetBandsOption},
    {"apply", required_argument, nullptr, kApplyOption},
    {"ref-wavelengths", required_argument, nullptr, kReferenceWavelengthsOption},
    {"tgt-wavelengths", required_argument, nullptr, kTargetWavelengthsOption},
    {"parallel-reduction", no_argument, nullptr, kParallelReductionOption},
    {"float-samples", required_argument, nullptr, kFloatSamplesOption},
    {"search-side", required_argument, nullptr, kSearchSideOption},
    {"geo", no_argument, nullptr, kGeoOption},
    {nullptr, 0, nullptr, 0},
};

// Looks a code up in the table and returns null when it is not there, which getopt_complaint uses
// to tell known options from unknown ones.
const char* option_name(int code) {
  for (const option* o = kLongOptions; o->name != nullptr; ++o) {
    if (o->val == code) return o->name;
  }
  return nullptr;
}

// Starts from a fresh result, so the options read so far are dropped and only the request and the
// message count.
ParsedCommandLine bad_option(const std::string& message) {
  ParsedCommandLine parsed;
  parsed.request = CommandLineRequest::kBadOption;
  parsed.message = "velkaro: " + message;
  return parsed;
}

// A whole decimal number from 1 to INT_MAX, all of the text; false otherwise.
bool parse_count(const char* text, int& count) {
  if (*text < '0' || *text > '9') return false;  // no sign, no leading space
  // strtol sets errno on overflow but never clears it, so an old error would otherwise reject a
  // good number.
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  // errno catches what overflows a long, INT_MAX what a 64-bit long still holds, such as
  // 3000000000. "12x" fails because the reading stops at the x, and "0" is below 1. `count` is
  // written only after all of these pass.
  if (errno != 0 || *end != '\0' || value < 1 || value > INT_MAX) return false;
  count = static_cast<int>(value);
  return true;
}

// A power of two of at least kLeastSearchSide, all of the text; false otherwise.
bool parse_search_side(const char* text, int& side) {
  int value = 0;
  // A power of two has a single bit, which value - 1 clears: 1024 & 1023 is 0, while 1536 & 1535
  // is 1024. Zero would pass this bit test, but parse_count has refused it already.
  if (!parse_count(text, value) || value < kLeastSearchSide || (value & (value - 1)) != 0) return false;
  side = value;
  return true;
}

// The value of --ref-bands or --tgt-bands (`code`) into `runs`; the
// complaint about it, empty when it is a list.
std::string band_list_complaint(int code, const char* text, std::vector<BandRun>& runs) {
  std::string problem;
  if (parse_band_list(text, runs, problem)) return std::string();
  return std::string("--") + option_name(code) + " needs band numbers from 1, such as 1-60,75,90-120, not " + problem;
}

// The value of --ref-wavelengths or --tgt-wavelengths (`code`) into
// `choice`; the complaint about it, empty when it is a list of ranges.
std::string wavelength_complaint(int code, const char* text, WavelengthChoice& choice) {
  std::string problem;
  if (parse_wavelength_ranges(text, choice.ranges, problem)) {
    // The text is kept as typed, and only once its ranges have been read without a complaint.
    choice.text = text;
    return std::string();
  }
  return std::string("--") + option_name(code) +
         " needs wavelength ranges in the file's units, such as 700-1000 or 400-700,850-900, not " + problem;
}

// A side chooses its bands by number or by wavelength, not both: the
// complaint when `options` does both, else empty.
std::string band_choice_conflict(const RunOptions& options) {
  // The two sides are judged separately: --ref-bands with --tgt-wavelengths is accepted. When both
  // sides conflict, only the reference's is told.
  if (!options.reference_bands.empty() && options.reference_wavelengths.given()) {
    return "--ref-bands and --ref-wavelengths both choose the reference's bands: give one of them";
  }
  if (!options.target_bands.empty() && options.target_wavelengths.given()) {
    return "--tgt-bands and --tgt-wavelengths both choose the target's bands: give one of them";
  }
  return std::string();
}

// The message for getopt_long's '?' (unknown option, or a value given to an
// option that takes none) or ':' (a missing value); `argument` is the
// argument it stopped at.
std::string getopt_complaint(int result, const char* argument) {
  // optopt holds the code of a known option, the character of an unknown short one, or 0 for an
  // unknown long one. So --refine=3 gives "--refine takes no value", -x gives "unknown option
  // '-x'" and --foo gives "unknown option '--foo'".
  const char* known = option_name(optopt);
  if (result == ':' && known != nullptr) return std::string("--") + known + " needs a value";
  if (known != nullptr) return std::string("--") + known + " takes no value";
  if (optopt != 0) return std::string("unknown option '-") + static_cast<char>(optopt) + "'";
  return std::string("unknown option '") + argument + "'";
}

bool names_png(const char* path) {
  const size_t length = std::strlen(path);
  // The length is tested first, so the pointer cannot fall before the start of the text; a bare
  // ".png" is refused as well. Case does not matter: "a.PNG" passes.
  return length > 4 && strcasecmp(path + length - 4, ".png") == 0;
}

}  // namespace

// Setting optind to 0 makes GNU getopt begin a new scan, so the function can be called again in
// the same process. With '+' the arguments also keep their order in argv.
ParsedCommandLine parse_command_line(int argc, char* const* argv) {
  ParsedCommandLine parsed;
  // '+': options end at the first path; ':': a missing value is told apart
  // from an unknown option. getopt's own messages are off.
  optind = 0;
  opterr = 0;
  int result;
  // The loop ends at the first path or after "--", with optind at the first argument that is not
  // an option.
  while ((result = getopt_long(argc, argv, "+:", kLongOptions, nullptr)) != -1) {
    switch (result) {
      case kCandidatesOption:
        // A repeated option overwrites the earlier value: --candidates 10 --candidates 20 leaves
        // 20.
        if (!parse_count(optarg, parsed.options.candidates)) {
          return bad_option(std::string("--candidates needs a whole number from 1 to ") + std::to_string(INT_MAX) +
                            ", not '" + optarg + "'");
        }
        // The default depends on the other options (50, or 200 across band sets), so a typed 50
        // must be told apart from no choice at all.
        parsed.options.candidates_given = true;
        break;
      case kRefineOption:
        parsed.options.refine = true;
        break;
      case kSearchSideOption:
        if (!parse_search_side(optarg, parsed.options.search_side)) {
          return bad_option(std::string("--search-side needs a power of two of at least ") +
                            std::to_string(kLeastSearchSide) + ", such as 1024 or 2048, not '" + optarg + "'");
        }
        break;
      case kOutputOption:
        // Checked here, before any cube is read, so that a name with no known format does not cost
        // a whole registration.
        if (formats::output_format_of(optarg) == formats::CubeFormat::kUnknown) {
          return bad_option(std::string("--output '") + optarg + "': " + formats::unknown_output_format_message());
        }
        parsed.options.output_path = optarg;
        break;
      case kQuicklookOption:
        if (!names_png(optarg)) return bad_option(std::string("--quicklook '") + optarg + "': the name must end in .png");
        parsed.options.quicklook_path = optarg;
        break;
      case kWorkdirOption:
        // An empty string is how the program recognises that no directory was given, so an empty
        // value would pass unnoticed as a missing option. --apply refuses one for the same reason.
        if (*optarg == '\0') return bad_option("--workdir needs a directory, not an empty name");
        parsed.options.workdir = optarg;
        break;
      case kJsonOption:
        if (*optarg == '\0') return bad_option("--json needs a file name, not an empty one");
        parsed.options.json_path = optarg;
        break;
      case kCrossSensorOption:
        parsed.options.cross_sensor = true;
        break;
      case kParallelReductionOption:
        parsed.options.parallel_reduction = true;
        break;
      case kReferenceBandsOption:
      case kTargetBandsOption: {
        // A reference to the chosen side's own list, so the parsed runs land in the options
        // directly; `result` goes along to name the right option in a complaint.
        std::vector<BandRun>& runs =
            result == kReferenceBandsOption ? parsed.options.reference_bands : parsed.options.target_bands;
        const std::string complaint = band_list_complaint(result, optarg, runs);
        if (!complaint.empty()) return bad_option(complaint);
        break;
      }
      case kReferenceWavelengthsOption:
      case kTargetWavelengthsOption: {
        WavelengthChoice& choice = result == kReferenceWavelengthsOption ? parsed.options.reference_wavelengths
                                                                         : parsed.options.target_wavelengths;
        const std::string complaint = wavelength_complaint(result, optarg, choice);
        if (!complaint.empty()) return bad_option(complaint);
        break;
      }
      case kFloatSamplesOption:
        // The words must match exactly, so "Scale" is refused. Without this option the choice
        // stays at its default, which is neither of the two: rasters are then scaled and MAT files
        // truncated.
        if (std::strcmp(optarg, "scale") == 0) {
          parsed.options.float_samples = FloatSamplesChoice::kScale;
        } else if (std::strcmp(optarg, "truncate") == 0) {
          parsed.options.float_samples = FloatSamplesChoice::kTruncate;
        } else {
          return bad_option(std::string("--float-samples needs scale or truncate, not '") + optarg + "'");
        }
        break;
      case kApplyOption:
        if (*optarg == '\0') return bad_option("--apply needs the path of a record, not an empty one");
        parsed.options.apply_record = optarg;
        break;
      case kGeoOption:
        parsed.options.geo = true;
        break;
      // Returns at once, so nothing after --help is checked and no paths are needed. A wrong
      // option before it still wins: --foo --help gives the complaint.
      case kHelpOption:
        parsed.request = CommandLineRequest::kHelp;
        return parsed;
      default:
        // After an unknown long option optind has already moved past it, so the argument before
        // optind is the one to quote.
        return bad_option(getopt_complaint(result, argv[optind - 1]));
    }
  }
  // Waits for the end of the loop because the two options may come in either order.
  const std::string conflict = band_choice_conflict(parsed.options);
  if (!conflict.empty()) return bad_option(conflict);
  // The program swaps in the warped target before it looks at the record, so with both options the
  // recorded transform would be applied to a target that had already been warped.
  if (parsed.options.geo && !parsed.options.apply_record.empty()) {
    return bad_option("--geo and --apply do not go together: --apply takes the transform as its record gives it");
  }
  // Tested last, so a wrong or conflicting option is told before missing paths. Arguments after
  // the second path are not looked at: an option placed there has no effect.
  if (argc - optind < 2) {
    parsed.request = CommandLineRequest::kTooFewArguments;
    return parsed;
  }
  parsed.options.reference_path = argv[optind];
  parsed.options.target_path = argv[optind + 1];
  // Nothing here assigns kRun, so a good command line counts on that being the initial request of
  // ParsedCommandLine.
  return parsed;
}

// A choice on one side is enough, and --cross-sensor counts without any list. Only what was asked
// for is tested: a list that names every band still counts as a selection.
bool selects_bands(const RunOptions& options) {
  return options.cross_sensor || !options.reference_bands.empty() || !options.target_bands.empty() ||
         options.reference_wavelengths.given() || options.target_wavelengths.given();
}

}  // namespace velkaro
