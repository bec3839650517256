#include "cube_file.h"

#include <map>
#include <string>
#include <utility>

#include "cube.h"
#include "raster_import.h"
#include "readmat_libmatio.h"

namespace {

std::map<std::string, std::vector<uint8_t>>& no_data_masks() {
  static std::map<std::string, std::vector<uint8_t>> masks;
  return masks;
}

struct SampleScale {
  double factor = 0.0;
  int64_t outliers = 0;
};

std::map<std::string, SampleScale>& sample_scales() {
  static std::map<std::string, SampleScale> scales;
  return scales;
}

}  // namespace

int32_t* importCubeFile(const char* path) {
  if (!formats::is_raster_file(path)) return importMATFile(path);
  formats::RasterCube cube = formats::import_raster_file(path);
  V = cube.rows;
  H = cube.cols;
  B = cube.bands;
  note_imported_class_name(cube.data_type.c_str());
  if (cube.no_data.empty()) {
    no_data_masks().erase(path);
  } else {
    no_data_masks()[path] = std::move(cube.no_data);
  }
  if (cube.sample_scale > 0.0) {
    sample_scales()[path] = SampleScale{cube.sample_scale, cube.outliers};
  } else {
    sample_scales().erase(path);
  }
  return cube.samples;
}

const std::vector<uint8_t>* cube_no_data_mask(const char* path) {
  const auto found = no_data_masks().find(path);
  return found == no_data_masks().end() ? nullptr : &found->second;
}

double cube_sample_scale(const char* path) {
  const auto found = sample_scales().find(path);
  return found == sample_scales().end() ? 0.0 : found->second.factor;
}

int64_t cube_outliers_as_no_data(const char* path) {
  const auto found = sample_scales().find(path);
  return found == sample_scales().end() ? 0 : found->second.outliers;
}
