// The bands of a cube handed to a writer a few at a time, made as the writer
// asks for them, so that the whole cube is never held.
#pragma once

#include <cstdint>
#include <functional>

struct BandSource {
  // Fills bands [first, first + count) of the cube, rows x cols samples
  // each, band after band into `bands`. The writer asks for the bands in
  // order, each once.
  std::function<void(int64_t first, int64_t count, int32_t* bands)> fill;
  // The most bands the writer asks for at once (at least 1).
  int64_t bands_at_once = 1;
};
