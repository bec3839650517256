// The cube model shared by both programs.
//
// A cube is one flat heap array of 32-bit signed samples. Its dimensions are
// never stored with it: they are the process-wide H (columns), V (rows) and B
// (bands) in force when a routine walks it. Two layouts exist:
//   BV (band-sequential): index b*V*H + r*H + c
//   PV (pixel-vector):    index (r*H + c)*B + b
// Sizes and indices of whole cubes are formed in 64-bit arithmetic.
#pragma once

#include <cstdint>

extern int32_t H;  // samples per line (columns)
extern int32_t V;  // lines (rows)
extern int32_t B;  // spectral bands

// Inclusive bounding box of a cube's pixels, in this order.
struct Window {
  int32_t first_col;
  int32_t last_col;
  int32_t first_row;
  int32_t last_row;
};

// H*V*B in 64 bits; 0 when any dimension is not positive, INT64_MAX when the
// product does not fit.
int64_t cube_samples();
// H*V in 64 bits; 0 when either dimension is not positive.
int64_t cube_pixels();

// In-place conversions between the layouts of a cube of the current size.
// Each holds one scratch cube for the duration of the call.
void reorder_dataset_PV(int32_t* cube);
void reorder_dataset_BV(int32_t* cube);
