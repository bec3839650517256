// The chunks of "Quendarix" in a MAT 7.3 (HDF5) file.
//
// HDF5 keeps the rows x cols x bands column-major array as the C array
// [bands][cols][rows]. Its chunks are tiles of one band, at most
// kTileSide x kTileSide samples, so that a reader of a band or of a window
// inflates little beyond it, and each chunk (512 KiB) fits HDF5's default
// chunk cache of 1 MiB. Tiles of a thin cube grow along its longer side, and
// those of small bands take several bands, so that no chunk holds much less
// than a full tile's samples. Chunks are numbered in the C order of the chunk
// grid, the order in which HDF5 lays them out and a band is read.
#pragma once

#include <cstdint>

#include "cube.h"

namespace mat_internal {

constexpr int64_t kTileSide = 256;
constexpr int64_t kChunkSamples = kTileSide * kTileSide;

struct ChunkGrid {
  // The array's extents (of the window written).
  int64_t rows = 0;
  int64_t cols = 0;
  int64_t bands = 0;
  // A chunk's extents.
  int64_t chunk_rows = 1;
  int64_t chunk_cols = 1;
  int64_t chunk_bands = 1;

  int64_t row_chunks() const { return (rows + chunk_rows - 1) / chunk_rows; }
  int64_t col_chunks() const { return (cols + chunk_cols - 1) / chunk_cols; }
  int64_t band_chunks() const { return (bands + chunk_bands - 1) / chunk_bands; }
  int64_t count() const { return band_chunks() * col_chunks() * row_chunks(); }
  int64_t chunk_samples() const { return chunk_rows * chunk_cols * chunk_bands; }
};

// The grid of an array of at least one sample.
ChunkGrid chunk_grid(int64_t rows, int64_t cols, int64_t bands);

// Where chunk `index` starts, as HDF5 counts it: band, column, row.
void chunk_origin(const ChunkGrid& grid, int64_t index, int64_t origin[3]);

// The samples of a window of a BV cube, or of the bands of it from
// `first_band` on that a writer in pieces holds (`cube` starts there).
struct WindowSource {
  const int32_t* cube;
  int64_t cube_rows;
  int64_t cube_cols;
  Window window;
  int64_t first_band = 0;
};

// Chunk `index` as doubles in its C order; a chunk reaching beyond the array
// (HDF5 stores edge chunks whole) is padded with zeros.
void fill_chunk(const WindowSource& source, const ChunkGrid& grid, int64_t index, double* out);

}  // namespace mat_internal
