#include "geo_warp.h"

#include <cpl_conv.h>
#include <cpl_string.h>
#include <gdal.h>
#include <gdal_alg.h>
#include <gdal_utils.h>
#include <gdalwarper.h>
#include <ogr_srs_api.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <limits.h>
#include <stdlib.h>

#include "failure.h"
#include "gdal_session.h"
#include "raster_import.h"
#include "raster_metadata.h"

namespace formats {

namespace {

// Points along each edge of the target's outline: enough for the curve of a
// reprojection across a zone to stay within a small part of a pixel.
constexpr int kEdgePoints = 64;
// Rounding at the window's edges: an outline on a pixel's corner, up to this
// much off, keeps the window from taking a column or row it only touches.
constexpr double kCornerSlack = 1e-6;

GDALDatasetH open_raster(const char* path) {
  return GDALOpenEx(raster_name_to_open(path).c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr,
                    nullptr);
}

bool georeferenced(GDALDatasetH dataset) {
  double geotransform[6];
  const char* projection = GDALGetProjectionRef(dataset);
  return GDALGetGeoTransform(dataset, geotransform) == CE_None && projection != nullptr && *projection != '\0';
}

bool same_projection(GDALDatasetH reference, GDALDatasetH target) {
  OGRSpatialReferenceH a = OSRNewSpatialReference(GDALGetProjectionRef(reference));
  OGRSpatialReferenceH b = OSRNewSpatialReference(GDALGetProjectionRef(target));
  const bool same = a != nullptr && b != nullptr && OSRIsSame(a, b) != 0;
  OSRDestroySpatialReference(a);
  OSRDestroySpatialReference(b);
  return same;
}

// The window of `overlap`'s reference grid that holds the target's outline,
// or overlap.overlaps false.
void find_window(GDALDatasetH reference, GDALDatasetH target, GeoOverlap& overlap) {
  void* transformer = GDALCreateGenImgProjTransformer2(target, reference, nullptr);
  if (transformer == nullptr) return;
  const double width = GDALGetRasterXSize(target);
  const double height = GDALGetRasterYSize(target);
  std::vector<double> x, y, z;
  for (int i = 0; i <= kEdgePoints; ++i) {
    const double t = static_cast<double>(i) / kEdgePoints;
    const double along[4][2] = {{t * width, 0.0}, {t * width, height}, {0.0, t * height}, {width, t * height}};
    for (const auto& point : along) {
      x.push_back(point[0]);
      y.push_back(point[1]);
      z.push_back(0.0);
    }
  }
  std::vector<int> success(x.size(), 0);
  GDALGenImgProjTransform(transformer, FALSE, static_cast<int>(x.size()), x.data(), y.data(), z.data(),
                          success.data());
  GDALDestroyGenImgProjTransformer(transformer);
  double x_min = std::numeric_limits<double>::infinity(), x_max = -x_min, y_min = x_min, y_max = -x_min;
  for (size_t i = 0; i < x.size(); ++i) {
    if (!success[i] || !std::isfinite(x[i]) || !std::isfinite(y[i])) continue;
    x_min = std::min(x_min, x[i]);
    x_max = std::max(x_max, x[i]);
    y_min = std::min(y_min, y[i]);
    y_max = std::max(y_max, y[i]);
  }
  if (!(x_min <= x_max)) return;  // no point of the outline reached the reference's CRS
  const double col0 = std::max(0.0, std::floor(x_min + kCornerSlack));
  const double col1 = std::min(static_cast<double>(overlap.grid_cols), std::ceil(x_max - kCornerSlack));
  const double row0 = std::max(0.0, std::floor(y_min + kCornerSlack));
  const double row1 = std::min(static_cast<double>(overlap.grid_rows), std::ceil(y_max - kCornerSlack));
  if (!(col1 > col0 && row1 > row0)) return;
  overlap.overlaps = true;
  overlap.col0 = static_cast<int32_t>(col0);
  overlap.row0 = static_cast<int32_t>(row0);
  overlap.cols = static_cast<int32_t>(col1 - col0);
  overlap.rows = static_cast<int32_t>(row1 - row0);
}

// Sample types whose every value a float holds exactly.
bool float_holds(GDALDataType type) {
  return type == GDT_Byte || type == GDT_UInt16 || type == GDT_Int16 || type == GDT_Float32
#if GDAL_VERSION_NUM >= 3070000
         || type == GDT_Int8
#endif
      ;
}

[[noreturn]] void warp_failed(const char* target) {
  const std::string& problem = last_gdal_failure();
  fail_stderr(kStatusFailure, "velkaro: --geo: cannot bring the target %s onto the reference's grid: %s\n", target,
              problem.empty() ? "GDAL gave no reason" : without_path(problem, target).c_str());
}

// The name a VRT file records for its source: the absolute path of a file,
// since the VRT lies in the work directory; a name that is no file (a
// subdataset) as it is.
std::string source_name(const char* path) {
  const std::string& name = raster_name_to_open(path);
  char resolved[PATH_MAX];
  return realpath(name.c_str(), resolved) != nullptr ? std::string(resolved) : name;
}

void write_reference_window(const char* reference, const GeoOverlap& overlap, const char* window_path) {
  GDALDatasetH source = GDALOpenEx(source_name(reference).c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr,
                                   nullptr, nullptr);
  if (source == nullptr) warp_failed(reference);
  const std::string col0 = std::to_string(overlap.col0), row0 = std::to_string(overlap.row0);
  const std::string cols = std::to_string(overlap.cols), rows = std::to_string(overlap.rows);
  char* arguments[] = {const_cast<char*>("-of"), const_cast<char*>("VRT"), const_cast<char*>("-srcwin"),
                       const_cast<char*>(col0.c_str()), const_cast<char*>(row0.c_str()),
                       const_cast<char*>(cols.c_str()), const_cast<char*>(rows.c_str()), nullptr};
  GDALTranslateOptions* options = GDALTranslateOptionsNew(arguments, nullptr);
  int usage_error = 0;
  GDALDatasetH window = options != nullptr ? GDALTranslate(window_path, source, options, &usage_error) : nullptr;
  GDALTranslateOptionsFree(options);
  forget_gdal_failures();
  if (window != nullptr) GDALClose(window);
  const bool written = window != nullptr && last_gdal_failure().empty();
  GDALClose(source);
  if (!written) {
    fail_stderr(kStatusFailure, "velkaro: --geo: cannot write the reference's window %s: %s\n", window_path,
                last_gdal_failure().c_str());
  }
}

// Every band of `source` warped into `destination` by cubic convolution in
// double precision, NaN and no data where the source has none. The
// transformer reads each destination pixel through `read_at` (a
// geotransform from the destination's pixels to map coordinates in its CRS)
// in place of the destination's own geotransform, when given. True when
// the warper reported no failure; the destination's last chunks may still
// be unwritten.
bool warp_bands(GDALDatasetH source, GDALDatasetH destination, const double* read_at, int threads) {
  const int bands = GDALGetRasterCount(source);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  GDALWarpOptions* options = GDALCreateWarpOptions();
  options->hSrcDS = source;
  options->hDstDS = destination;
  options->eResampleAlg = GRA_Cubic;
  options->eWorkingDataType = GDT_Float64;
  options->nBandCount = bands;
  options->panSrcBands = static_cast<int*>(CPLMalloc(sizeof(int) * bands));
  options->panDstBands = static_cast<int*>(CPLMalloc(sizeof(int) * bands));
  options->padfDstNoDataReal = static_cast<double*>(CPLMalloc(sizeof(double) * bands));
  bool source_no_data = false;
  for (int b = 0; b < bands; ++b) {
    options->panSrcBands[b] = b + 1;
    options->panDstBands[b] = b + 1;
    options->padfDstNoDataReal[b] = nan;
    int has = 0;
    GDALGetRasterNoDataValue(GDALGetRasterBand(source, b + 1), &has);
    source_no_data = source_no_data || has != 0;
  }
  // A declared no-data value takes the place of the warper's own reading of
  // the source's mask; bands that declare none take NaN, which no finite sample equals.
  if (source_no_data) {
    options->padfSrcNoDataReal = static_cast<double*>(CPLMalloc(sizeof(double) * bands));
    for (int b = 0; b < bands; ++b) {
      int has = 0;
      const double value = GDALGetRasterNoDataValue(GDALGetRasterBand(source, b + 1), &has);
      options->padfSrcNoDataReal[b] = has ? value : nan;
    }
  }
  const std::string thread_option = "NUM_THREADS=" + std::to_string(std::max(1, threads));
  options->papszWarpOptions = CSLSetNameValue(options->papszWarpOptions, "INIT_DEST", "NO_DATA");
  options->papszWarpOptions = CSLAddString(options->papszWarpOptions, thread_option.c_str());
  options->pTransformerArg = GDALCreateGenImgProjTransformer2(source, destination, nullptr);
  options->pfnTransformer = GDALGenImgProjTransform;
  forget_gdal_failures();
  bool done = false;
  if (options->pTransformerArg != nullptr) {
    if (read_at != nullptr) GDALSetGenImgProjTransformerDstGeoTransform(options->pTransformerArg, read_at);
    GDALWarpOperationH operation = GDALCreateWarpOperation(options);
    done = operation != nullptr && GDALChunkAndWarpImage(operation, 0, 0, GDALGetRasterXSize(destination),
                                                         GDALGetRasterYSize(destination)) == CE_None;
    if (operation != nullptr) GDALDestroyWarpOperation(operation);
    GDALDestroyGenImgProjTransformer(options->pTransformerArg);
  }
  GDALDestroyWarpOptions(options);
  if (done) forget_gdal_failures();
  return done;
}

// The target's band names and spectral items (wavelength, FWHM and their
// units, per band or from the ENVI list), carried onto the warped bands, so
// that wavelength ranges pick the same bands of the warped target as of the
// target itself.
void carry_band_metadata(const char* target, GDALDatasetH warped) {
  const RasterMetadata metadata = read_raster_metadata(target);
  const int bands = std::min<int>(GDALGetRasterCount(warped), static_cast<int>(metadata.bands.size()));
  for (int b = 1; b <= bands; ++b) {
    const BandMetadata& entry = metadata.bands[static_cast<size_t>(b - 1)];
    GDALRasterBandH band = GDALGetRasterBand(warped, b);
    if (!entry.name.empty()) GDALSetDescription(band, entry.name.c_str());
    const std::pair<const char*, const std::string*> items[] = {
        {"wavelength", &entry.wavelength}, {"fwhm", &entry.fwhm}, {"wavelength_units", &entry.wavelength_units}};
    for (const auto& item : items) {
      if (!item.second->empty()) GDALSetMetadataItem(band, item.first, item.second->c_str(), nullptr);
    }
  }
}

void warp_target(const char* reference, const char* target, const GeoOverlap& overlap, const char* warped_path,
                 int threads) {
  GDALDatasetH reference_dataset = open_raster(reference);
  GDALDatasetH source = open_raster(target);
  if (reference_dataset == nullptr || source == nullptr) warp_failed(target);
  double geotransform[6];
  GDALGetGeoTransform(reference_dataset, geotransform);
  const double window_geotransform[6] = {
      geotransform[0] + overlap.col0 * geotransform[1] + overlap.row0 * geotransform[2], geotransform[1],
      geotransform[2],
      geotransform[3] + overlap.col0 * geotransform[4] + overlap.row0 * geotransform[5], geotransform[4],
      geotransform[5]};
  const int bands = GDALGetRasterCount(source);
  const GDALDataType type = overlap.warped_sample_bytes == 4 ? GDT_Float32 : GDT_Float64;
  GDALDriverH gtiff = GDALGetDriverByName("GTiff");
  const char* creation[] = {"INTERLEAVE=BAND", "BIGTIFF=IF_SAFER", nullptr};
  GDALDatasetH warped = gtiff != nullptr ? GDALCreate(gtiff, warped_path, overlap.cols, overlap.rows, bands, type,
                                                      const_cast<char**>(creation))
                                         : nullptr;
  if (warped == nullptr) warp_failed(target);
  GDALSetGeoTransform(warped, const_cast<double*>(window_geotransform));
  GDALSetProjection(warped, GDALGetProjectionRef(reference_dataset));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int b = 1; b <= bands; ++b) GDALSetRasterNoDataValue(GDALGetRasterBand(warped, b), nan);
  carry_band_metadata(target, warped);

  bool done = warp_bands(source, warped, nullptr, threads);
  GDALClose(warped);  // the warped file's last chunks are written here
  done = done && last_gdal_failure().empty();
  GDALClose(source);
  GDALClose(reference_dataset);
  if (!done) warp_failed(target);
}

}  // namespace

GeoOverlap find_geo_overlap(const char* reference, const char* target) {
  GeoOverlap overlap;
  start_gdal();
  GDALDatasetH reference_dataset = is_raster_file(reference) ? open_raster(reference) : nullptr;
  GDALDatasetH target_dataset = is_raster_file(target) ? open_raster(target) : nullptr;
  overlap.reference_georeferenced = reference_dataset != nullptr && georeferenced(reference_dataset);
  overlap.target_georeferenced = target_dataset != nullptr && georeferenced(target_dataset);
  if (overlap.reference_georeferenced && overlap.target_georeferenced) {
    overlap.grid_rows = GDALGetRasterYSize(reference_dataset);
    overlap.grid_cols = GDALGetRasterXSize(reference_dataset);
    overlap.target_bands = GDALGetRasterCount(target_dataset);
    overlap.same_projection = same_projection(reference_dataset, target_dataset);
    bool all_float = overlap.target_bands > 0;
    for (int b = 1; b <= overlap.target_bands; ++b) {
      all_float = all_float && float_holds(GDALGetRasterDataType(GDALGetRasterBand(target_dataset, b)));
    }
    overlap.warped_sample_bytes = all_float ? 4 : 8;
    QuietGdal quiet;  // a transformer that cannot be made means no overlap, told by the caller
    find_window(reference_dataset, target_dataset, overlap);
  }
  if (reference_dataset != nullptr) GDALClose(reference_dataset);
  if (target_dataset != nullptr) GDALClose(target_dataset);
  return overlap;
}

void write_geo_window(const char* reference, const char* target, const GeoOverlap& overlap,
                      const char* reference_window, const char* warped_target, int threads) {
  start_gdal();
  forget_gdal_failures();
  write_reference_window(reference, overlap, reference_window);
  warp_target(reference, target, overlap, warped_target, threads);
}

}  // namespace formats

namespace formats {

namespace {

// Points along each side of the overlap at which the fit is made: dense
// enough that a reprojection's curvature between them stays far below the
// deviation reported.
constexpr int kFitPointsPerSide = 33;

// The least-squares solution of the 3 x 3 normal equations `a` x = `b`
// (Gaussian elimination with partial pivoting); false when singular.
bool solved(double a[3][3], double b[3], double x[3]) {
  for (int k = 0; k < 3; ++k) {
    int pivot = k;
    for (int i = k + 1; i < 3; ++i) {
      if (std::fabs(a[i][k]) > std::fabs(a[pivot][k])) pivot = i;
    }
    if (a[pivot][k] == 0.0) return false;
    for (int j = 0; j < 3; ++j) std::swap(a[k][j], a[pivot][j]);
    std::swap(b[k], b[pivot]);
    for (int i = k + 1; i < 3; ++i) {
      const double factor = a[i][k] / a[k][k];
      for (int j = k; j < 3; ++j) a[i][j] -= factor * a[k][j];
      b[i] -= factor * b[k];
    }
  }
  for (int k = 2; k >= 0; --k) {
    double sum = b[k];
    for (int j = k + 1; j < 3; ++j) sum -= a[k][j] * x[j];
    x[k] = sum / a[k][k];
  }
  return true;
}

}  // namespace

void warp_registered_target(const char* reference, const char* target, const double read_at[6], int threads,
                            double* samples) {
  start_gdal();
  forget_gdal_failures();
  GDALDatasetH reference_dataset = open_raster(reference);
  GDALDatasetH source = open_raster(target);
  if (reference_dataset == nullptr || source == nullptr) warp_failed(target);
  const int rows = GDALGetRasterYSize(reference_dataset);
  const int cols = GDALGetRasterXSize(reference_dataset);
  const int bands = GDALGetRasterCount(source);
  double geotransform[6];
  GDALGetGeoTransform(reference_dataset, geotransform);
  GDALDriverH memory = GDALGetDriverByName("MEM");
  GDALDatasetH grid = memory != nullptr ? GDALCreate(memory, "", cols, rows, bands, GDT_Float64, nullptr) : nullptr;
  if (grid == nullptr) warp_failed(target);
  GDALSetGeoTransform(grid, geotransform);
  GDALSetProjection(grid, GDALGetProjectionRef(reference_dataset));
  bool done = warp_bands(source, grid, read_at, threads);
  const int64_t band_size = static_cast<int64_t>(rows) * cols;
  for (int b = 0; done && b < bands; ++b) {
    done = GDALRasterIO(GDALGetRasterBand(grid, b + 1), GF_Read, 0, 0, cols, rows, samples + b * band_size, cols,
                        rows, GDT_Float64, 0, 0) == CE_None;
  }
  done = done && last_gdal_failure().empty();
  GDALClose(grid);
  GDALClose(source);
  GDALClose(reference_dataset);
  if (!done) warp_failed(target);
}

PixelFit fit_target_pixels(const char* reference, const char* target, const double read_at[6], int32_t row0,
                           int32_t col0, int32_t rows, int32_t cols) {
  PixelFit fit;
  start_gdal();
  GDALDatasetH reference_dataset = open_raster(reference);
  GDALDatasetH source = open_raster(target);
  void* transformer = reference_dataset != nullptr && source != nullptr
                          ? GDALCreateGenImgProjTransformer2(source, reference_dataset, nullptr)
                          : nullptr;
  std::vector<double> x, y, z;
  const double width = source != nullptr ? GDALGetRasterXSize(source) : 0.0;
  const double height = source != nullptr ? GDALGetRasterYSize(source) : 0.0;
  for (int i = 0; i < kFitPointsPerSide; ++i) {
    for (int j = 0; j < kFitPointsPerSide; ++j) {
      x.push_back(col0 + cols * (j + 0.5) / kFitPointsPerSide);
      y.push_back(row0 + rows * (i + 0.5) / kFitPointsPerSide);
      z.push_back(0.0);
    }
  }
  const std::vector<double> reference_x = x, reference_y = y;
  std::vector<int> success(x.size(), 0);
  if (transformer != nullptr) {
    GDALSetGenImgProjTransformerDstGeoTransform(transformer, read_at);
    GDALGenImgProjTransform(transformer, TRUE, static_cast<int>(x.size()), x.data(), y.data(), z.data(),
                            success.data());
    GDALDestroyGenImgProjTransformer(transformer);
  }
  if (source != nullptr) GDALClose(source);
  if (reference_dataset != nullptr) GDALClose(reference_dataset);
  // The overlap: the points that land on the target. Positions are taken
  // about the overlap's centre, so that the normal equations stay well
  // conditioned on large grids.
  const double x_centre = col0 + cols / 2.0, y_centre = row0 + rows / 2.0;
  double normal[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  double right[2][3] = {{0, 0, 0}, {0, 0, 0}};
  std::vector<size_t> kept;
  for (size_t k = 0; k < x.size(); ++k) {
    if (!success[k] || !(x[k] >= 0.0 && x[k] <= width && y[k] >= 0.0 && y[k] <= height)) continue;
    kept.push_back(k);
    const double basis[3] = {reference_x[k] - x_centre, reference_y[k] - y_centre, 1.0};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) normal[i][j] += basis[i] * basis[j];
      right[0][i] += basis[i] * x[k];
      right[1][i] += basis[i] * y[k];
    }
  }
  if (kept.size() < 3) return fit;
  for (int row = 0; row < 2; ++row) {
    double a[3][3], coefficients[3];
    std::copy(&normal[0][0], &normal[0][0] + 9, &a[0][0]);
    if (!solved(a, right[row], coefficients)) return fit;
    // Back from centred positions: c + a (X - x0) + b (Y - y0).
    fit.matrix[row][0] = coefficients[0];
    fit.matrix[row][1] = coefficients[1];
    fit.matrix[row][2] = coefficients[2] - coefficients[0] * x_centre - coefficients[1] * y_centre;
  }
  for (size_t k : kept) {
    const double dx = fit.matrix[0][0] * reference_x[k] + fit.matrix[0][1] * reference_y[k] + fit.matrix[0][2] - x[k];
    const double dy = fit.matrix[1][0] * reference_x[k] + fit.matrix[1][1] * reference_y[k] + fit.matrix[1][2] - y[k];
    fit.largest_deviation = std::max(fit.largest_deviation, std::hypot(dx, dy));
  }
  fit.fitted = true;
  return fit;
}

}  // namespace formats
