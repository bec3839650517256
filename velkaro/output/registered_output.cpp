/*
 * Keeps one plan for the whole process and writes the registered cube, whole or band by band, to
 * the file it names. The plan has to be set first, because the format, the scaling and the window
 * are looked up in it on each call. A whole cube may first be copied into the reference's larger
 * grid; the path's format and the target's scaling then pick a scaled MAT, an integer MAT or a
 * raster export. A caller asks registered_output_streams before handing over a BandSource, since
 * the band-wise writer checks neither the window nor made_elsewhere.
 */
#include "registered_output.h"

#include <cstdlib>
#include <cstring>

#include "cube_file.h"
#include "failure.h"
#include "mat_scaled_export.h"
#include "memory_budget.h"
#include "output_format.h"
#include "raster_export.h"
#include "raster_metadata.h"
#include "readmat_libmatio.h"

namespace velkaro {

namespace {

// Built on first use, so the default path ./registered.mat holds until a plan is set. No lock
// guards it.
RegisteredOutput& plan() {
  static RegisteredOutput the_plan;
  return the_plan;
}

// The cube and its no-data pixels of the window, in the whole grid.
struct PlacedCube {
  // Owned here and released with free, so the struct is passed by reference: a copy would free the
  // same block twice.
  int32_t* samples = nullptr;
  std::vector<uint8_t> outside;
  ~PlacedCube() { std::free(samples); }
};

// The window must lie inside the grid: row0 + rows at most grid_rows, col0 + cols at most
// grid_cols. Nothing here checks it.
void place_in_grid(const GridWindow& window, const int32_t* cube, int32_t rows, int32_t cols, int32_t bands,
                   const std::vector<uint8_t>* outside, PlacedCube& placed) {
  const int64_t grid_pixels = static_cast<int64_t>(window.grid_rows) * window.grid_cols;
  // Four bytes a sample, plus one byte a pixel for the mask.
  require_memory(grid_pixels * bands * static_cast<int64_t>(sizeof(int32_t)) + grid_pixels,
                 "the registered cube on the reference's whole grid");
  // The zeros of calloc are what the pixels around the window keep.
  placed.samples = static_cast<int32_t*>(std::calloc(static_cast<size_t>(grid_pixels * bands), sizeof(int32_t)));
  if (placed.samples == nullptr) {
    fail_stderr(kStatusFatal, "velkaro: not enough memory for the registered cube on the reference's whole grid\n");
  }
  // Every grid pixel starts as outside; the last loop overwrites only the window's.
  placed.outside.assign(static_cast<size_t>(grid_pixels), 1);
  for (int32_t b = 0; b < bands; ++b) {
    for (int32_t r = 0; r < rows; ++r) {
      // Both cubes are BV, band after band. In a 4 x 5 grid with a 2 x 3 window at (1, 2), band 1,
      // row 1 goes to 20 + 2 * 5 + 2 = 32 and comes from (2 + 1) * 3 = 9.
      const int64_t grid_row = static_cast<int64_t>(b) * grid_pixels +
                               static_cast<int64_t>(window.row0 + r) * window.grid_cols + window.col0;
      std::memcpy(placed.samples + grid_row, cube + (static_cast<int64_t>(b) * rows + r) * cols,
                  sizeof(int32_t) * static_cast<size_t>(cols));
    }
  }
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < cols; ++c) {
      const size_t pixel = static_cast<size_t>(static_cast<int64_t>(window.row0 + r) * window.grid_cols +
                                               window.col0 + c);
      // Without a mask the whole window counts as inside.
      placed.outside[pixel] = outside != nullptr ? (*outside)[static_cast<size_t>(r) * cols + c] : 0;
    }
  }
}

}  // namespace

void plan_registered_output(const RegisteredOutput& new_plan) { plan() = new_plan; }

const RegisteredOutput& registered_output_plan() { return plan(); }

// The reference points into the plan, so setting a new plan changes the string behind it.
const std::string& registered_target_samples_path() {
  return plan().target_read_path.empty() ? plan().target_path : plan().target_read_path;
}

namespace {

bool output_is_mat() { return formats::output_format_of(plan().path.c_str()) == formats::CubeFormat::kMat; }

// The class of a target whose floating-point samples were scaled.
ScaledMatClass scaled_target_class() {
  // Values given in the plan win, and the target's file is then not consulted.
  if (plan().samples_given) return plan().scaled_class;
  return cube_scaled_mat_class(registered_target_samples_path().c_str());
}

double target_sample_scale() {
  if (plan().samples_given) return plan().sample_scale;
  return cube_sample_scale(registered_target_samples_path().c_str());
}

// The values of a scaled target's MAT output, NaN where `outside` marks.
ScaledMatOutput scaled_output(const std::vector<uint8_t>* outside) {
  ScaledMatOutput output;
  output.factor = target_sample_scale();
  output.single = scaled_target_class() == ScaledMatClass::kSingle;
  output.outside = outside;
  return output;
}

// The registered cube lies in the reference's grid and holds the target's bands.
formats::RasterMetadata registered_raster_metadata() {
  formats::RasterMetadata metadata = formats::read_raster_metadata(plan().reference_path.c_str());
  // Taken from target_path even when the samples were read from target_read_path.
  metadata.bands = formats::read_raster_metadata(plan().target_path.c_str()).bands;
  const double scale = target_sample_scale();
  // A factor of 0 means no scaling and leaves the field as it was read.
  if (scale > 0.0) metadata.sample_scale = scale;
  return metadata;
}

}  // namespace

// A MAT output marks the outside only in the values of a scaled target: the
// integers of the other MAT outputs are zero there.
bool registered_output_marks_no_data() { return !output_is_mat() || scaled_target_class() != ScaledMatClass::kNone; }

void write_registered_cube(const int32_t* cube, int32_t rows, int32_t cols, int32_t bands,
                           const std::vector<uint8_t>* outside) {
  if (plan().made_elsewhere != nullptr) {
    plan().made_elsewhere();
    return;
  }
  // Declared outside the branch because cube and outside may point into it until the export
  // returns.
  PlacedCube placed;
  if (plan().window.placed) {
    place_in_grid(plan().window, cube, rows, cols, bands, outside, placed);
    cube = placed.samples;
    rows = plan().window.grid_rows;
    cols = plan().window.grid_cols;
    // A null mask stays null, so the exporter is still told to mark nothing.
    if (outside != nullptr) outside = &placed.outside;
  }
  const formats::CubeFormat format = formats::output_format_of(plan().path.c_str());
  if (format == formats::CubeFormat::kMat && scaled_target_class() != ScaledMatClass::kNone) {
    exportMATFile_scaled(plan().path.c_str(), cube, rows, cols, bands, scaled_output(outside));
    return;
  }
  if (format == formats::CubeFormat::kMat) {
    exportMATFile(plan().path.c_str(), cube, rows, cols, bands);
    return;
  }
  formats::export_raster_cube(plan().path.c_str(), format, cube, rows, cols, bands, registered_raster_metadata(),
                              outside);
}

bool registered_output_streams(int32_t rows, int32_t cols, int32_t bands) {
#if defined(VELKARO_STRAIGHTFORWARD)
  (void)rows;
  (void)cols;
  (void)bands;
  return false;
#else
  // A placed window needs the whole cube in memory for the copy into the grid.
  if (plan().made_elsewhere != nullptr || plan().window.placed || rows < 1 || cols < 1 || bands < 1) return false;
  if (!output_is_mat()) return true;
  if (scaled_target_class() != ScaledMatClass::kNone) {
    // Asked without a mask, which this function is not given.
    return exportMATFile_scaled_takes_bands(rows, cols, bands, scaled_output(nullptr));
  }
  return exportMATFile_takes_bands(rows, cols, bands);
#endif
}

void write_registered_cube(const BandSource& source, int32_t rows, int32_t cols, int32_t bands,
                           const std::vector<uint8_t>* outside) {
  if (output_is_mat() && scaled_target_class() != ScaledMatClass::kNone) {
    exportMATFile_scaled_bands(plan().path.c_str(), source, rows, cols, bands, scaled_output(outside));
    return;
  }
  if (output_is_mat()) {
    exportMATFile_bands(plan().path.c_str(), source, rows, cols, bands);
    return;
  }
  formats::export_raster_cube(plan().path.c_str(), formats::output_format_of(plan().path.c_str()), source, rows,
                              cols, bands, registered_raster_metadata(), outside);
}

}  // namespace velkaro
