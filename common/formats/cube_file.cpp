/*
 * Sends a path to the MAT or the raster import and files what the import learned beside the
 * samples (mask, factor, outlier count, class) in two process-wide maps keyed by the path's text.
 * The query functions at the end only look those maps up, so they answer after an import and need
 * the path spelt the same way. The maps take no lock.
 */
#include "cube_file.h"

#include <map>
#include <string>
#include <utility>

#include "cube.h"
#include "raster_import.h"
#include "readmat_libmatio.h"
#include "scaled_import.h"

namespace {

std::map<std::string, std::vector<uint8_t>>& no_data_masks() {
  static std::map<std::string, std::vector<uint8_t>> masks;
  return masks;
}

struct SampleScale {
  double factor = 0.0;
  int64_t outliers = 0;
  ScaledMatClass mat_class = ScaledMatClass::kNone;
};

std::map<std::string, SampleScale>& sample_scales() {
  static std::map<std::string, SampleScale> scales;
  return scales;
}

// An empty mask erases the entry, so that a second read of the same path does not keep the mask of
// the first.
void note_no_data(const char* path, std::vector<uint8_t>&& no_data) {
  if (no_data.empty()) {
    no_data_masks().erase(path);
  } else {
    no_data_masks()[path] = std::move(no_data);
  }
}

void note_sample_scale(const char* path, const SampleScale& scale) {
  if (scale.factor > 0.0) {
    sample_scales()[path] = scale;
  } else {
    sample_scales().erase(path);
  }
}

// A MAT file's mask and factor come from the scale rule alone.
void note_mat_scaling(const char* path) {
  // This is a reference to the MAT import's own record: the mask is moved out of it, and the reset
  // below keeps this cube's factor and outliers from passing to the next.
  mat_internal::ScaledMatCube& scaled = mat_internal::last_scaled_mat_cube();
  const ScaledMatClass mat_class = scaled.single ? ScaledMatClass::kSingle : ScaledMatClass::kDouble;
  note_no_data(path, std::move(scaled.no_data));
  note_sample_scale(path, SampleScale{scaled.factor, scaled.outliers, mat_class});
  scaled = mat_internal::ScaledMatCube();
}

int32_t* import_mat_cube(const char* path) {
  int32_t* samples = importMATFile(path);
  note_mat_scaling(path);
  return samples;
}

// The raster's cube read by `import`, its dimensions, class name, mask and
// factor noted as for every cube.
template <typename Import>
formats::RasterCube import_raster_cube(const char* path, Import import) {
  formats::RasterCube cube = import(path);
  V = cube.rows;
  H = cube.cols;
  B = cube.bands;
  note_imported_class_name(cube.data_type.c_str());
  note_no_data(path, std::move(cube.no_data));
  // A scaled raster goes back to a MAT output in the class that holds its samples.
  const ScaledMatClass mat_class = cube.data_type == "Float64" ? ScaledMatClass::kDouble : ScaledMatClass::kSingle;
  note_sample_scale(path, SampleScale{cube.sample_scale, cube.outliers, mat_class});
  return cube;
}

}  // namespace

int32_t* importCubeFile(const char* path) {
  if (!formats::is_raster_file(path)) return import_mat_cube(path);
  return import_raster_cube(path, formats::import_raster_file).samples;
}

void* importCubeFile_in_own_type(const char* path, CubeSampleType& type) {
  type = CubeSampleType::kInt32;
  if (!formats::is_raster_file(path)) {
    void* samples = importMATFile_in_own_type(path, type);
    note_mat_scaling(path);
    return samples;
  }
  const formats::RasterCube cube = import_raster_cube(path, formats::import_raster_file_in_own_type);
  // Without own-type samples the cube is the 32-bit one, and `type` still holds the kInt32 set at
  // the start.
  if (cube.own_samples == nullptr) return cube.samples;
  type = cube.own_type;
  return cube.own_samples;
}

// The pointer leads into the map: reading the same path again replaces or erases the mask behind
// it, while reads of other paths leave it valid.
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

ScaledMatClass cube_scaled_mat_class(const char* path) {
  const auto found = sample_scales().find(path);
  return found == sample_scales().end() ? ScaledMatClass::kNone : found->second.mat_class;
}
