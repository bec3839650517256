// GDAL, started once per process, with its messages kept off standard output.
//
// GDAL reports through an error handler. Its warnings go to standard error as
// they come, except while a file is read: a damaged file can give hundreds,
// so they are folded into one line (the first, and how many followed) that
// the reader tells once it is done or just before it refuses the file. Its
// failures are remembered instead, so that the reader or the writer that
// meets one tells the user in its own one line, which quotes the last
// failure GDAL gave. A fatal report would end the process inside GDAL; no
// call made here raises one.
#pragma once

#include <string>

namespace formats {

// Registers GDAL's drivers and installs the handler; later calls do nothing.
void start_gdal();

// Forgets the failures seen so far, before a call whose failures are to be told apart.
void forget_gdal_failures();
// GDAL's last failure message since they were last forgotten, or "" when none.
const std::string& last_gdal_failure();

// GDAL's `message` about the file `path` without the path: GDAL starts many
// messages with the name of the file they concern ("PATH: ...", "PATH, band
// 1: ..."), which the line that quotes them names already.
std::string without_path(const std::string& message, const std::string& path);

// From here on GDAL's warnings are counted as warnings about `path` (a file
// being read), until tell_folded_gdal_warnings.
void fold_gdal_warnings_about(const std::string& path);
// Ends the folding: the warnings counted, if any, as one line on standard
// error, "GDAL warning about PATH: FIRST (and N more)", or without "about
// PATH" when `before_refusal` (the refusal that follows names the file). A
// file whose warnings were told once is not told about again: the programs
// read each input more than once.
void tell_folded_gdal_warnings(bool before_refusal);

// While one of these lives, GDAL's warnings are dropped as well: for probes
// whose failures only mean "not this format".
class QuietGdal {
 public:
  QuietGdal();
  ~QuietGdal();
  QuietGdal(const QuietGdal&) = delete;
  QuietGdal& operator=(const QuietGdal&) = delete;
};

}  // namespace formats
