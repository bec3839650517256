// The continuous similarity of a registration, and the one-step resampling of
// the target with it.
//
// A Similarity holds the values of the Result block: the registered image at
// (y, x) reads the target warped by (scale, angle) at (y + dy, x + dx). With
// the assembly's frame (R x C, the larger of the two sizes; the target laid
// into it at row0 = (R - Rt)/2, col0 = (C - Ct)/2) and the warp's geometry
// (warp_geometry.h: centre cr = R - R/2, cc = C - C/2, the start offsets r0,
// c0 that follow the angle's quadrant and the frame's parity), reference
// pixel (y, x) reads the target at
//
//   row = cr - row0 + s * ((y + dy + r0) * cos(t) - (x + dx + c0) * sin(t))
//   col = cc - col0 + s * ((y + dy + r0) * sin(t) + (x + dx + c0) * cos(t))
//
// with s = scale and t = angle in radians (angle taken in [0, 360)). For whole
// dy, dx this is exactly where dristel_imagen followed by the assembly's shift
// reads; for fractional ones it is the same map, continued.
#pragma once

#include <cstdint>

namespace velkaro {

// Scale and angle (degrees) as the warps take them, shifts in reference pixels.
struct Similarity {
  double scale = 1.0;
  double angle = 0.0;
  double dy = 0.0;
  double dx = 0.0;
};

// The assembly's frame (the output size), the reference's and the target's sizes.
struct WarpFrame {
  int32_t rows = 0;
  int32_t cols = 0;
  int32_t reference_rows = 0;
  int32_t reference_cols = 0;
  int32_t target_rows = 0;
  int32_t target_cols = 0;
};

// The frame of a reference and a target: the larger size on each axis.
WarpFrame warp_frame(int32_t reference_rows, int32_t reference_cols, int32_t target_rows, int32_t target_cols);

// The map above, its terms formed once: target position of reference (y, x).
struct SimilarityMap {
  double centre_row, centre_col;  // cr, cc
  double row_offset, col_offset;  // dy + r0, dx + c0
  double target_row0, target_col0;
  double s, cos_t, sin_t;

  double row(double y, double x) const {
    return centre_row + s * ((y + row_offset) * cos_t - (x + col_offset) * sin_t) - target_row0;
  }
  double col(double y, double x) const {
    return centre_col + s * ((y + row_offset) * sin_t + (x + col_offset) * cos_t) - target_col0;
  }
};

SimilarityMap similarity_map(const WarpFrame& frame, const Similarity& similarity);

// The Similarity whose map sends reference (centre_y, centre_x) to target
// (row, col) with this scale and angle (radians, any value): the inverse of
// similarity_map for the refinement's own parameters.
Similarity similarity_through(const WarpFrame& frame, double scale, double radians, double centre_y, double centre_x,
                              double row, double col);

// The target (rows x cols of the frame's target size) resampled into the
// frame in one step: bicubica at the mapped position, zero outside the
// target. `covered` (optional, frame-sized) gets 1 where the position lies
// within the target's samples, 0 elsewhere.
void warp_image(const double* target, double* out, const WarpFrame& frame, const Similarity& similarity,
                uint8_t* covered = nullptr);
// The same for a band of samples; the interpolated values are truncated
// toward zero, saturating at the 32-bit range.
void warp_band(const int32_t* target, int32_t* out, const WarpFrame& frame, const Similarity& similarity);

// Whether a target position lies within the target's samples.
bool covers(const WarpFrame& frame, double row, double col);

// Mean over the reference pixels that the true map sends into the target of
// |true position - estimated position| / true scale: the misregistration in
// reference pixels. -1 when no pixel is covered.
double mean_residual(const WarpFrame& frame, const Similarity& truth, const Similarity& estimate);

}  // namespace velkaro
