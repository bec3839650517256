#include "candidates.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "correlation.h"
#include "failure.h"
#include "logpolar.h"
#include "options.h"
#include "parallel.h"
#include "progress.h"

namespace velkaro {

namespace {

constexpr int kComponents = 8;

struct SurfaceBuffers {
  int64_t plane_size = 0;  // a*a
  int64_t map_size = 0;    // m = n*n
  int* index_list = nullptr;
  double* tab = nullptr;
  cplx* reference_map = nullptr;
  cplx* target_map = nullptr;
  cplx* sum_surface = nullptr;
};

void allocate_buffers(SurfaceBuffers& buffers, int a) {
  const int n = a / 2;
  buffers.plane_size = static_cast<int64_t>(a) * a;
  buffers.map_size = surface_entries(a);
  buffers.index_list = zalloc_array<int>(buffers.map_size);
  buffers.tab = zalloc_array<double>(n);
  buffers.reference_map = zalloc_array<cplx>(buffers.map_size);
  buffers.target_map = zalloc_array<cplx>(buffers.map_size);
  buffers.sum_surface = zalloc_array<cplx>(buffers.map_size);
  if (buffers.index_list == nullptr || buffers.tab == nullptr || buffers.reference_map == nullptr ||
      buffers.target_map == nullptr || buffers.sum_surface == nullptr) {
    fail_stdout(kStatusFatal, "error al reservar memoria2\n");
  }
}

void free_buffers(SurfaceBuffers& buffers) {
  std::free(buffers.index_list);
  std::free(buffers.tab);
  std::free(buffers.reference_map);
  std::free(buffers.target_map);
  std::free(buffers.sum_surface);
  buffers = SurfaceBuffers{};
}

// Sums the phase-correlation surfaces of the log-polar maps of the eight
// components of both images, in component order.
void build_sum_surface(SurfaceBuffers& buffers, const cplx* reference_planes, const cplx* target_planes, int a) {
  const int n = a / 2;
  const size_t map_bytes = static_cast<size_t>(buffers.map_size) * sizeof(cplx);
  for (int p = 0; p < kComponents; ++p) {
    std::memset(buffers.reference_map, 0, map_bytes);
    std::memset(buffers.target_map, 0, map_bytes);
    logPolar_frft(reference_planes + p * buffers.plane_size, buffers.reference_map, buffers.tab, a, a, n, n);
    logPolar_frft(target_planes + p * buffers.plane_size, buffers.target_map, buffers.tab, a, a, n, n);
    correlacion(buffers.reference_map, buffers.target_map, n, n);
    for (int64_t e = 0; e < buffers.map_size; ++e) {
      buffers.sum_surface[e].re += buffers.target_map[e].re;
      buffers.sum_surface[e].im += buffers.target_map[e].im;
    }
    show_progress("log-polar maps of component", p + 1, kComponents);
  }
}

// The surface's first `count` entries from the highest down, once sorted ascending.
std::vector<Candidate> candidate_list(const SurfaceBuffers& buffers, int a, int count) {
  const int n = a / 2;
  const int64_t m = buffers.map_size;
  // Small images have fewer surface entries than candidates; only those that exist are tried.
  const int candidates = m < count ? static_cast<int>(m) : count;
  std::vector<Candidate> list;
  for (int c = 0; c < candidates; ++c) {
    const int e = buffers.index_list[m - 1 - c];
    const int row = e / n;
    const int column = e % n;
    list.push_back({candidate_scale(buffers.tab, row, n), 360.0 * column / n});
  }
  return list;
}

}  // namespace

std::vector<Candidate> find_candidates(const cplx* reference_planes, const cplx* target_planes, int a) {
  return find_candidates(reference_planes, target_planes, a, kDefaultCandidates);
}

std::vector<Candidate> find_candidates(const cplx* reference_planes, const cplx* target_planes, int a, int count) {
  SurfaceBuffers buffers;
  allocate_buffers(buffers, a);
  build_sum_surface(buffers, reference_planes, target_planes, a);
  // The log-polar pyramid kept between the maps is not needed any more.
  fast::release_kept_scratch();
  for (int64_t e = 0; e < buffers.map_size; ++e) buffers.index_list[e] = static_cast<int>(e);
  quicksort(buffers.sum_surface, buffers.index_list, 0, static_cast<int>(buffers.map_size - 1));
  std::vector<Candidate> list = candidate_list(buffers, a, count);
  free_buffers(buffers);
  return list;
}

int64_t surface_entries(int a) {
  const int64_t n = a / 2;
  return n * n;
}

void quicksort(cplx* values, int* indices, int left, int right) {
  // The larger part is handled by the loop, the smaller by recursion, so the
  // stack stays shallow; the parts are disjoint, so the result is that of
  // sorting both parts recursively in either order.
  while (left < right) {
    const double pivot = values[(left + right) / 2].re;
    int i = left;
    int j = right;
    do {
      while (values[i].re < pivot && i < right) ++i;
      while (values[j].re > pivot && j > left) --j;
      if (i <= j) {
        const double value = values[i].re;
        values[i].re = values[j].re;
        values[j].re = value;
        const int index = indices[i];
        indices[i] = indices[j];
        indices[j] = index;
        ++i;
        --j;
      }
    } while (i <= j);
    const bool sort_left = left < j;
    const bool sort_right = i < right;
    if (sort_left && sort_right) {
      if (j - left < right - i) {
        quicksort(values, indices, left, j);
        left = i;
      } else {
        quicksort(values, indices, i, right);
        right = j;
      }
    } else if (sort_left) {
      right = j;
    } else if (sort_right) {
      left = i;
    } else {
      return;
    }
  }
}

double candidate_scale(const double* tab, int row, int n) { return row > n / 2 ? 1.0 / tab[n - row] : tab[row]; }

int shift_from_peak(int t, int a) { return t <= a / 2 ? -t : a - t; }

double wrapped_angle(double angle) { return angle >= 360.0 ? angle - 360.0 : angle; }

}  // namespace velkaro
