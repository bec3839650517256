/*
 * Turns a grey byte picture into a PNG in two GDAL steps: the bytes go into a one-band dataset in
 * memory, and a copy of that dataset is written under a temporary name reserved beforehand. The
 * temporary file is published only when the copy was made and GDAL reported no failure up to the
 * last close.
 */
#include "quicklook_png.h"

#include <gdal.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "failure.h"
#include "gdal_session.h"
#include "output_file.h"

namespace formats {

namespace {

[[noreturn]] void refuse_quicklook(const char* path, const std::string& problem) {
  fail_stdout(kStatusFailure, "Error writing quick look %s: %s\n", path, problem.c_str());
}

}  // namespace

// The PNG driver only copies a whole dataset: the picture is made in memory first.
void write_quicklook_png(const char* path, const uint8_t* picture, int32_t rows, int32_t cols) {
  start_gdal();
  forget_gdal_failures();
  std::string temp_path;
  if (!reserve_output(path, temp_path)) {
    refuse_quicklook(path, std::string("cannot create it: ") + std::strerror(errno));
  }
  GDALDatasetH memory = GDALCreate(GDALGetDriverByName("MEM"), "", cols, rows, 1, GDT_Byte, nullptr);
  bool written = memory != nullptr &&
                 GDALRasterIO(GDALGetRasterBand(memory, 1), GF_Write, 0, 0, cols, rows, const_cast<uint8_t*>(picture),
                              cols, rows, GDT_Byte, 0, 0) == CE_None;
  GDALDatasetH png = written ? GDALCreateCopy(GDALGetDriverByName("PNG"), temp_path.c_str(), memory, FALSE, nullptr,
                                              nullptr, nullptr)
                             : nullptr;
  if (png != nullptr) GDALClose(png);
  if (memory != nullptr) GDALClose(memory);
  // Decided after both closes, because GDAL can report a failed write as late as the flush in
  // GDALClose. The closed `png` is only compared with null here.
  written = png != nullptr && last_gdal_failure().empty();
  if (!written) {
    discard_output(temp_path);
    refuse_quicklook(path, last_gdal_failure().empty() ? "GDAL cannot write it" : last_gdal_failure());
  }
  if (!publish_output(temp_path, path)) {
    refuse_quicklook(path, std::string("cannot put it in place: ") + std::strerror(errno));
  }
}

}  // namespace formats
