// A reduced cube held in memory for the search: the samples its raw file
// holds (PV, every component truncated toward zero) and the file's header.
#pragma once

#include <cstdint>
#include <memory>

#include "imported_cube.h"
#include "raw_format.h"

namespace velkaro {

// The search lays only the leading components of each pixel, so only those
// are held: `components` of the header's bands, pixel after pixel.
struct ReducedCube {
  RawHeader header{0, 0, 0};
  int32_t components = 0;
  std::shared_ptr<const int32_t> samples;  // null: not held, the raw file is read back
  bool held() const { return samples != nullptr; }
};

// What a reduction of a run gives: the cube it read and the reduced cube.
struct Reduction {
  ImportedCube cube;
  ReducedCube reduced;
};

}  // namespace velkaro
