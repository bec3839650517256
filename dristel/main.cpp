// dristel: makes a test target by scaling and turning a hyperspectral cube.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "failure.h"
#include "float_samples.h"
#include "generator.h"
#include "output_format.h"

namespace {

const char* const kHelpText =
    "Use: ./dristel [--output PATH] <image> <scale> <angle>\n"
    "Makes a test target: the image cube enlarged by scale about its centre and turned\n"
    "counter-clockwise by angle whole degrees, written to ./dristel_out.mat.\n"
    "The image may be a MAT file or a raster that GDAL reads (ENVI, GeoTIFF, ...).\n"
    "\n"
    "Options (first on the command line):\n"
    "  --output PATH   write the target to PATH instead: .mat (MAT), .tif or .tiff (GeoTIFF),\n"
    "                  .img or .hdr (ENVI)\n"
    "  --help          print this text and exit\n";

}  // namespace

namespace {

int run_program(int argc, char** argv);

}  // namespace

// A failure unwinds to here as a velkaro::Error and is told as the failure
// helpers tell it without a catcher.
int main(int argc, char** argv) { return run_telling_failures(run_program, argc, argv); }

namespace {

int run_program(int argc, char** argv) {
  // The generator warps integer samples and writes them as they are: every
  // floating-point input, raster or MAT, is truncated as it always was.
  float_samples::set_rules(float_samples::Rule::kTruncate, float_samples::Rule::kTruncate);
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kHelpText, stdout);
    return 0;
  }
  // "--output PATH" before the three arguments names the generated file;
  // without it the command line is read as it always was.
  const char* output_path = "./dristel_out.mat";
  if (argc >= 3 && std::strcmp(argv[1], "--output") == 0) {
    output_path = argv[2];
    if (formats::output_format_of(output_path) == formats::CubeFormat::kUnknown) {
      std::fprintf(stderr, "dristel: --output '%s': %s\n", output_path, formats::unknown_output_format_message());
      return kStatusFailure;
    }
    argc -= 2;
    argv += 2;
  }
  if (argc < 4) {
    std::printf("Something is wrong.\nUse: ./dristel <image.mat> <scale> <angle>\n");
    return kStatusFailure;
  }
  dristel::run_generator(argv[1], argv[2], argv[3], output_path);
  return 0;
}

}  // namespace
