// Where a run keeps its hand-off files and its lock.
//
// The reductions hand the reduced cubes to the registration through
// "pca-1.raw" and "pca-2.raw", the component previews are "pca_banda%03d.pgm",
// and "velkaro.lock" lets one run at a time use them. They live in /tmp
// unless --workdir names another directory; runs with different work
// directories run side by side, runs that share one take turns.
#pragma once

#include <string>

namespace velkaro {

// The directory of the hand-off files when none is named.
constexpr const char* kDefaultWorkDirectory = "/tmp";

// Makes `directory` the run's work directory (trailing slashes dropped), after
// checking that it exists and is a directory: otherwise one message on
// standard error and status 1. Called before any work.
void use_work_directory(const std::string& directory);

// The run's work directory: /tmp until use_work_directory names another.
const std::string& work_directory();

// `name` inside the work directory ("/tmp/pca-1.raw" by default).
std::string work_path(const char* name);

}  // namespace velkaro
