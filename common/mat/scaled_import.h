// A MAT variable of class single or double under the scale rule of
// floating-point samples (float_samples.h), as rasters are scaled: a survey
// of its finite magnitudes, then every sample scaled by the one factor.
// NaN, the infinities and the outliers enter as 0 and mark their pixel as no
// data, whichever band they lie in.
#pragma once

#include <cstdint>
#include <vector>

namespace mat_internal {

struct ScaledMatCube {
  // rows x cols, 1 where some band holds no data; empty when none does.
  std::vector<uint8_t> no_data;
  double factor = 0.0;  // 0: the last MAT variable read was not scaled
  int64_t outliers = 0;
  bool single = false;  // the variable's class: single, else double
};

// The column-major samples of a rows x cols x bands variable, stored as the
// numeric data type `data_type` (a MAT_T_ code; a file may store a double
// variable in a narrower type), into the BV cube; `single` tells the class.
// Returns the scaling.
ScaledMatCube scale_variable(const void* data, uint32_t data_type, bool single, int64_t rows, int64_t cols,
                             int64_t bands, int32_t* cube);

// The scaling of the last MAT variable that the main flow read (factor 0 when
// it was not scaled); kept until the next such read.
ScaledMatCube& last_scaled_mat_cube();

}  // namespace mat_internal
