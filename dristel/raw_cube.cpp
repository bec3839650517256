/*
 * Reads and writes raw cubes through the shared raw-format helpers; each save opens, writes header
 * then samples, and closes.
 */
#include "raw_cube.h"

#include <cstdio>

#include "raw_format.h"

namespace dristel {

int32_t* read_raw(const char* path) { return read_raw_adopting_header(path); }

void save_raw(const char* path, const int32_t* cube) {
  OutputFile out = open_raw_output(path);
  write_raw_header(out.stream, RawHeader{B, H, V});
  // Samples keep their memory order, whether PV or BV.
  std::fwrite(cube, sizeof(int32_t), static_cast<size_t>(cube_samples()), out.stream);
  close_raw_output(out, path);
}

void save_raw_limit(const char* path, const int32_t* cube, const Window& window) {
  OutputFile out = open_raw_output(path);
  // Both bounds are inclusive: columns 2 to 5 give width 4.
  write_raw_header(out.stream, RawHeader{B, window.last_col - window.first_col + 1,
                                         window.last_row - window.first_row + 1});
  for (int64_t row = window.first_row; row <= window.last_row; ++row) {
    for (int64_t col = window.first_col; col <= window.last_col; ++col) {
      // In PV order a pixel's B samples are contiguous, so one write takes them all.
      std::fwrite(cube + (row * H + col) * B, sizeof(int32_t), static_cast<size_t>(B), out.stream);
    }
  }
  close_raw_output(out, path);
}

}  // namespace dristel
