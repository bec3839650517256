// A cube in memory as the stages read it: its integer sample type and the
// place of every sample.
#pragma once

#include <cstdint>

#include "sample_type.h"

namespace velkaro {

// The sample types a cube in memory may hold (sample_type.h), named as the
// stages name them.
using PixelType = CubeSampleType;

// A cube in memory as it lies, in any order of its axes: sample (r, c, b) is
// the element at data + r * row_stride + c * col_stride + b * band_stride,
// the strides counted in samples (a NumPy array's strides divided by its
// item size). The memory stays the caller's and must outlive the view.
struct PixelView {
  const void* data = nullptr;
  PixelType type = PixelType::kInt32;
  int64_t rows = 0;
  int64_t cols = 0;
  int64_t bands = 0;
  int64_t row_stride = 0;
  int64_t col_stride = 0;
  int64_t band_stride = 0;
};

}  // namespace velkaro
