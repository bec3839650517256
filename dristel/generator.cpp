#include "generator.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "cube.h"
#include "cube_file.h"
#include "failure.h"
#include "filter.h"
#include "output_format.h"
#include "raster_export.h"
#include "readmat_libmatio.h"
#include "warp.h"

namespace dristel {

int smoothing_width(double scale) {
  // Strict bounds tried from the top: a scale on a bound takes the next row
  // down (0.25 gives 5). NaN fails every test and is left unsmoothed.
  if (scale < 0.16666666666666666) return 9;
  if (scale < 0.25) return 7;
  if (scale < 0.5) return 5;
  if (scale < 1.0) return 3;
  return 0;
}

int32_t* new_output_cube() {
  int32_t* cube = zalloc_array<int32_t>(cube_samples());
  if (cube == nullptr) fail_stdout(kStatusFatal, "no memoria\n");
  return cube;
}

namespace {

// The window of the BV cube `out` (of the current size) as a cube of its own.
int32_t* cut_window(const int32_t* out, const Window& window, int32_t& rows, int32_t& cols) {
  cols = window.last_col - window.first_col + 1;
  rows = window.last_row - window.first_row + 1;
  int32_t* cut = zalloc_array<int32_t>(static_cast<int64_t>(rows) * cols * B);
  if (cut == nullptr) fail_stdout(kStatusFatal, "no memoria\n");
  for (int64_t b = 0; b < B; ++b) {
    for (int64_t r = 0; r < rows; ++r) {
      std::memcpy(cut + (b * rows + r) * cols, out + (b * V + window.first_row + r) * H + window.first_col,
                  static_cast<size_t>(cols) * sizeof(int32_t));
    }
  }
  return cut;
}

void write_window(const char* output_path, const int32_t* out, const Window& window) {
  const formats::CubeFormat format = formats::output_format_of(output_path);
  if (format == formats::CubeFormat::kMat) {
    exportMATFile_limit(output_path, out, V, H, B, window);
    return;
  }
  int32_t rows = 0;
  int32_t cols = 0;
  int32_t* cut = cut_window(out, window, rows, cols);
  formats::export_raster_cube(output_path, format, cut, rows, cols, B, formats::RasterMetadata(), nullptr);
  std::free(cut);
}

}  // namespace

void run_generator(const char* mat_path, const char* scale_text, const char* angle_text, const char* output_path) {
  const double scale = std::strtod(scale_text, nullptr);
  const long angle = std::strtol(angle_text, nullptr, 10);
  // The sampling step is 1/scale: a zero scale (also what a non-number reads
  // as) or an infinite one leaves nothing meaningful to sample.
  if (scale == 0 || !std::isfinite(scale)) fail_stdout(kStatusFailure, "The scale must be a non-zero number.\n");

  OwnedBlock<int32_t> cube(importCubeFile(mat_path));
  reorder_dataset_PV(cube.get());
  OwnedBlock<int32_t> out(new_output_cube());
  const int k = smoothing_width(scale);
  if (k != 0) filtrado_medio(cube.get(), k);

  Window window;
  // Minus the angle as a double: negating LONG_MIN as a long would overflow.
  dristel_imagen(cube.get(), out.get(), 0, 0, &window, 1.0 / scale, -static_cast<double>(angle));
  reorder_dataset_BV(out.get());
  write_window(output_path, out.get(), window);
  cube.reset();
  out.reset();
}

}  // namespace dristel
