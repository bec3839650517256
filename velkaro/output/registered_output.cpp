#include "registered_output.h"

#include "cube_file.h"
#include "mat_scaled_export.h"
#include "output_format.h"
#include "raster_export.h"
#include "raster_metadata.h"
#include "readmat_libmatio.h"

namespace velkaro {

namespace {

RegisteredOutput& plan() {
  static RegisteredOutput the_plan;
  return the_plan;
}

}  // namespace

void plan_registered_output(const RegisteredOutput& new_plan) { plan() = new_plan; }

const RegisteredOutput& registered_output_plan() { return plan(); }

namespace {

bool output_is_mat() { return formats::output_format_of(plan().path.c_str()) == formats::CubeFormat::kMat; }

// A MAT target whose floating-point samples were scaled.
ScaledMatClass scaled_target_class() { return cube_scaled_mat_class(plan().target_path.c_str()); }

}  // namespace

// A MAT output marks the outside only in the values of a scaled target: the
// integers of the other MAT outputs are zero there.
bool registered_output_marks_no_data() { return !output_is_mat() || scaled_target_class() != ScaledMatClass::kNone; }

void write_registered_cube(const int32_t* cube, int32_t rows, int32_t cols, int32_t bands,
                           const std::vector<uint8_t>* outside) {
  const formats::CubeFormat format = formats::output_format_of(plan().path.c_str());
  if (format == formats::CubeFormat::kMat && scaled_target_class() != ScaledMatClass::kNone) {
    ScaledMatOutput output;
    output.factor = cube_sample_scale(plan().target_path.c_str());
    output.single = scaled_target_class() == ScaledMatClass::kSingle;
    output.outside = outside;
    exportMATFile_scaled(plan().path.c_str(), cube, rows, cols, bands, output);
    return;
  }
  if (format == formats::CubeFormat::kMat) {
    exportMATFile(plan().path.c_str(), cube, rows, cols, bands);
    return;
  }
  // The registered cube lies in the reference's grid and holds the target's bands.
  formats::RasterMetadata metadata = formats::read_raster_metadata(plan().reference_path.c_str());
  metadata.bands = formats::read_raster_metadata(plan().target_path.c_str()).bands;
  const double scale = cube_sample_scale(plan().target_path.c_str());
  if (scale > 0.0) metadata.sample_scale = scale;
  formats::export_raster_cube(plan().path.c_str(), format, cube, rows, cols, bands, metadata, outside);
}

}  // namespace velkaro
