/*
 * Turns a variable's stored samples into an integer cube in two passes over the same array. The
 * element type is picked at run time, the first pass gathers magnitudes, and the second needs that
 * survey finished, since it takes both the factor and the outlier test from it. The caller
 * supplies a cube with room for rows x cols x bands samples.
 */
#include "scaled_import.h"

#include <cmath>
#include <type_traits>

#include "float_samples.h"
#include "samples.h"

namespace mat_internal {

namespace {

template <typename T>
bool finite(T value) {
  if constexpr (std::is_floating_point_v<T>) {
    return std::isfinite(value);
  } else {
    return true;
  }
}

// The first pass: the magnitudes that set the factor.
template <typename T>
void survey(const T* elements, int64_t count, float_samples::MagnitudeSurvey& magnitudes) {
  for (int64_t i = 0; i < count; ++i) {
    if (finite(elements[i])) magnitudes.add(static_cast<double>(elements[i]));
  }
  magnitudes.finish();
}

void mark_no_data(ScaledMatCube& scaled, int64_t pixel, int64_t pixels) {
  // Allocated at the first bad sample, so an empty mask means every pixel has data.
  if (scaled.no_data.empty()) scaled.no_data.assign(static_cast<size_t>(pixels), 0);
  scaled.no_data[static_cast<size_t>(pixel)] = 1;
}

// The second pass, from MAT's column-major order into the BV cube.
template <typename T>
void convert(const T* elements, int64_t rows, int64_t cols, int64_t bands,
             const float_samples::MagnitudeSurvey& magnitudes, int32_t* cube, ScaledMatCube& scaled) {
  const int64_t pixels = rows * cols;
  for (int64_t b = 0; b < bands; ++b) {
    for (int64_t c = 0; c < cols; ++c) {
      for (int64_t r = 0; r < rows; ++r) {
        const double value = static_cast<double>(elements[r + c * rows + b * pixels]);
        // Rows and columns swap order within a band: with 2 rows and 3 cols, r = 1, c = 0, b = 1
        // reads element 7 and writes cube index 9.
        const int64_t pixel = r * cols + c;
        const bool outlier = std::isfinite(value) && magnitudes.is_outlier(value);
        if (outlier) ++scaled.outliers;
        if (outlier || !std::isfinite(value)) {
          cube[b * pixels + pixel] = 0;
          mark_no_data(scaled, pixel, pixels);
        } else {
          cube[b * pixels + pixel] = float_samples::scaled_sample(value, magnitudes.factor());
        }
      }
    }
  }
}

template <typename T>
ScaledMatCube scale_elements(const T* elements, int64_t rows, int64_t cols, int64_t bands, int32_t* cube) {
  // Static: the survey's bins are large, and one variable is scaled at a time.
  static float_samples::MagnitudeSurvey magnitudes;
  // The static keeps the previous variable's magnitudes, which would otherwise enter this factor.
  magnitudes = float_samples::MagnitudeSurvey();
  survey(elements, rows * cols * bands, magnitudes);
  ScaledMatCube scaled;
  convert(elements, rows, cols, bands, magnitudes, cube, scaled);
  scaled.factor = magnitudes.factor();
  return scaled;
}

}  // namespace

ScaledMatCube scale_variable(const void* data, uint32_t data_type, bool single, int64_t rows, int64_t cols,
                             int64_t bands, int32_t* cube) {
  ScaledMatCube scaled;
  with_numeric_type(data_type, [&](auto element) {
    using T = decltype(element);
    scaled = scale_elements(static_cast<const T*>(data), rows, cols, bands, cube);
  });
  // Set after the scaling, because the assignment in the lambda replaces the whole struct.
  scaled.single = single;
  return scaled;
}

// scale_variable does not store its result here; callers assign through the reference.
ScaledMatCube& last_scaled_mat_cube() {
  static ScaledMatCube scaled;
  return scaled;
}

}  // namespace mat_internal
