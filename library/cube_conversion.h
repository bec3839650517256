// A cube view of the caller turned into the registration's cube: 32-bit
// samples, band after band, as the readers of files make it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "imported_cube.h"
#include "velkaro/velkaro.hpp"

namespace velkaro {

struct ConvertedCube {
  ImportedCube cube;
  // rows x cols, 1 where some band holds no data; empty when none does.
  std::vector<uint8_t> no_data;
  double factor = 1.0;  // the power of two a floating-point cube was scaled by
};

// The samples of `view` as the MAT and raster readers convert theirs:
// integers held to the 32-bit range, floating-point values truncated toward
// zero or scaled by `rule` (float_samples.h: NaN, the infinities and the
// outliers then enter as 0 and mark their pixel as no data). A view that
// cannot be read (no data, a size of 0 or beyond 32 bits) stops the call;
// `role` ("reference", "target") names it. With `warn`, a cube whose every
// sample truncated to 0 is told to the warning handler.
ConvertedCube converted_cube(const CubeView& view, FloatSamples rule, const char* role, bool warn);

// A frame of rows x columns that the resampling can make, or the end of the call.
void refuse_frame(int64_t rows, int64_t columns);

void set_library_warning_handler(std::function<void(const std::string&)> handler);
// `text` to the handler, when there is one.
void library_warning(const std::string& text);

}  // namespace velkaro
