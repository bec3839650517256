// Where and how the registered cube is written: the file the command line
// names (registered.mat by default), its format, the grid and band
// descriptions it carries over, and the quick look.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "band_source.h"
#include "cube_file.h"

namespace velkaro {

// Where a registered cube made on a window of the reference's grid (--geo)
// lies in that grid: the file holds the whole grid, the window placed at
// (row0, col0), no data (0 in MAT files) around it.
struct GridWindow {
  bool placed = false;
  int32_t grid_rows = 0;
  int32_t grid_cols = 0;
  int32_t row0 = 0;
  int32_t col0 = 0;
};

struct RegisteredOutput {
  std::string path = "./registered.mat";
  std::string quicklook_path;  // "" for none
  std::string reference_path;  // gives its grid to a GeoTIFF or ENVI output
  std::string target_path;     // gives its bands' descriptions
  std::string target_read_path;  // the file the target's samples came from, when not target_path
  GridWindow window;
  // When set, the factor that turned the samples into the cube's integers
  // (0 for none) and the MAT class of scaled samples, in place of those of
  // the file the target was read from: --apply of a --geo record writes the
  // values as the run that made it wrote them.
  bool samples_given = false;
  double sample_scale = 0.0;
  ScaledMatClass scaled_class = ScaledMatClass::kNone;
  // When set, called in place of writing the cube the assembly made: --geo
  // makes its output from the original target instead.
  void (*made_elsewhere)() = nullptr;
};

// Set once by the run, before the assembly.
void plan_registered_output(const RegisteredOutput& plan);
const RegisteredOutput& registered_output_plan();

// The file the target's samples were read from: target_read_path, else target_path.
const std::string& registered_target_samples_path();

// Whether the output marks pixels outside the target's footprint as no data
// (GeoTIFF and ENVI do; a MAT file keeps them 0).
bool registered_output_marks_no_data();

// Writes the BV cube rows x cols x bands to the planned file; `outside`
// (rows x cols, 1 outside the target's footprint) for the formats that mark
// it, else nullptr. A planned window places the cube in the whole grid.
void write_registered_cube(const int32_t* cube, int32_t rows, int32_t cols, int32_t bands,
                           const std::vector<uint8_t>* outside);

// Whether the planned file of a rows x cols x bands cube is written from its
// bands as they are made, so that the cube is never held whole: GeoTIFF,
// ENVI and version-5 MAT files, also of a scaled target's values, and MAT
// 7.3 files of integers (not of scaled values, which matio writes), nor a
// cube placed in a grid or made elsewhere, nor a
// cube without samples; never in the straightforward build, whose whole
// cube is the yardstick.
bool registered_output_streams(int32_t rows, int32_t cols, int32_t bands);
// Writes that file, the bands taken from `source` in order.
void write_registered_cube(const BandSource& source, int32_t rows, int32_t cols, int32_t bands,
                           const std::vector<uint8_t>* outside);

}  // namespace velkaro
