#include "gdal_session.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal.h>

#include <cstdio>
#include <set>

namespace formats {

namespace {

std::string last_failure;
int quiet_depth = 0;

// The warnings about the file being read: the first one and how many in all.
struct FoldedWarnings {
  bool folding = false;
  std::string path;
  std::string first;
  long long count = 0;
};
FoldedWarnings folded;

// GDAL ends some messages with a line break, and a few span lines: a message
// is told on one line.
std::string on_one_line(const char* message) {
  std::string line = message != nullptr ? message : "";
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  const size_t last = line.find_last_not_of(' ');
  line.erase(last == std::string::npos ? 0 : last + 1);
  return line;
}

void count_warning(const char* message) {
  if (folded.count++ == 0) folded.first = without_path(on_one_line(message), folded.path);
}

void handle_gdal_report(CPLErr level, CPLErrorNum /*number*/, const char* message) {
  if (level == CE_Failure || level == CE_Fatal) {
    last_failure = on_one_line(message);
    return;
  }
  if (level != CE_Warning || quiet_depth > 0) return;
  if (folded.folding) {
    count_warning(message);
    return;
  }
  std::fflush(stdout);
  std::fprintf(stderr, "GDAL warning: %s\n", on_one_line(message).c_str());
}

std::string folded_line(bool before_refusal) {
  std::string line = before_refusal ? "GDAL warning: " : "GDAL warning about " + folded.path + ": ";
  line += folded.first;
  if (folded.count > 1) line += " (and " + std::to_string(folded.count - 1) + " more)";
  return line;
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

std::string without_path(const std::string& message, const std::string& path) {
  if (path.empty()) return message;
  std::string words = message;
  for (const char* follower : {": ", ", "}) {
    const std::string named = path + follower;
    for (size_t at = words.find(named); at != std::string::npos; at = words.find(named, at)) {
      words.erase(at, named.size());
    }
  }
  return words;
}

void fold_gdal_warnings_about(const std::string& path) {
  folded = FoldedWarnings();
  folded.folding = true;
  folded.path = path;
}

void tell_folded_gdal_warnings(bool before_refusal) {
  static std::set<std::string> told;
  const bool first_time = folded.count > 0 && told.insert(folded.path).second;
  if (first_time) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", folded_line(before_refusal).c_str());
  }
  folded = FoldedWarnings();
}

QuietGdal::QuietGdal() { ++quiet_depth; }
QuietGdal::~QuietGdal() { --quiet_depth; }

}  // namespace formats
