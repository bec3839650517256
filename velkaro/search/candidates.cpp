#include "candidates.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "correlation.h"
#include "failure.h"
#include "logpolar.h"
#include "logpolar_fast.h"
#include "logpolar_grid.h"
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

// The buffers are freed however the search of the surface ends, a failure
// thrown out of it (an allocation refused, a region's task) included.
struct HeldSurfaceBuffers {
  SurfaceBuffers buffers;
  HeldSurfaceBuffers() = default;
  HeldSurfaceBuffers(const HeldSurfaceBuffers&) = delete;
  HeldSurfaceBuffers& operator=(const HeldSurfaceBuffers&) = delete;
  ~HeldSurfaceBuffers() { free_buffers(buffers); }
};

// The maps made side by side, each on one thread, where the planes of
// components 1 to 7 may be overwritten: in at most two rounds (eight or
// sixteen at once), and where those take no more memory beside the two
// blocks than the verification's planes, one for each thread and one for the
// reference's spectrum (the verification itself holds them once the later
// planes are given back, search.cpp). Beside the blocks the maps
// hold all sixteen maps (a quarter plane each), the surface's buffers (three
// maps and its index list), a plane of scratch for each map in flight and the
// copies of component 0's planes, which the verification needs. In more
// rounds the maps take longer than one map at a time on every thread, which
// is what the search does otherwise (1 here).
constexpr int kMaps = 2 * kComponents;

int maps_side_by_side(int threads) {
#if defined(VELKARO_STRAIGHTFORWARD)
  (void)threads;
  return 1;
#else
  // In quarters of a plane.
  const int64_t verification = 4 * (static_cast<int64_t>(threads) + 1);
  const int64_t held = kMaps + 4 + 2 * 4;
  const int64_t fitting = std::min<int64_t>((verification - held) / 4, threads);
  if (fitting >= kMaps) return kMaps;
  return fitting >= kMaps / 2 ? kMaps / 2 : 1;
#endif
}

// The planes the maps side by side work in: one for each thread, then the
// copies of component 0's two planes. Freed, not kept, once the maps are made.
struct MapWorkspace {
  OwnedBlock<cplx> planes;
  int64_t plane_size;

  MapWorkspace(int in_flight, int64_t plane_size)
      : planes(zalloc_array<cplx>((in_flight + 2) * plane_size)), plane_size(plane_size) {
    if (planes.get() == nullptr) fail_stdout(kStatusFatal, "error al reservar memoria2\n");
  }
  cplx* level_plane(int thread) const { return planes.get() + thread * plane_size; }
  cplx* copy_of_component_0(int image, int in_flight) const {
    return planes.get() + (in_flight + image) * plane_size;
  }
};

// The components' correlation surfaces (map 2p + 1 of component p, its
// target's) added up component after component, as one map after another
// adds them.
void add_in_component_order(SurfaceBuffers& buffers, const cplx* maps) {
  for (int p = 0; p < kComponents; ++p) {
    const cplx* surface = maps + (2 * p + 1) * buffers.map_size;
    for (int64_t e = 0; e < buffers.map_size; ++e) {
      buffers.sum_surface[e].re += surface[e].re;
      buffers.sum_surface[e].im += surface[e].im;
    }
  }
}

// The sixteen maps, `in_flight` at a time, each on one thread (map 2p is
// component p's of the reference, 2p + 1 the target's), then the eight
// correlations side by side, then their sum. The planes of components 1 to 7
// hold the maps' work; the maps and the sum are those of one map after another.
void build_sum_surface_side_by_side(SurfaceBuffers& buffers, cplx* reference_planes, cplx* target_planes, int a,
                                    int in_flight) {
  const int n = a / 2;
  const int64_t m = buffers.map_size;
  const OwnedBlock<cplx> maps(zalloc_array<cplx>(kMaps * m));
  if (maps.get() == nullptr) fail_stdout(kStatusFatal, "error al reservar memoria2\n");
  {
    const MapWorkspace workspace(in_flight, buffers.plane_size);
    int maps_made = 0;
    // Map t, on the calling thread alone.
    const auto make_map = [&](int t) {
      const int p = t / 2;
      const int image = t % 2;
      cplx* plane = (image == 0 ? reference_planes : target_planes) + p * buffers.plane_size;
      if (p == 0) {
        cplx* copy = workspace.copy_of_component_0(image, in_flight);
        std::memcpy(copy, plane, static_cast<size_t>(buffers.plane_size) * sizeof(cplx));
        plane = copy;
      }
      std::vector<double> radii(static_cast<size_t>(n));
      fast::logPolar_frft_in_place(plane, maps.get() + t * m, radii.data(),
                                   workspace.level_plane(fast::thread_index()), a, a, n, n);
      int made;
#pragma omp atomic capture
      made = ++maps_made;
      if (made % 2 == 0) show_progress("log-polar maps of component", made / 2, kComponents);
    };
    RegionFailures failures;
#pragma omp parallel for num_threads(in_flight) schedule(dynamic, 1)
    for (int t = 0; t < kMaps; ++t) failures.run([&] { make_map(t); });
    failures.rethrow();
  }
  logpolar_detail::fill_radius_table(buffers.tab, a, n);
  RegionFailures failures;
#pragma omp parallel for num_threads(std::min(in_flight, kComponents)) schedule(dynamic, 1)
  for (int p = 0; p < kComponents; ++p) {
    failures.run([&] { correlacion(maps.get() + 2 * p * m, maps.get() + (2 * p + 1) * m, n, n); });
  }
  failures.rethrow();
  add_in_component_order(buffers, maps.get());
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

// The candidates of the surface's entries `strongest`, the highest first.
std::vector<Candidate> candidate_list(const SurfaceBuffers& buffers, int a, const std::vector<int>& strongest) {
  const int n = a / 2;
  std::vector<Candidate> list;
  for (const int e : strongest) {
    const int row = e / n;
    const int column = e % n;
    list.push_back({candidate_scale(buffers.tab, row, n), 360.0 * column / n});
  }
  return list;
}

// The entries the sort leaves last, the highest first.
std::vector<int> strongest_after_sorting(cplx* values, int* indices, int64_t m, int count) {
  for (int64_t e = 0; e < m; ++e) indices[e] = static_cast<int>(e);
  quicksort(values, indices, 0, static_cast<int>(m - 1));
  // Small images have fewer surface entries than candidates; only those that exist are tried.
  const int64_t kept = std::min<int64_t>(m, count);
  std::vector<int> strongest;
  for (int64_t c = 0; c < kept; ++c) strongest.push_back(indices[m - 1 - c]);
  return strongest;
}

// The straightforward build always sorts.
#if !defined(VELKARO_STRAIGHTFORWARD)
struct Entry {
  double value;
  int index;
};

bool higher(const Entry& x, const Entry& y) { return x.value > y.value; }

// The `keep` highest entries of each thread's block of the surface, all in
// one list; false where a value is NaN.
bool highest_of_each_block(const cplx* values, int64_t m, int64_t keep, std::vector<Entry>& found) {
  const int threads = fast::threads_for(m, m);
  std::vector<std::vector<Entry>> kept(static_cast<size_t>(threads));
  const int64_t block = (m + threads - 1) / threads;
  bool nan_seen = false;
  // The heaps grow inside the region: a refused growth is carried out of it.
  RegionFailures failures;
#pragma omp parallel for num_threads(threads) schedule(static) reduction(|| : nan_seen) if (threads > 1)
  for (int t = 0; t < threads; ++t) {
    failures.run([&] {
      std::vector<Entry>& heap = kept[static_cast<size_t>(t)];  // the lowest kept entry on top
      const int64_t last = std::min(m, (t + 1) * block);
      for (int64_t e = t * block; e < last; ++e) {
        const double value = values[e].re;
        if (std::isnan(value)) nan_seen = true;
        if (static_cast<int64_t>(heap.size()) < keep) {
          heap.push_back({value, static_cast<int>(e)});
          std::push_heap(heap.begin(), heap.end(), higher);
        } else if (value > heap.front().value) {
          std::pop_heap(heap.begin(), heap.end(), higher);
          heap.back() = {value, static_cast<int>(e)};
          std::push_heap(heap.begin(), heap.end(), higher);
        }
      }
    });
  }
  failures.rethrow();
  if (nan_seen) return false;
  for (const std::vector<Entry>& part : kept) found.insert(found.end(), part.begin(), part.end());
  return true;
}

// The selection, where it gives the sort's answer: the highest `count`
// entries (each block's highest count + 1 hold them, and the next one
// below) strictly decreasing, and strictly above every other entry.
bool strongest_by_selection(const cplx* values, int64_t m, int count, std::vector<int>& strongest) {
  const int64_t kept = std::min<int64_t>(m, count);
  std::vector<Entry> found;
  if (!highest_of_each_block(values, m, kept + 1, found)) return false;
  std::sort(found.begin(), found.end(), higher);
  const int64_t compared = std::min<int64_t>(static_cast<int64_t>(found.size()), kept + 1);
  for (int64_t i = 1; i < compared; ++i) {
    if (!(found[static_cast<size_t>(i - 1)].value > found[static_cast<size_t>(i)].value)) return false;
  }
  strongest.clear();
  for (int64_t i = 0; i < kept; ++i) strongest.push_back(found[static_cast<size_t>(i)].index);
  return true;
}
#endif

}  // namespace

std::vector<Candidate> find_candidates(const cplx* reference_planes, const cplx* target_planes, int a) {
  return find_candidates(reference_planes, target_planes, a, kDefaultCandidates);
}

namespace {

template <typename BuildSumSurface>
std::vector<Candidate> candidates_of_sum_surface(int a, int count, BuildSumSurface build) {
  HeldSurfaceBuffers held;
  SurfaceBuffers& buffers = held.buffers;
  allocate_buffers(buffers, a);
  build(buffers);
  // The log-polar pyramid kept between the maps is not needed any more.
  fast::release_kept_scratch();
  const std::vector<int> strongest =
      strongest_entries(buffers.sum_surface, buffers.index_list, buffers.map_size, count);
  return candidate_list(buffers, a, strongest);
}

}  // namespace

std::vector<Candidate> find_candidates(const cplx* reference_planes, const cplx* target_planes, int a, int count) {
  return candidates_of_sum_surface(a, count, [&](SurfaceBuffers& buffers) {
    build_sum_surface(buffers, reference_planes, target_planes, a);
  });
}

std::vector<Candidate> find_candidates_in_planes(cplx* reference_planes, cplx* target_planes, int a, int count) {
  const int in_flight = maps_side_by_side(fast::thread_count());
  return candidates_of_sum_surface(a, count, [&](SurfaceBuffers& buffers) {
    if (in_flight > 1) {
      build_sum_surface_side_by_side(buffers, reference_planes, target_planes, a, in_flight);
    } else {
      build_sum_surface(buffers, reference_planes, target_planes, a);
    }
  });
}

std::vector<int> strongest_entries(cplx* values, int* indices, int64_t m, int count) {
#if !defined(VELKARO_STRAIGHTFORWARD)
  std::vector<int> strongest;
  if (strongest_by_selection(values, m, count, strongest)) return strongest;
#endif
  return strongest_after_sorting(values, indices, m, count);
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
