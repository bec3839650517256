#include "quendarix_chunks.h"

#include <algorithm>

namespace mat_internal {

ChunkGrid chunk_grid(int64_t rows, int64_t cols, int64_t bands) {
  ChunkGrid grid;
  grid.rows = rows;
  grid.cols = cols;
  grid.bands = bands;
  grid.chunk_rows = std::min(rows, kTileSide);
  grid.chunk_cols = std::min(cols, std::max(kTileSide, kChunkSamples / grid.chunk_rows));
  // A tile shorter than kTileSide on both sides still falls short of a full one.
  grid.chunk_rows = std::min(rows, std::max(grid.chunk_rows, kChunkSamples / grid.chunk_cols));
  grid.chunk_bands = std::min(bands, std::max<int64_t>(1, kChunkSamples / (grid.chunk_rows * grid.chunk_cols)));
  return grid;
}

void chunk_origin(const ChunkGrid& grid, int64_t index, int64_t origin[3]) {
  const int64_t row_chunk = index % grid.row_chunks();
  const int64_t col_chunk = index / grid.row_chunks() % grid.col_chunks();
  const int64_t band_chunk = index / (grid.row_chunks() * grid.col_chunks());
  origin[0] = band_chunk * grid.chunk_bands;
  origin[1] = col_chunk * grid.chunk_cols;
  origin[2] = row_chunk * grid.chunk_rows;
}

void fill_chunk(const WindowSource& source, const ChunkGrid& grid, int64_t index, double* out) {
  int64_t origin[3];
  chunk_origin(grid, index, origin);
  std::fill(out, out + grid.chunk_samples(), 0.0);
  const int64_t bands = std::min(grid.chunk_bands, grid.bands - origin[0]);
  const int64_t cols = std::min(grid.chunk_cols, grid.cols - origin[1]);
  const int64_t rows = std::min(grid.chunk_rows, grid.rows - origin[2]);
  const int64_t band_samples = source.cube_rows * source.cube_cols;
  // A row of the cube is read in order and spread over the chunk's columns,
  // whose stride of chunk_rows doubles touches a few KiB of lines at most.
  for (int64_t b = 0; b < bands; ++b) {
    double* band_out = out + b * grid.chunk_cols * grid.chunk_rows;
    for (int64_t r = 0; r < rows; ++r) {
      const int32_t* row = source.cube + (origin[0] - source.first_band + b) * band_samples +
                           (source.window.first_row + origin[2] + r) * source.cube_cols + source.window.first_col +
                           origin[1];
      for (int64_t c = 0; c < cols; ++c) band_out[c * grid.chunk_rows + r] = static_cast<double>(row[c]);
    }
  }
}

}  // namespace mat_internal
