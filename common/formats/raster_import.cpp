#include "raster_import.h"

#include <gdal.h>
#include <gdal_priv.h>
#include <rawdataset.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <utility>

#include "failure.h"
#include "file_names.h"
#include "float_samples.h"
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
// The dataset a refusal closed: its handle, which unwinds with the refusal
// when failures throw, is not closed again.
GDALDatasetH dataset_closed_by_refusal = nullptr;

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
  dataset_closed_by_refusal = dataset_being_read;
  dataset_being_read = nullptr;
  tell_folded_gdal_warnings(true);
  fail_stdout(kStatusFailure, "Error reading raster file %s: %s\n", path, problem);
}

// GDAL's own words for the last failure about `path`, or `fallback` when it gave none.
const char* gdal_problem(const char* path, const char* fallback) {
  static std::string words;
  words = without_path(last_gdal_failure(), path);
  return words.empty() ? fallback : words.c_str();
}

// "band 2: ..." less its band, which the line quoting it names already.
const char* without_band(const char* problem, int band) {
  const std::string named = "band " + std::to_string(band) + ": ";
  return std::strncmp(problem, named.c_str(), named.size()) == 0 ? problem + named.size() : problem;
}

struct Dataset {
  GDALDatasetH handle = nullptr;
  ~Dataset() {
    if (handle != nullptr && handle == dataset_closed_by_refusal) {
      dataset_closed_by_refusal = nullptr;
      return;
    }
    if (handle != nullptr) GDALClose(handle);
    if (dataset_being_read == handle) dataset_being_read = nullptr;
  }
};

// The last byte a raw layout reads, plus one: the image offset and, on each
// axis, the step times the steps taken forward; -1 when that overflows.
int64_t raw_layout_end(int64_t image_offset, int64_t sample_bytes, const int64_t (&axes)[3][2]) {
  int64_t end = image_offset + sample_bytes;
  for (const auto& axis : axes) {
    int64_t reach = 0;
    if (__builtin_mul_overflow(axis[0], axis[1], &reach) || __builtin_add_overflow(end, reach > 0 ? reach : 0, &end)) {
      return -1;
    }
  }
  return end;
}

int64_t raw_layout_end(const GDALDataset::RawBinaryLayout& layout, int64_t rows, int64_t cols, int64_t bands) {
  const int64_t axes[3][2] = {{cols - 1, layout.nPixelOffset}, {rows - 1, layout.nLineOffset},
                              {bands - 1, layout.nBandOffset}};
  return raw_layout_end(static_cast<int64_t>(layout.nImageOffset), GDALGetDataTypeSizeBytes(layout.eDataType), axes);
}

// The data file is named unless it is the file refused (or unknown).
[[noreturn]] void refuse_short_data_file(const char* path, const std::string& data_file, int64_t size,
                                         int64_t needed) {
  static std::string subject;
  subject = data_file.empty() || data_file == path ? "it" : "its data file " + data_file;
  if (needed < 0) {
    refuse_raster(path, "%s holds %lld bytes, fewer than its header announces", subject.c_str(),
                  static_cast<long long>(size));
  }
  refuse_raster(path, "%s holds %lld bytes, shorter than the %lld bytes its header announces", subject.c_str(),
                static_cast<long long>(size), static_cast<long long>(needed));
}

// The size of the file that a raw band reads, taken on GDAL's own handle
// (each read of the band seeks where it reads), or -1.
int64_t band_file_size(RawRasterBand& band) {
  VSILFILE* file = band.GetFPL();
  if (file == nullptr) return -1;
  const vsi_l_offset position = VSIFTellL(file);
  if (VSIFSeekL(file, 0, SEEK_END) != 0) return -1;
  const vsi_l_offset size = VSIFTellL(file);
  VSIFSeekL(file, position, SEEK_SET);
  return static_cast<int64_t>(size);
}

// GDAL's handle does not keep its file's name: the band's data file is told
// as the first of the dataset's files (the dataset's own name comes first)
// that has its size, or "" when none has.
const std::string& listed_file_of_size(GDALDatasetH handle, int64_t size) {
  static std::string name;
  name.clear();
  char** files = GDALGetFileList(handle);
  for (char** file = files; file != nullptr && *file != nullptr && name.empty(); ++file) {
    VSIStatBufL stat;
    if (VSIStatL(*file, &stat) == 0 && static_cast<int64_t>(stat.st_size) == size) name = *file;
  }
  CSLDestroy(files);
  return name;
}

// Where GDAL's raw layout names no data file (EHdr, PNM, ERS, MFF and other
// drivers of raw rasters), each raw band is measured against the file it
// reads. Bands of other kinds are read through their drivers' own checks.
void refuse_short_raw_bands(const char* path, GDALDatasetH handle, int64_t rows, int64_t cols, int bands) {
  for (int b = 1; b <= bands; ++b) {
    auto* band = dynamic_cast<RawRasterBand*>(GDALRasterBand::FromHandle(GDALGetRasterBand(handle, b)));
    if (band == nullptr) continue;
    const int64_t size = band_file_size(*band);
    if (size < 0) continue;
    const int64_t axes[3][2] = {{cols - 1, band->GetPixelOffset()}, {rows - 1, band->GetLineOffset()}, {0, 0}};
    const int64_t needed = raw_layout_end(static_cast<int64_t>(band->GetImgOffset()),
                                          GDALGetDataTypeSizeBytes(band->GetRasterDataType()), axes);
    if (needed < 0 || size < needed) refuse_short_data_file(path, listed_file_of_size(handle, size), size, needed);
  }
}

// GDAL reads the missing part of a raw data file (ENVI and the like) as
// zeros; a file shorter than its header announces is refused instead.
void refuse_short_raw_file(const char* path, GDALDatasetH handle, int64_t rows, int64_t cols, int64_t bands) {
  static GDALDataset::RawBinaryLayout layout;
  layout = GDALDataset::RawBinaryLayout();
  if (!GDALDataset::FromHandle(handle)->GetRawBinaryLayout(layout) || layout.osRawFilename.empty()) {
    refuse_short_raw_bands(path, handle, rows, cols, static_cast<int>(bands));
    return;
  }
  VSIStatBufL stat;
  if (VSIStatL(layout.osRawFilename.c_str(), &stat) != 0) {
    refuse_raster(path, "its data file %s is missing", layout.osRawFilename.c_str());
  }
  const int64_t needed = raw_layout_end(layout, rows, cols, bands);
  if (needed < 0 || static_cast<int64_t>(stat.st_size) < needed) {
    refuse_short_data_file(path, layout.osRawFilename, static_cast<int64_t>(stat.st_size), needed);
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
    refuse_raster(path, "%s", gdal_problem(path, "its no-data mask cannot be read"));
  }
  return valid;
}

// Band `b` (from 0) read as doubles into `values`; its validity mask, empty
// when every sample is valid.
const std::vector<uint8_t>& read_band_values(const char* path, GDALDatasetH handle, int b, const RasterCube& cube,
                                             double* values) {
  GDALRasterBandH band = GDALGetRasterBand(handle, b + 1);
  forget_gdal_failures();
  if (GDALRasterIO(band, GF_Read, 0, 0, cube.cols, cube.rows, values, cube.cols, cube.rows, GDT_Float64, 0, 0) !=
      CE_None) {
    refuse_raster(path, "band %d cannot be read: %s", b + 1, without_band(gdal_problem(path, "a read failed"), b + 1));
  }
  return band_validity(path, band, cube.rows, cube.cols);
}

void mark_no_data(RasterCube& cube, int64_t pixel) {
  if (cube.no_data.empty()) cube.no_data.assign(static_cast<size_t>(static_cast<int64_t>(cube.rows) * cube.cols), 0);
  cube.no_data[pixel] = 1;
}

// Band `b` (from 0) into `samples` (the cube's samples, of the type that
// holds them), valid samples converted by the MAT rule, no data as 0 and
// marked in `no_data`. A cube held in the raster's own type holds the
// converted values exactly: they are that type's integers.
template <typename Sample>
void read_band_into(const char* path, GDALDatasetH handle, int b, RasterCube& cube, Sample* cube_samples,
                    double* values, mat_internal::Truncation& truncation) {
  const std::vector<uint8_t>& valid = read_band_values(path, handle, b, cube, values);
  const int64_t pixels = static_cast<int64_t>(cube.rows) * cube.cols;
  if (!valid.empty() && cube.no_data.empty()) cube.no_data.assign(static_cast<size_t>(pixels), 0);
  Sample* samples = cube_samples + b * pixels;
  for (int64_t i = 0; i < pixels; ++i) {
    if (!valid.empty() && valid[i] == 0) {
      samples[i] = 0;
      cube.no_data[i] = 1;
    } else {
      samples[i] = static_cast<Sample>(mat_internal::truncated_sample(values[i], truncation));
    }
  }
}

void read_band(const char* path, GDALDatasetH handle, int b, RasterCube& cube, double* values,
               mat_internal::Truncation& truncation) {
  if (cube.own_type == CubeSampleType::kInt32) {
    read_band_into(path, handle, b, cube, cube.samples, values, truncation);
    return;
  }
  with_sample_type(cube.own_type, [&](auto sample) {
    using Sample = decltype(sample);
    read_band_into(path, handle, b, cube, static_cast<Sample*>(cube.own_samples), values, truncation);
  });
}

bool valid_and_finite(const std::vector<uint8_t>& valid, int64_t i, double value) {
  return (valid.empty() || valid[i] != 0) && std::isfinite(value);
}

// The first pass of the scale rule: every band read for the magnitudes that
// set the factor.
void survey_bands(const char* path, GDALDatasetH handle, const RasterCube& cube, double* values,
                  float_samples::MagnitudeSurvey& survey) {
  const int64_t pixels = static_cast<int64_t>(cube.rows) * cube.cols;
  for (int b = 0; b < cube.bands; ++b) {
    const std::vector<uint8_t>& valid = read_band_values(path, handle, b, cube, values);
    for (int64_t i = 0; i < pixels; ++i) {
      if (valid_and_finite(valid, i, values[i])) survey.add(values[i]);
    }
  }
  survey.finish();
}

// The second pass: band `b` scaled, its NaN, infinities, outliers and no data
// as 0 and marked in `no_data`.
void read_scaled_band(const char* path, GDALDatasetH handle, int b, RasterCube& cube, double* values,
                      const float_samples::MagnitudeSurvey& survey) {
  const std::vector<uint8_t>& valid = read_band_values(path, handle, b, cube, values);
  const int64_t pixels = static_cast<int64_t>(cube.rows) * cube.cols;
  int32_t* samples = cube.samples + b * pixels;
  for (int64_t i = 0; i < pixels; ++i) {
    const bool outlier = valid_and_finite(valid, i, values[i]) && survey.is_outlier(values[i]);
    if (outlier) ++cube.outliers;
    if (outlier || !valid_and_finite(valid, i, values[i])) {
      samples[i] = 0;
      mark_no_data(cube, i);
    } else {
      samples[i] = float_samples::scaled_sample(values[i], survey.factor());
    }
  }
}

bool has_floating_point_band(GDALDatasetH handle, int bands) {
  for (int b = 1; b <= bands; ++b) {
    const GDALDataType type = GDALGetRasterDataType(GDALGetRasterBand(handle, b));
    if (type == GDT_Float32 || type == GDT_Float64) return true;
  }
  return false;
}

// The raster's own type where its bands are all of one 8- or 16-bit integer
// type; else the cube model's 32-bit samples.
CubeSampleType own_sample_type(GDALDatasetH handle, int bands) {
  const GDALDataType type = GDALGetRasterDataType(GDALGetRasterBand(handle, 1));
  for (int b = 2; b <= bands; ++b) {
    if (GDALGetRasterDataType(GDALGetRasterBand(handle, b)) != type) return CubeSampleType::kInt32;
  }
  // A Byte band flagged as signed holds int8 values, which GDAL reads as they are stored.
  const char* pixel_type = GDALGetMetadataItem(GDALGetRasterBand(handle, 1), "PIXELTYPE", "IMAGE_STRUCTURE");
  if (type == GDT_Byte && pixel_type != nullptr && std::string(pixel_type) == "SIGNEDBYTE") {
    return CubeSampleType::kInt32;
  }
  switch (type) {
    case GDT_Byte:
      return CubeSampleType::kUInt8;
#if GDAL_VERSION_NUM >= GDAL_COMPUTE_VERSION(3, 7, 0)
    case GDT_Int8:
      return CubeSampleType::kInt8;
#endif
    case GDT_Int16:
      return CubeSampleType::kInt16;
    case GDT_UInt16:
      return CubeSampleType::kUInt16;
    default:
      return CubeSampleType::kInt32;
  }
}

// The cube with its samples allocated in `type`, once its size is known to
// fit: the cube, and one band of doubles and of mask bytes while it is read.
RasterCube allocate_cube(const char* path, int rows, int cols, int bands, CubeSampleType type) {
  RasterCube cube;
  cube.rows = rows;
  cube.cols = cols;
  cube.bands = bands;
  const int64_t pixels = static_cast<int64_t>(rows) * cols;
  int64_t count = 0;
  int64_t bytes = 0;
  int64_t band_bytes = 0;
  if (__builtin_mul_overflow(pixels, static_cast<int64_t>(bands), &count) ||
      __builtin_mul_overflow(count, sample_type_bytes(type), &bytes) ||
      __builtin_mul_overflow(pixels, static_cast<int64_t>(sizeof(double) + 2), &band_bytes) ||
      __builtin_add_overflow(bytes, band_bytes, &bytes) ||
      !fits_memory_budget(bytes)) {
    refuse_raster(path, "its cube does not fit in memory");
  }
  if (type == CubeSampleType::kInt32) {
    cube.samples = zalloc_array<int32_t>(count);
    if (cube.samples == nullptr) refuse_raster(path, "its cube does not fit in memory");
    return cube;
  }
  cube.own_samples = zalloc(count, static_cast<size_t>(sample_type_bytes(type)));
  if (cube.own_samples == nullptr) refuse_raster(path, "its cube does not fit in memory");
  cube.own_type = type;
  return cube;
}

// A file that GDAL cannot open itself may be part of a raster that it opens
// under another name: the data file of a detached header (an MFF .b00, an
// ERS or EIR data file), or an EHdr .hdr beside its .bil. Such a raster is
// named like the file up to its first dot, lies beside it and lists it among
// its files. The siblings are tried in name order; "" when none fits.
std::string raster_listing(const std::string& path) {
  struct stat wanted;
  if (stat(path.c_str(), &wanted) != 0) return "";
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = base_name(path);
  const std::string stem = name.substr(0, name.find('.'));
  if (stem.empty()) return "";
  std::vector<std::string> siblings;
  if (DIR* directory = opendir(folder.empty() ? "." : folder.c_str())) {
    while (const dirent* entry = readdir(directory)) {
      const std::string sibling = entry->d_name;
      if (sibling != name && (sibling == stem || sibling.rfind(stem + ".", 0) == 0)) siblings.push_back(sibling);
    }
    closedir(directory);
  }
  std::sort(siblings.begin(), siblings.end());
  constexpr size_t kMostSiblingsTried = 32;
  if (siblings.size() > kMostSiblingsTried) siblings.resize(kMostSiblingsTried);
  QuietGdal quiet;
  for (const std::string& sibling : siblings) {
    Dataset dataset;
    dataset.handle = open_raster(folder + sibling);
    if (dataset.handle == nullptr || GDALGetRasterCount(dataset.handle) < 1) continue;
    char** files = GDALGetFileList(dataset.handle);
    bool lists_it = false;
    for (char** file = files; file != nullptr && *file != nullptr && !lists_it; ++file) {
      struct stat listed;
      lists_it = stat(*file, &listed) == 0 && listed.st_dev == wanted.st_dev && listed.st_ino == wanted.st_ino;
    }
    CSLDestroy(files);
    if (lists_it) return folder + sibling;
  }
  return "";
}

bool gdal_opens(const std::string& path) {
  QuietGdal quiet;
  Dataset dataset;
  dataset.handle = open_raster(path);
  return dataset.handle != nullptr;
}

// The name GDAL opens for `path`: an ENVI header's data file ("" when it has
// none), the path itself when GDAL opens it, else the raster that lists it
// (raster_listing), else the path, whose failure to open is then told.
const std::string& name_to_open(const char* path) {
  static std::string name;
  name = raster_data_path(path);
  if (name != path || gdal_opens(name)) return name;
  const std::string listing = raster_listing(path);
  if (!listing.empty()) name = listing;
  return name;
}

// A container (netCDF, HDF) whose rasters are its subdatasets, which GDAL
// opens by names of their own: refused with the name of the first.
void refuse_subdataset_container(const char* path, GDALDatasetH handle) {
  char** subdatasets = GDALGetMetadata(handle, "SUBDATASETS");
  const char* first = CSLFetchNameValue(subdatasets, "SUBDATASET_1_NAME");
  if (first == nullptr) return;
  const int count = CSLCount(subdatasets) / 2;
  refuse_raster(path, "it holds no bands of its own but %d subdataset%s; name one as GDAL does, such as %s", count,
                count == 1 ? "" : "s", first);
}

}  // namespace

bool is_raster_file(const char* path) { return is_raster_by_guess(path, gdal_takes_for_raster); }

// Any file that GDAL opens is a raster, with or without bands (a container of
// subdatasets is refused as such); so is a file that a raster GDAL opens
// lists as its own. A file that a driver recognises and cannot open is a
// damaged raster.
bool gdal_takes_for_raster(const char* path) {
  start_gdal();
  if (gdal_opens(path) || !raster_listing(path).empty()) return true;
  QuietGdal quiet;
  return GDALIdentifyDriverEx(path, GDAL_OF_RASTER, nullptr, nullptr) != nullptr;
}

namespace {

RasterCube import_raster(const char* path, bool own_type_allowed) {
  start_gdal();
  static std::string data_path;
  data_path = name_to_open(path);
  if (data_path.empty()) refuse_raster(path, "the data file of this ENVI header is missing");
  fold_gdal_warnings_about(path);
  Dataset dataset;
  forget_gdal_failures();
  dataset.handle = open_raster(data_path);
  if (dataset.handle == nullptr) refuse_raster(path, "%s", gdal_problem(path, "GDAL cannot open it"));
  dataset_being_read = dataset.handle;
  const int rows = GDALGetRasterYSize(dataset.handle);
  const int cols = GDALGetRasterXSize(dataset.handle);
  const int bands = GDALGetRasterCount(dataset.handle);
  if (bands < 1) refuse_subdataset_container(path, dataset.handle);
  if (bands < 1 || rows < 1 || cols < 1) refuse_raster(path, "it holds no bands");
  refuse_unknown_interleave(path, dataset.handle);
  refuse_complex_bands(path, dataset.handle, bands);
  refuse_short_raw_file(path, dataset.handle, rows, cols, bands);

  // Static while it is read: its mask outlives a refusal (see refuse_raster).
  static RasterCube cube;
  const bool scaled =
      float_samples::rule_for_rasters() == float_samples::Rule::kScale && has_floating_point_band(dataset.handle, bands);
  const CubeSampleType type = own_type_allowed ? own_sample_type(dataset.handle, bands) : CubeSampleType::kInt32;
  cube = allocate_cube(path, rows, cols, bands, scaled ? CubeSampleType::kInt32 : type);
  cube.data_type = GDALGetDataTypeName(GDALGetRasterDataType(GDALGetRasterBand(dataset.handle, 1)));
  OwnedBlock<double> values_block(zalloc_array<double>(static_cast<int64_t>(rows) * cols));
  double* values = values_block.get();
  if (values == nullptr) refuse_raster(path, "its cube does not fit in memory");
  mat_internal::Truncation truncation;
  if (scaled) {
    // Static, as the cube: a refusal during a read leaves no vector behind.
    static float_samples::MagnitudeSurvey survey;
    survey = float_samples::MagnitudeSurvey();
    survey_bands(path, dataset.handle, cube, values, survey);
    for (int b = 0; b < bands; ++b) read_scaled_band(path, dataset.handle, b, cube, values, survey);
    cube.sample_scale = survey.factor();
    // Scaled samples are never all fractions lost.
    truncation.nonzero_sample = true;
  } else {
    for (int b = 0; b < bands; ++b) read_band(path, dataset.handle, b, cube, values, truncation);
  }
  values_block.reset();
  tell_folded_gdal_warnings(false);
  mat_internal::warn_if_all_truncated_to_zero(path, truncation);
  RasterCube read = std::move(cube);
  cube = RasterCube();
  return read;
}

}  // namespace

RasterCube import_raster_file(const char* path) { return import_raster(path, false); }

RasterCube import_raster_file_in_own_type(const char* path) { return import_raster(path, true); }

const std::string& raster_name_to_open(const char* path) {
  start_gdal();
  return name_to_open(path);
}

}  // namespace formats
