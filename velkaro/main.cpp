// velkaro: registers a target hyperspectral cube onto a reference cube.
#include <cblas.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "apply.h"
#include "cube.h"
#include "driver.h"
#include "failure.h"
#include "float_samples.h"
#include "geo_inputs.h"
#include "options.h"
#include "process_limits.h"
#include "registered_output.h"
#include "run_lock.h"
#include "run_record.h"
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
  if (!options.apply_record.empty()) {
    velkaro::apply_recorded_transform(options);
    velkaro::finish_run_record();
    return 0;
  }
  velkaro::drive_registration(velkaro::run_plan(options), reference_raw.c_str(), target_raw.c_str());
  velkaro::finish_run_record();
  return 0;
}

}  // namespace
