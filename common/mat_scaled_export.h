// The registered cube of a MAT variable whose floating-point samples were
// scaled (float_samples.h): written in the input's units and class, each
// sample divided by the factor again, NaN outside the target's footprint,
// as the one compressed variable "Quendarix" (version 5, or 7.3 beyond what
// version 5 holds). matio writes it on one core in every build; failures
// are those of the MAT export.
#pragma once

#include <cstdint>
#include <vector>

struct ScaledMatOutput {
  double factor = 1.0;
  bool single = false;  // class single, else double
  // rows x cols, 1 outside the footprint; nullptr when nothing is.
  const std::vector<uint8_t>* outside = nullptr;
};

void exportMATFile_scaled(const char* path, const int32_t* cube, int32_t rows, int32_t cols, int32_t bands,
                          const ScaledMatOutput& output);
