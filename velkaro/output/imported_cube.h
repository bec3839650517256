// A MAT cube of a run as one step hands it to the next.
//
// The reduction reads both input cubes and the assembly at the end of the run
// needs them again. The cube the reduction read travels to the assembly as
// this value, so that the file is not read and inflated a second time. A cube
// not kept (the straightforward reduction reorders it in place) carries its
// dimensions only; the step that needs its samples reads the file again.
#pragma once

#include <cstdint>

namespace velkaro {

class ImportedCube {
 public:
  // No cube: nothing kept and no dimensions known.
  ImportedCube() = default;
  // Takes over `samples` (BV, rows x cols x bands, from std::malloc, freed
  // with this object); nullptr makes a cube not kept, of these dimensions.
  ImportedCube(int32_t* samples, int32_t rows, int32_t cols, int32_t bands);
  // The cube of `path` read now; importMATFile sets H, V and B to its dimensions.
  static ImportedCube import(const char* path);
  ~ImportedCube();
  ImportedCube(ImportedCube&& other) noexcept;
  ImportedCube& operator=(ImportedCube&& other) noexcept;
  ImportedCube(const ImportedCube&) = delete;
  ImportedCube& operator=(const ImportedCube&) = delete;

  bool kept() const { return samples_ != nullptr; }
  const int32_t* samples() const { return samples_; }
  int32_t rows() const { return rows_; }
  int32_t cols() const { return cols_; }
  int32_t bands() const { return bands_; }

  // Sets H, V and B to this cube's dimensions, as reading it did.
  void make_dimensions_current() const;
  // Whether H, V and B are this cube's dimensions.
  bool dimensions_in_force() const;
  // Frees every band but band 0: the cube becomes rows x cols x 1.
  void keep_first_band_only();

 private:
  int32_t* samples_ = nullptr;
  int32_t rows_ = 0;
  int32_t cols_ = 0;
  int32_t bands_ = 0;
};

// `cube` when it was kept; otherwise the cube of `path`, read now.
ImportedCube kept_or_imported(ImportedCube cube, const char* path);

}  // namespace velkaro
