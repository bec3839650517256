// The programs' raster functions: each loads libvelkaro_raster.so on first
// use and calls the module's own (see raster_module.h).
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <string>

#include "failure.h"
#include "geo_warp.h"
#include "quicklook_png.h"
#include "raster_export.h"
#include "raster_module.h"

#ifndef VELKARO_RASTER_MODULE_PATH
// The default is relative to the program's folder, not the working directory; a build can define
// the macro itself to place the module elsewhere.
#define VELKARO_RASTER_MODULE_PATH "../lib/velkaro/libvelkaro_raster.so"
#endif

namespace formats {

namespace {

// The module's path beside the running program: its folder, then the
// module's path relative to it.
std::string module_path() {
  char program[PATH_MAX];
  // readlink writes no terminating zero, so the string below is built from the returned length.
  const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
  // Without the program's own path, the relative path goes to dlopen as it is and, as it contains
  // a slash, is resolved against the working directory.
  if (length <= 0) return VELKARO_RASTER_MODULE_PATH;
  const std::string folder(program, static_cast<size_t>(length));
  // The + 1 keeps the slash: /opt/bin/tool gives /opt/bin/ and then
  // /opt/bin/../lib/velkaro/libvelkaro_raster.so.
  return folder.substr(0, folder.rfind('/') + 1) + VELKARO_RASTER_MODULE_PATH;
}

// The handle is never closed, because the returned table and its functions live in the module's
// memory.
const RasterModule* load_module() {
  const std::string path = module_path();
  // RTLD_NOW resolves every function symbol here, so a missing one fails with the message below
  // instead of in the middle of a run.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  using Entry = const RasterModule* (*)();
  // After a failed dlopen dlsym is not called, so dlerror still holds the reason for that failure.
  Entry entry = handle != nullptr ? reinterpret_cast<Entry>(dlsym(handle, VELKARO_RASTER_MODULE_ENTRY)) : nullptr;
  if (entry == nullptr) {
    // dlerror clears its message when read, so it is called once and the result kept.
    const char* problem = dlerror();
    fail_stdout(kStatusFailure, "Error loading the raster support %s: %s\n", path.c_str(),
                problem != nullptr ? problem : "it has no entry point");
  }
  return entry();
}

const RasterModule& module() {
  // The static's initialization runs once, even when several threads arrive together; later calls
  // reuse the pointer.
  static const RasterModule* const loaded = load_module();
  return *loaded;
}

}  // namespace

bool is_raster_file(const char* path) {
  // The module is reached only inside the lambda, so a path settled without calling it loads
  // nothing.
  return is_raster_by_guess(path, [](const char* file) { return module().gdal_takes_for_raster(file); });
}

RasterCube import_raster_file(const char* path) { return module().import_raster_file(path); }

// This has the same signature as import_raster_file, so the compiler would not notice the two
// swapped in the table, which is filled by position.
RasterCube import_raster_file_in_own_type(const char* path) { return module().import_raster_file_in_own_type(path); }

// A file that the guess tells from a raster (a MAT file) has no raster
// metadata, which GDAL need not be loaded to tell: a run's record asks.
RasterMetadata read_raster_metadata(const char* path) {
  if (guess_raster(path) == RasterGuess::kNotRaster) return RasterMetadata();
  return module().read_raster_metadata(path);
}

void export_raster_cube(const char* path, CubeFormat format, const int32_t* cube, int32_t rows, int32_t cols,
                        int32_t bands, const RasterMetadata& metadata, const std::vector<uint8_t>* no_data) {
  module().export_raster_cube(path, format, cube, rows, cols, bands, metadata, no_data);
}

void export_raster_cube(const char* path, CubeFormat format, const BandSource& source, int32_t rows, int32_t cols,
                        int32_t bands, const RasterMetadata& metadata, const std::vector<uint8_t>* no_data) {
  // A table field cannot be overloaded, so this overload has a field name of its own.
  module().export_raster_bands(path, format, source, rows, cols, bands, metadata, no_data);
}

void write_quicklook_png(const char* path, const uint8_t* picture, int32_t rows, int32_t cols) {
  module().write_quicklook_png(path, picture, rows, cols);
}

GeoOverlap find_geo_overlap(const char* reference, const char* target) {
  return module().find_geo_overlap(reference, target);
}

void write_geo_window(const char* reference, const char* target, const GeoOverlap& overlap,
                      const char* reference_window, const char* warped_target, int threads) {
  module().write_geo_window(reference, target, overlap, reference_window, warped_target, threads);
}

// The 6 is not enforced: read_at arrives as a plain pointer, so the caller must supply the full
// array.
void warp_registered_target(const char* reference, const char* target, const double read_at[6], int threads,
                            double* samples) {
  module().warp_registered_target(reference, target, read_at, threads, samples);
}

PixelFit fit_target_pixels(const char* reference, const char* target, const double read_at[6], int32_t row0,
                           int32_t col0, int32_t rows, int32_t cols) {
  return module().fit_target_pixels(reference, target, read_at, row0, col0, rows, cols);
}

}  // namespace formats
