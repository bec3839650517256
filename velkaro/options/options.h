// velkaro's command line, turned into a plain struct that the stages read.
#pragma once

#include <string>
#include <vector>

#include "band_list.h"
#include "wavelength_ranges.h"

namespace velkaro {

// The candidates the search verifies when the command line names no count.
constexpr int kDefaultCandidates = 50;
// The least bounded search side that --search-side takes.
constexpr int kLeastSearchSide = 64;

// --float-samples: how floating-point samples become integers
// (float_samples.h); by default rasters are scaled and MAT files truncated.
enum class FloatSamplesChoice { kDefault, kScale, kTruncate };

struct RunOptions {
  std::string reference_path;
  std::string target_path;
  // The strongest entries of the sum surface that the search verifies.
  int candidates = kDefaultCandidates;
  // A count the user asked for is refused on a surface with fewer entries;
  // the default is cut to the entries that exist.
  bool candidates_given = false;
  bool refine = false;
  // --geo: the target warped onto the reference's grid by their maps first.
  bool geo = false;
  // --search-side: the longer side that the search's working images are
  // decimated to fit (a power of two); 0 for the full working side.
  int search_side = 0;
  // --output: the registered cube's file; its extension picks the format.
  std::string output_path = "./registered.mat";
  // --quicklook: a PNG checkerboard of the reference's and the registered
  // band 0; "" for none.
  std::string quicklook_path;
  // --workdir: the directory of the hand-off files and the lock; empty: /tmp.
  std::string workdir;
  // --json: the path of the run's JSON record; empty: no record.
  std::string json_path;
  // --cross-sensor: the cubes may have different band counts; each reduced
  // cube keeps min(8, reference bands, target bands) components.
  bool cross_sensor = false;
  // --ref-bands, --tgt-bands: the bands that enter each reduction; empty
  // for every band.
  std::vector<BandRun> reference_bands;
  std::vector<BandRun> target_bands;
  // --ref-wavelengths, --tgt-wavelengths: the bands whose centre wavelength
  // lies in the ranges enter the reduction; a side takes a band list or
  // ranges, never both.
  WavelengthChoice reference_wavelengths;
  WavelengthChoice target_wavelengths;
  // --parallel-reduction: accepted and recorded; the reduction's sums run
  // in fixed chunks on all threads whether it is given or not.
  bool parallel_reduction = false;
  FloatSamplesChoice float_samples = FloatSamplesChoice::kDefault;
  // --apply: the record whose transform is applied without a search; empty
  // when not given.
  std::string apply_record;
};

// Whether the run reduces other bands than the whole cubes, or keeps fewer
// components than their bands (--cross-sensor, --ref-bands, --tgt-bands,
// --ref-wavelengths, --tgt-wavelengths).
bool selects_bands(const RunOptions& options);

// What a command line asks for.
enum class CommandLineRequest {
  kRun,              // the options and both paths are filled in
  kHelp,             // --help: the help text, status 0
  kTooFewArguments,  // fewer than two paths: the historic usage text on standard output
  kBadOption,        // an unknown option or a bad value: `message`, then the help text, on standard error
};

struct ParsedCommandLine {
  CommandLineRequest request = CommandLineRequest::kRun;
  RunOptions options;
  std::string message;  // one line, without its newline; only for kBadOption
};

// Reads options up to the first argument that is not one, or up to "--";
// the two arguments after them are the reference and target paths, and any
// further ones are ignored. Uses getopt_long, whose state it resets.
ParsedCommandLine parse_command_line(int argc, char* const* argv);

// The text printed when fewer than two paths are given, unchanged since the
// program had no options.
extern const char* const kTooFewArgumentsText;
// The help text: the command line, then one line per option.
extern const char* const kHelpText;

}  // namespace velkaro
