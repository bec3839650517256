#include "logpolar.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "failure.h"
#include "fft_fast.h"
#include "fft_panel.h"
#include "frft_fast.h"
#include "interpolation_kernels.h"
#include "logpolar_fast.h"
#include "logpolar_grid.h"
#include "numeric_path.h"
#include "parallel.h"
#include "reference/logpolar.h"

namespace velkaro {

namespace {

using namespace logpolar_detail;

// dst <- src, count samples, in slices over the threads.
void copy_samples(cplx* dst, const cplx* src, int64_t count) {
  constexpr int64_t kSlice = int64_t{1} << 15;
  const int64_t slices = (count + kSlice - 1) / kSlice;
  const int threads = fast::threads_for(slices, count);
#pragma omp parallel for num_threads(threads) schedule(static) if (threads > 1)
  for (int64_t s = 0; s < slices; ++s) {
    const int64_t first = s * kSlice;
    const int64_t n = count - first < kSlice ? count - first : kSlice;
    std::memcpy(dst + first, src + first, static_cast<size_t>(n) * sizeof(cplx));
  }
}

// The high-pass weighting with the column factors formed once per call
// instead of once per sample: the same cosines of the same arguments.
void weight_by_highpass(cplx* image, int cols, int rows) {
  const double row_step = 1.0 / (rows - 1);
  const double col_step = 1.0 / (cols - 1);
  double* along = zalloc_array<double>(cols);
  if (along == nullptr) fail_stdout(kStatusFatal, "no memoria\n");
  for (int j = 0; j < cols; ++j) along[j] = std::cos((j * col_step - 0.5) * kPi);
  const int threads = fast::threads_for(rows, cell_count(cols, rows));
#pragma omp parallel for num_threads(threads) schedule(static) if (threads > 1)
  for (int i = 0; i < rows; ++i) {
    const double across = std::cos((i * row_step - 0.5) * kPi);
    cplx* row = image + static_cast<int64_t>(i) * cols;
    for (int j = 0; j < cols; ++j) {
      const double X = across * along[j];
      const double W = (1 - X) * (2 - X);
      row[j].re = row[j].re * W;
      row[j].im = row[j].im * W;
    }
  }
  std::free(along);
}

// image <- image with its spectrum weighted by the high-pass emphasis: the
// plane whose fractional spectra the levels are.
void highpass_in_place(cplx* image, int cols, int rows) {
  const int ex = exponent_of(cols);
  const int ey = exponent_of(rows);
  fast::FFT2D(image, ex, ey);
  weight_by_highpass(image, cols, rows);
  fast::IFFT2D(image, ex, ey);
}

// Level 0 <- the high-passed source; then every level <- the magnitude of its
// fractional spectrum.
void build_pyramid(cplx* pyramid, const cplx* source, int cols, int rows) {
  const int64_t level_size = cell_count(cols, rows);
  const int ex = exponent_of(cols);
  const int ey = exponent_of(rows);
  copy_samples(pyramid, source, level_size);
  highpass_in_place(pyramid, cols, rows);
  for (int L = 1; L < kLevels; ++L) copy_samples(pyramid + L * level_size, pyramid, level_size);
  // The levels' transforms share their regions.
  fast::FRFT2D_magnitude_planes(pyramid, kLevels, ex, ey, kOrders);
}

// One row of the map: the ring of one radius.
VELKARO_VECTOR_CLONES void fill_ring(cplx* cells, double radius, const double* cosines, const double* sines,
                                     const PolarGrid& grid, const cplx* pyramid, int cols, int rows, int nangles) {
  const int64_t level_size = cell_count(cols, rows);
  for (int k = 0; k < nangles; ++k) {
    const Point p = {(radius * cosines[k] + grid.cx) - 1, (radius * sines[k] + grid.cy) - 1};
    Point at;
    const int L = level_and_position(cols, rows, p, &at);
    cells[k] = L >= 0 ? fast::bicubica(pyramid + L * level_size, cols, rows, at.x, at.y) : cplx{0.0, 0.0};
  }
}

// The cosine and sine of every angle, formed once per map rather than once per cell.
struct Angles {
  PolarGrid grid;
  OwnedBlock<double> cosines;
  OwnedBlock<double> sines;

  Angles(int cols, int rows, int nangles)
      : grid(polar_grid(cols, rows, nangles)),
        cosines(zalloc_array<double>(nangles)),
        sines(zalloc_array<double>(nangles)) {
    if (cosines.get() == nullptr || sines.get() == nullptr) fail_stdout(kStatusFatal, "no memoria\n");
    for (int k = 0; k < nangles; ++k) {
      const double theta = k * grid.dtheta;
      cosines.get()[k] = std::cos(theta);
      sines.get()[k] = std::sin(theta);
    }
  }
};

// The map, rows of radii over the threads.
void fill_map(cplx* map, const double* radii, const cplx* pyramid, int cols, int rows, int nradii, int nangles) {
  const Angles angles(cols, rows, nangles);
  const int threads = fast::threads_for(nradii, cell_count(nradii, nangles) * 16);
#pragma omp parallel for num_threads(threads) schedule(dynamic, 4) if (threads > 1)
  for (int j = 0; j < nradii; ++j) {
    fill_ring(map + static_cast<int64_t>(j) * nangles, radii[j], angles.cosines.get(), angles.sines.get(),
              angles.grid, pyramid, cols, rows, nangles);
  }
}

// The cells of one ring that `level` serves, read from that level's plane;
// in the pass of level 0 also the cells that no level contains, which are zero.
VELKARO_VECTOR_CLONES void fill_ring_of_level(cplx* cells, double radius, const Angles& angles, const cplx* plane,
                                              int level, int cols, int rows, int nangles) {
  const double* cosines = angles.cosines.get();
  const double* sines = angles.sines.get();
  for (int k = 0; k < nangles; ++k) {
    const Point p = {(radius * cosines[k] + angles.grid.cx) - 1, (radius * sines[k] + angles.grid.cy) - 1};
    Point at;
    const int L = level_and_position(cols, rows, p, &at);
    if (L == level) {
      cells[k] = fast::bicubica(plane, cols, rows, at.x, at.y);
    } else if (L < 0 && level == 0) {
      cells[k] = cplx{0.0, 0.0};
    }
  }
}

// The map a level at a time: each level's plane is the magnitude of the
// fractional spectrum of a copy of the high-passed image, the last level's of
// that image itself, so that one plane is held beside it instead of three.
// Every cell reads the one level that serves it, as from the pyramid.
void fill_map_by_levels(cplx* map, const double* radii, cplx* highpassed, cplx* level_plane, int cols, int rows,
                        int nradii, int nangles) {
  const int ex = exponent_of(cols);
  const int ey = exponent_of(rows);
  const Angles angles(cols, rows, nangles);
  for (int L = 0; L < kLevels; ++L) {
    const bool last = L == kLevels - 1;
    cplx* plane = last ? highpassed : level_plane;
    if (!last) copy_samples(plane, highpassed, cell_count(cols, rows));
    fast::FRFT2D_magnitude(plane, ex, ey, kOrders[L]);
    const int threads = fast::threads_for(nradii, cell_count(nradii, nangles) * 16);
#pragma omp parallel for num_threads(threads) schedule(dynamic, 4) if (threads > 1)
    for (int j = 0; j < nradii; ++j) {
      fill_ring_of_level(map + static_cast<int64_t>(j) * nangles, radii[j], angles, plane, L, cols, rows, nangles);
    }
  }
}

}  // namespace

int pyramid_level(int cols, int rows, double x, double y) {
  Point at;
  return level_and_position(cols, rows, {x, y}, &at);
}

namespace fast {

void logPolar_frft(const cplx* source, cplx* map, double* radii, int cols, int rows, int nradii, int nangles) {
  // The high-pass weighting spans each axis from end to end and has no value
  // on a side of a single sample: such a map stays zero.
  if (cols < 2 || rows < 2) {
    reference::logPolar_frft(source, map, radii, cols, rows, nradii, nangles);
    return;
  }
  const int64_t level_size = cell_count(cols, rows);
  // The pyramid is kept from one call to the next (the search makes sixteen
  // maps of one size in a row); every sample of it is written before it is read.
  if (level_size > INT64_MAX / (2 * kLevels)) fail_stdout(kStatusFatal, "no memoria\n");
  const ThreadScratch area(1, 2 * kLevels * level_size);
  cplx* pyramid = reinterpret_cast<cplx*>(area.slot(0));
  build_pyramid(pyramid, source, cols, rows);
  fill_radius_table(radii, cols, nradii);
  fill_map(map, radii, pyramid, cols, rows, nradii, nangles);
}

void logPolar_frft_in_place(cplx* source, cplx* map, double* radii, cplx* level_plane, int cols, int rows,
                            int nradii, int nangles) {
  if (cols < 2 || rows < 2) {
    reference::logPolar_frft(source, map, radii, cols, rows, nradii, nangles);
    return;
  }
  highpass_in_place(source, cols, rows);
  fill_radius_table(radii, cols, nradii);
  fill_map_by_levels(map, radii, source, level_plane, cols, rows, nradii, nangles);
}

void highpass(cplx* image, int cols, int rows) {
  // An axis of a single sample has no span, and such an image is left as it is.
  if (cols < 2 || rows < 2) return;
  weight_by_highpass(image, cols, rows);
}

}  // namespace fast

void logPolar_frft(const cplx* source, cplx* map, double* radii, int cols, int rows, int nradii, int nangles) {
  selected::logPolar_frft(source, map, radii, cols, rows, nradii, nangles);
}

void highpass(cplx* image, int cols, int rows) { selected::highpass(image, cols, rows); }

}  // namespace velkaro
