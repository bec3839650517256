#include "raster_import.h"

#include <gdal.h>
#include <gdal_priv.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <utility>

#include "failure.h"
#include "fractional_warning.h"
#include "gdal_session.h"
#include "memory_budget.h"
#include "probe.h"
#include "raster_guess.h"
#include "samples.h"

namespace formats {

namespace {

GDALDatasetH open_raster(const std::string& data_path) {
  return GDALOpenEx(data_path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
}

// The dataset being read, closed before a refusal ends the process, so that
// GDAL's own memory is released on every path.
GDALDatasetH dataset_being_read = nullptr;

// The refusal ends the process at once (and, under the fuzz harness, jumps
// out of the reader): it takes plain text, so that no string of the reader's
// is left unfreed, and what lives across a refusal is held in statics.
[[noreturn]] __attribute__((format(printf, 2, 3))) void refuse_raster(const char* path, const char* format, ...) {
  static char problem[1024];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(problem, sizeof problem, format, arguments);
  va_end(arguments);
  if (dataset_being_read != nullptr) GDALClose(dataset_being_read);
  dataset_being_read = nullptr;
  fail_stdout(kStatusFailure, "Error reading raster file %s: %s\n", path, problem);
}

// GDAL's own words for the last failure, or `fallback` when it gave none.
const char* gdal_problem(const char* fallback) {
  const std::string& reported = last_gdal_failure();
  return reported.empty() ? fallback : reported.c_str();
}

struct Dataset {
  GDALDatasetH handle = nullptr;
  ~Dataset() {
    if (handle != nullptr) GDALClose(handle);
    if (dataset_being_read == handle) dataset_being_read = nullptr;
  }
};

// The last byte a raw layout reads, plus one: the image offset and, on each
// axis, the step times the steps taken forward; -1 when that overflows.
int64_t raw_layout_end(const GDALDataset::RawBinaryLayout& layout, int64_t rows, int64_t cols, int64_t bands) {
  int64_t end = static_cast<int64_t>(layout.nImageOffset) + GDALGetDataTypeSizeBytes(layout.eDataType);
  const int64_t axes[3][2] = {{cols - 1, layout.nPixelOffset}, {rows - 1, layout.nLineOffset},
                              {bands - 1, layout.nBandOffset}};
  for (const auto& axis : axes) {
    int64_t reach = 0;
    if (__builtin_mul_overflow(axis[0], axis[1], &reach) || __builtin_add_overflow(end, reach > 0 ? reach : 0, &end)) {
      return -1;
    }
  }
  return end;
}

// GDAL reads the missing part of a raw data file (ENVI and the like) as
// zeros; a file shorter than its header announces is refused instead.
void refuse_short_raw_file(const char* path, GDALDatasetH handle, int64_t rows, int64_t cols, int64_t bands) {
  static GDALDataset::RawBinaryLayout layout;
  layout = GDALDataset::RawBinaryLayout();
  if (!GDALDataset::FromHandle(handle)->GetRawBinaryLayout(layout)) return;
  VSIStatBufL stat;
  if (VSIStatL(layout.osRawFilename.c_str(), &stat) != 0) {
    refuse_raster(path, "its data file %s is missing", layout.osRawFilename.c_str());
  }
  const int64_t needed = raw_layout_end(layout, rows, cols, bands);
  if (needed < 0 || static_cast<int64_t>(stat.st_size) < needed) {
    if (needed < 0) {
      refuse_raster(path, "its data file %s holds %lld bytes, fewer than its header announces",
                    layout.osRawFilename.c_str(), static_cast<long long>(stat.st_size));
    }
    refuse_raster(path, "its data file %s holds %lld bytes, shorter than the %lld bytes its header announces",
                  layout.osRawFilename.c_str(), static_cast<long long>(stat.st_size), static_cast<long long>(needed));
  }
}

// GDAL's ENVI driver reads an interleave it does not know as band-sequential;
// such a header is refused instead.
void refuse_unknown_interleave(const char* path, GDALDatasetH handle) {
  GDALDriverH driver = GDALGetDatasetDriver(handle);
  if (driver == nullptr || std::strcmp(GDALGetDriverShortName(driver), "ENVI") != 0) return;
  const char* interleave = GDALGetMetadataItem(handle, "interleave", "ENVI");
  if (interleave == nullptr) return;
  char value[64] = {};
  std::sscanf(interleave, " %63s", value);
  for (const char* known : {"bsq", "bil", "bip"}) {
    if (strcasecmp(value, known) == 0) return;
  }
  refuse_raster(path, "its header gives the interleave '%s', which is none of bsq, bil and bip", value);
}

void refuse_complex_bands(const char* path, GDALDatasetH handle, int bands) {
  for (int b = 1; b <= bands; ++b) {
    if (GDALDataTypeIsComplex(GDALGetRasterDataType(GDALGetRasterBand(handle, b)))) {
      refuse_raster(path, "band %d holds complex numbers (only real bands are read, as in MAT files)", b);
    }
  }
}

// The band's validity mask, 0 where it flags no data; empty when every
// sample is valid. An alpha band is a band of the cube, not a mask.
const std::vector<uint8_t>& band_validity(const char* path, GDALRasterBandH band, int rows, int cols) {
  static std::vector<uint8_t> valid;
  valid.clear();
  const int flags = GDALGetMaskFlags(band);
  if ((flags & GMF_ALL_VALID) != 0 || (flags & GMF_ALPHA) != 0) return valid;
  valid.resize(static_cast<size_t>(rows) * static_cast<size_t>(cols));
  forget_gdal_failures();
  if (GDALRasterIO(GDALGetMaskBand(band), GF_Read, 0, 0, cols, rows, valid.data(), cols, rows, GDT_Byte, 0, 0) !=
      CE_None) {
    refuse_raster(path, "%s", gdal_problem("its no-data mask cannot be read"));
  }
  return valid;
}

// Band `b` (from 0) into the cube, valid samples converted by the MAT rule,
// no data as 0 and marked in `no_data`.
void read_band(const char* path, GDALDatasetH handle, int b, RasterCube& cube, double* values,
               mat_internal::Truncation& truncation) {
  GDALRasterBandH band = GDALGetRasterBand(handle, b + 1);
  forget_gdal_failures();
  if (GDALRasterIO(band, GF_Read, 0, 0, cube.cols, cube.rows, values, cube.cols, cube.rows, GDT_Float64, 0, 0) !=
      CE_None) {
    refuse_raster(path, "band %d cannot be read: %s", b + 1, gdal_problem("a read failed"));
  }
  const std::vector<uint8_t>& valid = band_validity(path, band, cube.rows, cube.cols);
  const int64_t pixels = static_cast<int64_t>(cube.rows) * cube.cols;
  if (!valid.empty() && cube.no_data.empty()) cube.no_data.assign(static_cast<size_t>(pixels), 0);
  int32_t* samples = cube.samples + b * pixels;
  for (int64_t i = 0; i < pixels; ++i) {
    if (!valid.empty() && valid[i] == 0) {
      samples[i] = 0;
      cube.no_data[i] = 1;
    } else {
      samples[i] = mat_internal::truncated_sample(values[i], truncation);
    }
  }
}

// The cube with its samples allocated, once its size is known to fit: the
// cube, and one band of doubles and of mask bytes while it is read.
RasterCube allocate_cube(const char* path, int rows, int cols, int bands) {
  RasterCube cube;
  cube.rows = rows;
  cube.cols = cols;
  cube.bands = bands;
  const int64_t pixels = static_cast<int64_t>(rows) * cols;
  int64_t count = 0;
  int64_t bytes = 0;
  int64_t band_bytes = 0;
  if (__builtin_mul_overflow(pixels, static_cast<int64_t>(bands), &count) ||
      __builtin_mul_overflow(count, static_cast<int64_t>(sizeof(int32_t)), &bytes) ||
      __builtin_mul_overflow(pixels, static_cast<int64_t>(sizeof(double) + 2), &band_bytes) ||
      __builtin_add_overflow(bytes, band_bytes, &bytes) ||
      bytes > memory_budget()) {
    refuse_raster(path, "its cube does not fit in memory");
  }
  cube.samples = zalloc_array<int32_t>(count);
  if (cube.samples == nullptr) refuse_raster(path, "its cube does not fit in memory");
  return cube;
}

}  // namespace

bool is_raster_file(const char* path) { return is_raster_by_guess(path, gdal_takes_for_raster); }

bool gdal_takes_for_raster(const char* path) {
  start_gdal();
  QuietGdal quiet;
  Dataset dataset;
  dataset.handle = open_raster(path);
  if (dataset.handle != nullptr) return GDALGetRasterCount(dataset.handle) > 0;
  // A file that a driver recognises and cannot open is a damaged raster.
  return GDALIdentifyDriverEx(path, GDAL_OF_RASTER, nullptr, nullptr) != nullptr;
}

RasterCube import_raster_file(const char* path) {
  start_gdal();
  static std::string data_path;
  data_path = raster_data_path(path);
  if (data_path.empty()) refuse_raster(path, "the data file of this ENVI header is missing");
  Dataset dataset;
  forget_gdal_failures();
  dataset.handle = open_raster(data_path);
  if (dataset.handle == nullptr) refuse_raster(path, "%s", gdal_problem("GDAL cannot open it"));
  dataset_being_read = dataset.handle;
  const int rows = GDALGetRasterYSize(dataset.handle);
  const int cols = GDALGetRasterXSize(dataset.handle);
  const int bands = GDALGetRasterCount(dataset.handle);
  if (bands < 1 || rows < 1 || cols < 1) refuse_raster(path, "it holds no bands");
  refuse_unknown_interleave(path, dataset.handle);
  refuse_complex_bands(path, dataset.handle, bands);
  refuse_short_raw_file(path, dataset.handle, rows, cols, bands);

  // Static while it is read: its mask outlives a refusal (see refuse_raster).
  static RasterCube cube;
  cube = allocate_cube(path, rows, cols, bands);
  cube.data_type = GDALGetDataTypeName(GDALGetRasterDataType(GDALGetRasterBand(dataset.handle, 1)));
  double* values = zalloc_array<double>(static_cast<int64_t>(rows) * cols);
  if (values == nullptr) refuse_raster(path, "its cube does not fit in memory");
  mat_internal::Truncation truncation;
  for (int b = 0; b < bands; ++b) read_band(path, dataset.handle, b, cube, values, truncation);
  std::free(values);
  mat_internal::warn_if_all_truncated_to_zero(path, truncation);
  RasterCube read = std::move(cube);
  cube = RasterCube();
  return read;
}

}  // namespace formats
