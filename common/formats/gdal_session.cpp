#include "gdal_session.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal.h>

#include <cstdio>

namespace formats {

namespace {

std::string last_failure;
int quiet_depth = 0;

void handle_gdal_report(CPLErr level, CPLErrorNum /*number*/, const char* message) {
  if (level == CE_Failure || level == CE_Fatal) {
    last_failure = message != nullptr ? message : "";
    return;
  }
  if (level != CE_Warning || quiet_depth > 0) return;
  std::fflush(stdout);
  std::fprintf(stderr, "GDAL warning: %s\n", message != nullptr ? message : "");
}

}  // namespace

void start_gdal() {
  static bool started = false;
  if (started) return;
  started = true;
  CPLSetErrorHandler(handle_gdal_report);
  // No .aux.xml beside the files read or written: what an output carries
  // is in the file itself.
  CPLSetConfigOption("GDAL_PAM_ENABLED", "NO");
  GDALAllRegister();
}

void forget_gdal_failures() { last_failure.clear(); }

const std::string& last_gdal_failure() { return last_failure; }

QuietGdal::QuietGdal() { ++quiet_depth; }
QuietGdal::~QuietGdal() { --quiet_depth; }

}  // namespace formats
