// Writes a synthetic reference cube for the timing of whole runs:
// make_cube <side> <bands> <out.mat>, or make_cube <rows>x<cols> <bands>
// <out.mat> for a strip. dristel makes the target from it.
//
// The scene mixes a few abundance maps (smooth blobs and stripes) through
// band-dependent spectra, plus a little noise, so that the principal
// components carry structure.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <random>
#include <vector>

#include "readmat_libmatio.h"

namespace {

constexpr int kMaps = 5;
constexpr double kPi = 3.141592653589793;

struct Blob {
  double x, y, radius, weight;
};

// The abundance of map `k` at a (fractional) position of the scene.
double abundance(const std::vector<Blob>& blobs, int k, double x, double y, double rows, double cols) {
  double value = 0.0;
  for (const Blob& b : blobs) {
    const double dx = x - b.x;
    const double dy = y - b.y;
    value += b.weight * std::exp(-(dx * dx + dy * dy) / (b.radius * b.radius));
  }
  // A different stripe pattern for each map.
  value += 0.3 * (1.0 + std::sin(2.0 * kPi * (x * (k + 1) / cols + y * (kMaps - k) / rows)));
  return value;
}

int32_t* make_cube(int rows, int cols, int bands, const std::vector<std::vector<Blob>>& blobs,
                   const std::vector<std::vector<double>>& spectra) {
  const int64_t band_size = static_cast<int64_t>(rows) * cols;
  int32_t* cube = static_cast<int32_t*>(std::calloc(static_cast<size_t>(band_size * bands), sizeof(int32_t)));
  if (cube == nullptr) {
    std::fprintf(stderr, "make_cube: no memory\n");
    std::exit(1);
  }
  std::mt19937 engine(1);
  std::normal_distribution<double> noise(0.0, 4.0);
  std::vector<double> mix(kMaps);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      for (int k = 0; k < kMaps; ++k) mix[k] = abundance(blobs[k], k, c, r, rows, cols);
      for (int b = 0; b < bands; ++b) {
        double value = 200.0;
        for (int k = 0; k < kMaps; ++k) value += spectra[k][b] * mix[k];
        cube[b * band_size + static_cast<int64_t>(r) * cols + c] = static_cast<int32_t>(value + noise(engine));
      }
    }
  }
  return cube;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "Use: make_cube <side>|<rows>x<cols> <bands> <out.mat>\n");
    return 1;
  }
  int rows = std::atoi(argv[1]);
  const char* times = std::strchr(argv[1], 'x');
  const int cols = times != nullptr ? std::atoi(times + 1) : rows;
  const int bands = std::atoi(argv[2]);
  if (rows < 8 || cols < 8 || bands < 8) {
    std::fprintf(stderr, "make_cube: side and bands must be at least 8\n");
    return 1;
  }
  std::mt19937 engine(2024);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<std::vector<Blob>> blobs(kMaps);
  // A strip gets twelve blobs a map for every square of its shorter side.
  const int blob_count = 12 * std::max(1, std::max(rows, cols) / std::min(rows, cols));
  for (auto& list : blobs) {
    for (int i = 0; i < blob_count; ++i) {
      list.push_back({cols * (0.15 + 0.7 * unit(engine)), rows * (0.15 + 0.7 * unit(engine)),
                      std::min(rows, cols) * (0.02 + 0.1 * unit(engine)), 0.5 + unit(engine)});
    }
  }
  std::vector<std::vector<double>> spectra(kMaps, std::vector<double>(bands));
  for (int k = 0; k < kMaps; ++k) {
    const double centre = unit(engine) * bands;
    const double width = 2.0 + unit(engine) * bands / 2.0;
    for (int b = 0; b < bands; ++b) {
      spectra[k][b] = 1500.0 * std::exp(-((b - centre) * (b - centre)) / (2.0 * width * width)) + 100.0 * unit(engine);
    }
  }
  int32_t* cube = make_cube(rows, cols, bands, blobs, spectra);
  exportMATFile(argv[3], cube, rows, cols, bands);
  std::free(cube);
  return 0;
}
