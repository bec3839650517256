#include "raster_guess.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "file_names.h"
#include "probe.h"

namespace formats {

namespace {

bool has_extension(const std::string& path, const char* extension) {
  return strcasecmp(extension_of(path).c_str(), extension) == 0;
}

bool regular_file(const std::string& path) {
  int64_t size = 0;
  return mat_internal::regular_file_size(path.c_str(), size);
}

// ENVI headers begin with the word ENVI.
bool is_envi_header(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  char start[4] = {};
  const size_t got = std::fread(start, 1, sizeof start, file);
  std::fclose(file);
  return got == sizeof start && std::memcmp(start, "ENVI", sizeof start) == 0;
}

// An ENVI header beside the data file `path`: the name with .hdr in place of
// its extension, or with .hdr appended, as GDAL looks for them.
bool has_envi_header_beside(const std::string& path) {
  for (const std::string& header : {without_extension(path) + ".hdr", without_extension(path) + ".HDR",
                                     path + ".hdr", path + ".HDR"}) {
    if (regular_file(header) && is_envi_header(header)) return true;
  }
  return false;
}

// The data file of an ENVI header: the header's name without an extension,
// or with one of those ENVI data files commonly carry; "" when none exists.
std::string envi_data_file_of(const std::string& header) {
  const std::string stem = without_extension(header);
  for (const char* extension : {"", ".img", ".dat", ".raw", ".bsq", ".bil", ".bip", ".bin", ".IMG", ".DAT", ".RAW"}) {
    const std::string candidate = stem + extension;
    if (regular_file(candidate)) return candidate;
  }
  return "";
}

bool is_envi_header_path(const std::string& path) { return has_extension(path, ".hdr") && is_envi_header(path); }

// GDAL names some rasters by more than a file's name, such as a subdataset's
// NETCDF:"file.nc":variable; such a name is no file at all.
bool may_be_gdal_name(const char* path) {
  struct stat status;
  return std::strchr(path, ':') != nullptr && stat(path, &status) != 0;
}

}  // namespace

// An empty file is no MAT file, but may be the data file of a raster whose
// header announces it (which the raster reader then refuses as short).
bool is_empty_file(const char* path) {
  struct stat status;
  return stat(path, &status) == 0 && S_ISREG(status.st_mode) && status.st_size == 0;
}

RasterGuess guess_raster(const char* path) {
  int64_t size = 0;
  if (!mat_internal::regular_file_size(path, size)) {
    return may_be_gdal_name(path) || is_empty_file(path) ? RasterGuess::kAskGdal : RasterGuess::kNotRaster;
  }
  if (mat_internal::header_version(path) != 0 || has_extension(path, ".mat")) return RasterGuess::kNotRaster;
  if (is_envi_header_path(path) || has_envi_header_beside(path)) return RasterGuess::kRaster;
  return RasterGuess::kAskGdal;
}

std::string raster_data_path(const char* path) {
  if (!is_envi_header_path(path)) return path;
  return envi_data_file_of(path);
}

}  // namespace formats
