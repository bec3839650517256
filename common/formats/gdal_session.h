// GDAL, started once per process, with its messages kept off standard output.
//
// GDAL reports through an error handler. Its warnings go to standard error as
// they come; its failures are remembered instead, so that the reader or the
// writer that meets one tells the user in its own one line, which quotes the
// last failure GDAL gave. A fatal report would end the process inside GDAL;
// no call made here raises one.
#pragma once

#include <string>

namespace formats {

// Registers GDAL's drivers and installs the handler; later calls do nothing.
void start_gdal();

// Forgets the failures seen so far, before a call whose failures are to be told apart.
void forget_gdal_failures();
// GDAL's last failure message since they were last forgotten, or "" when none.
const std::string& last_gdal_failure();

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
