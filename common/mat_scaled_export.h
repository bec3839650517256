// The registered cube of a MAT variable whose floating-point samples were
// scaled (float_samples.h): written in the input's units and class, each
// sample divided by the factor again, NaN outside the target's footprint,
// as the one compressed variable "Quendarix" (version 5, or 7.3 beyond what
// version 5 holds). A version-5 file is compressed in chunks on all cores,
// as the other MAT outputs are (the content of matio's file, which the
// straightforward build and version 7.3 still have matio write on one core);
// failures are those of the MAT export.
#pragma once

#include <cstdint>
#include <vector>

#include "band_source.h"

struct ScaledMatOutput {
  double factor = 1.0;
  bool single = false;  // class single, else double
  // rows x cols, 1 outside the footprint; nullptr when nothing is.
  const std::vector<uint8_t>* outside = nullptr;
};

void exportMATFile_scaled(const char* path, const int32_t* cube, int32_t rows, int32_t cols, int32_t bands,
                          const ScaledMatOutput& output);

// Whether that file is written from the cube's bands as they are made, so
// that the cube is never held whole (a version-5 file of at least one
// sample, outside the straightforward build).
bool exportMATFile_scaled_takes_bands(int32_t rows, int32_t cols, int32_t bands, const ScaledMatOutput& output);
// Writes it so, the bands taken from `source` in order.
void exportMATFile_scaled_bands(const char* path, const BandSource& source, int32_t rows, int32_t cols,
                                int32_t bands, const ScaledMatOutput& output);
