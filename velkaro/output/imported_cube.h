// A MAT cube of a run as one step hands it to the next.
//
// The reduction reads both input cubes and the assembly at the end of the run
// needs them again. The cube the reduction read travels to the assembly as
// this value, so that the file is not read and inflated a second time. A cube
// not kept (the straightforward reduction reorders it in place) carries its
// dimensions only; the step that needs its samples reads the file again.
//
// The samples are the cube model's 32-bit integers as read, or, once the cube
// is held in its narrowest type, 8- or 16-bit integers of the same values:
// a cube of 16-bit samples takes half the memory while the other is read.
// The stages that read a narrow cube convert a band, a row or a piece of it
// at a time to the 32-bit samples, exactly.
#pragma once

#include <cstdint>

#include "pixel_view.h"

namespace velkaro {

class ImportedCube {
 public:
  // No cube: nothing kept and no dimensions known.
  ImportedCube() = default;
  // Takes over `samples` (BV, rows x cols x bands, from std::malloc, freed
  // with this object); nullptr makes a cube not kept, of these dimensions.
  ImportedCube(int32_t* samples, int32_t rows, int32_t cols, int32_t bands);
  // The same for samples of any of the integer types.
  ImportedCube(void* samples, PixelType type, int32_t rows, int32_t cols, int32_t bands);
  // The cube of `path` read now; importMATFile sets H, V and B to its dimensions.
  static ImportedCube import(const char* path);
  // The same cube, held in the raster's own type where its bands are all of
  // one 8- or 16-bit integer type (importCubeFile_in_own_type).
  static ImportedCube import_in_own_type(const char* path);
  ~ImportedCube();
  ImportedCube(ImportedCube&& other) noexcept;
  ImportedCube& operator=(ImportedCube&& other) noexcept;
  ImportedCube(const ImportedCube&) = delete;
  ImportedCube& operator=(const ImportedCube&) = delete;

  bool kept() const { return samples_ != nullptr; }
  PixelType type() const { return type_; }
  // The samples of a cube of 32-bit samples; a narrow cube has none to give
  // (a failure of the program, status 2).
  const int32_t* samples() const;
  // The kept cube's samples as they lie, band after band, row by row.
  PixelView view() const;
  // Band `band` as 32-bit samples into `out` (rows x cols).
  void band_as_int32(int64_t band, int32_t* out) const;
  int32_t rows() const { return rows_; }
  int32_t cols() const { return cols_; }
  int32_t bands() const { return bands_; }

  // Sets H, V and B to this cube's dimensions, as reading it did.
  void make_dimensions_current() const;
  // Whether H, V and B are this cube's dimensions.
  bool dimensions_in_force() const;
  // Frees every band but band 0: the cube becomes rows x cols x 1.
  void keep_first_band_only();
  // Holds a kept cube of 32-bit samples in the narrowest of int8, uint8,
  // int16, uint16 and int32 that holds all its values, in place: the block
  // shrinks, and no second copy is made.
  void hold_in_narrowest_type();

 private:
  void* samples_ = nullptr;
  PixelType type_ = PixelType::kInt32;
  int32_t rows_ = 0;
  int32_t cols_ = 0;
  int32_t bands_ = 0;
};

// `cube` when it was kept; otherwise the cube of `path`, read now.
ImportedCube kept_or_imported(ImportedCube cube, const char* path);

}  // namespace velkaro
