// velkaro: registers a target hyperspectral cube onto a reference cube.
#include <cblas.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "apply.h"
#include "band_sets.h"
#include "cube.h"
#include "early_read.h"
#include "failure.h"
#include "float_samples.h"
#include "geo_inputs.h"
#include "options.h"
#include "pca.h"
#include "process_limits.h"
#include "registered_output.h"
#include "run_lock.h"
#include "run_record.h"
#include "search.h"
#include "stage_clock.h"
#include "work_directory.h"

namespace {

// The run's options, or the end of the process with what the command line
// asks for: the help, or a wrong command line told as such.
velkaro::RunOptions options_or_exit(int argc, char** argv) {
  const velkaro::ParsedCommandLine parsed = velkaro::parse_command_line(argc, argv);
  switch (parsed.request) {
    case velkaro::CommandLineRequest::kRun:
      break;
    case velkaro::CommandLineRequest::kHelp:
      std::fputs(velkaro::kHelpText, stdout);
      std::exit(0);
    case velkaro::CommandLineRequest::kTooFewArguments:
      std::fputs(velkaro::kTooFewArgumentsText, stdout);
      std::exit(kStatusFailure);
    case velkaro::CommandLineRequest::kBadOption:
      std::fprintf(stderr, "%s\n%s", parsed.message.c_str(), velkaro::kHelpText);
      std::exit(kStatusFailure);
  }
  return parsed.options;
}

// Floating-point rasters are scaled unless the command line says otherwise;
// MAT files keep their historic truncation.
void set_float_sample_rules(velkaro::FloatSamplesChoice choice) {
  using float_samples::Rule;
  switch (choice) {
    case velkaro::FloatSamplesChoice::kDefault:
      float_samples::set_rules(Rule::kScale, Rule::kTruncate);
      break;
    case velkaro::FloatSamplesChoice::kScale:
      float_samples::set_rules(Rule::kScale, Rule::kScale);
      break;
    case velkaro::FloatSamplesChoice::kTruncate:
      float_samples::set_rules(Rule::kTruncate, Rule::kTruncate);
      break;
  }
}

int run_registration(const velkaro::RunOptions& options, const std::string& reference_raw,
                     const std::string& target_raw);

int run_program(int argc, char** argv);

}  // namespace

// A failure of the run unwinds to here as a velkaro::Error and is told as
// the failure helpers tell it without a catcher.
int main(int argc, char** argv) { return run_telling_failures(run_program, argc, argv); }

namespace {

int run_program(int argc, char** argv) {
  const velkaro::RunOptions options = options_or_exit(argc, argv);
  set_float_sample_rules(options.float_samples);
  velkaro::start_run_record(options);
  if (!options.workdir.empty()) velkaro::use_work_directory(options.workdir);
  const std::string target_raw = velkaro::work_path("pca-2.raw");
  const std::string reference_raw = velkaro::work_path("pca-1.raw");
  velkaro::RegisteredOutput output;
  output.path = options.output_path;
  output.quicklook_path = options.quicklook_path;
  output.reference_path = options.reference_path;
  output.target_path = options.target_path;
  velkaro::plan_registered_output(output);
  velkaro::hold_run_lock();
  // OpenBLAS splits its work by its thread count, which changes the rounding
  // of the reduction; one thread keeps results the same on every machine.
  // The serial library that the build links has one thread already; the call
  // keeps a threaded one, put in its place, in step.
  openblas_set_num_threads(1);
  velkaro::adapt_to_process_limits();
  H = 0;
  V = 0;
  B = 0;
  if (options.geo) {
    // The same run on the reference's window and the target warped onto it.
    const velkaro::GeoInputs geo = velkaro::prepare_geo_inputs(options);
    velkaro::RunOptions on_window = options;
    on_window.geo = false;
    on_window.reference_path = geo.reference_window;
    on_window.target_path = geo.warped_target;
    const int status = run_registration(on_window, reference_raw, target_raw);
    velkaro::remove_geo_inputs(geo);
    return status;
  }
  return run_registration(options, reference_raw, target_raw);
}

int run_registration(const velkaro::RunOptions& options, const std::string& reference_raw,
                     const std::string& target_raw) {
  const char* reference_path = options.reference_path.c_str();
  const char* target_path = options.target_path.c_str();
  if (!options.apply_record.empty()) {
    velkaro::apply_recorded_transform(options);
    velkaro::finish_run_record();
    return 0;
  }
  if (velkaro::selects_bands(options)) {
    velkaro::register_band_sets(options, reference_raw.c_str(), target_raw.c_str());
    velkaro::finish_run_record();
    return 0;
  }
  // The reference is reduced last, so that its dimensions are in force when
  // the registration reads both reduced cubes back; the registration checks
  // that they are. The cubes the reductions read go on to the assembly. Both
  // inputs one file: its cube, read for the target, is reduced again as the
  // reference's, and the assembly reads the file again for the target.
  // The reductions hand their raw files and previews to a background writer
  // and give the reduced cubes to the search in hand; the reference's cube is
  // read while the target is reduced, where it can be.
  const bool one_file = std::strcmp(reference_path, target_path) == 0;
  if (!one_file) velkaro::start_early_read(reference_path);
  velkaro::begin_stage("reduce_target");
  velkaro::Reduction target = velkaro::reduce_for_registration(target_path, target_raw.c_str());
  velkaro::record_input(velkaro::InputRole::kTarget, target_path);
  velkaro::begin_stage("reduce_reference");
  velkaro::ImportedCube reference_cube = one_file ? std::move(target.cube) : velkaro::take_early_read();
  // Only --refine compares the whole reference; the rest of the run needs its band 0.
  const velkaro::CubeKept reference_kept = options.refine ? velkaro::CubeKept::kWhole : velkaro::CubeKept::kFirstBand;
  velkaro::Reduction reference = velkaro::reduce_for_registration(reference_path, reference_raw.c_str(),
                                                                  std::move(reference_cube), reference_kept);
  velkaro::record_input(velkaro::InputRole::kReference, reference_path);
  velkaro::begin_stage("search");
  velkaro::registration(reference_raw.c_str(), target_raw.c_str(), reference_path, target_path,
                        std::move(reference), std::move(target), options);
  velkaro::finish_run_record();
  return 0;
}

}  // namespace
