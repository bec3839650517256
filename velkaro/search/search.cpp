#include "search.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "assembly.h"
#include "correlation.h"
#include "failure.h"
#include "fft.h"
#include "imported_cubes.h"
#include "logpolar.h"
#include "raw_cube.h"
#include "progress.h"
#include "warp.h"
#include "parallel.h"
#include "trials.h"
#include "working_images.h"

namespace velkaro {

int32_t* esp1 = nullptr;
int32_t* esp2 = nullptr;

namespace {

constexpr int kComponents = 8;
constexpr int kCandidates = 50;
// Status of a run in which no trial correlates at all, so that nothing can be
// told about the transformation.
constexpr int kStatusNoResult = 3;

struct SearchBuffers {
  int64_t plane_size = 0;  // a*a
  int64_t map_size = 0;    // m = n*n
  int* index_list = nullptr;
  double* tab = nullptr;
  cplx* reference_copy = nullptr;
  cplx* target_copy = nullptr;
  cplx* reference_map = nullptr;
  cplx* target_map = nullptr;
  cplx* sum_surface = nullptr;
};

struct Trial {
  double peak = 0.0;
  double scale = 0.0;
  double angle = 0.0;
  int DY = 0;
  int DX = 0;
  int candidate = -1;
};

void allocate_buffers(SearchBuffers& buffers, int a) {
  const int n = a / 2;
  buffers.plane_size = static_cast<int64_t>(a) * a;
  buffers.map_size = static_cast<int64_t>(n) * n;
  buffers.index_list = zalloc_array<int>(buffers.map_size);
  buffers.tab = zalloc_array<double>(n);
  buffers.reference_copy = zalloc_array<cplx>(kComponents * buffers.plane_size);
  buffers.target_copy = zalloc_array<cplx>(kComponents * buffers.plane_size);
  buffers.reference_map = zalloc_array<cplx>(buffers.map_size);
  buffers.target_map = zalloc_array<cplx>(buffers.map_size);
  buffers.sum_surface = zalloc_array<cplx>(buffers.map_size);
  if (buffers.index_list == nullptr || buffers.tab == nullptr || buffers.reference_copy == nullptr ||
      buffers.target_copy == nullptr || buffers.reference_map == nullptr || buffers.target_map == nullptr ||
      buffers.sum_surface == nullptr) {
    fail_stdout(kStatusFatal, "error al reservar memoria2\n");
  }
}

void free_buffers(SearchBuffers& buffers) {
  std::free(buffers.index_list);
  std::free(buffers.tab);
  std::free(buffers.reference_copy);
  std::free(buffers.target_copy);
  std::free(buffers.reference_map);
  std::free(buffers.target_map);
  std::free(buffers.sum_surface);
  buffers = SearchBuffers{};
}

void copy_planes(cplx* destination, const cplx* source, int64_t count) {
  std::memcpy(destination, source, static_cast<size_t>(count) * sizeof(cplx));
}

// Sums the phase-correlation surfaces of the log-polar maps of the eight
// components of both images.
void build_sum_surface(SearchBuffers& buffers, int a) {
  const int n = a / 2;
  const size_t map_bytes = static_cast<size_t>(buffers.map_size) * sizeof(cplx);
  for (int p = 0; p < kComponents; ++p) {
    std::memset(buffers.reference_map, 0, map_bytes);
    std::memset(buffers.target_map, 0, map_bytes);
    logPolar_frft(buffers.reference_copy + p * buffers.plane_size, buffers.reference_map, buffers.tab, a, a, n, n);
    logPolar_frft(buffers.target_copy + p * buffers.plane_size, buffers.target_map, buffers.tab, a, a, n, n);
    correlacion(buffers.reference_map, buffers.target_map, n, n);
    for (int64_t e = 0; e < buffers.map_size; ++e) {
      buffers.sum_surface[e].re += buffers.target_map[e].re;
      buffers.sum_surface[e].im += buffers.target_map[e].im;
    }
    show_progress("log-polar maps of component", p + 1, kComponents);
  }
}

// A peak at t within a side of a means the warped target's content lies t
// samples further down (right) than the reference's, cyclically.
int shift_from_peak(int t, int a) { return t <= a / 2 ? -t : a - t; }

void record_if_better(double peak, int64_t index, int a, double scale, double angle, int candidate, Trial& best) {
  if (peak > best.peak) {
    best.peak = peak;
    best.scale = scale;
    best.angle = angle;
    best.DY = shift_from_peak(static_cast<int>(index / a), a);
    best.DX = shift_from_peak(static_cast<int>(index % a), a);
    best.candidate = candidate;
  }
}

#if defined(VELKARO_STRAIGHTFORWARD)

// The first of equal maxima wins.
int64_t peak_index(const cplx* surface, int64_t count) {
  int64_t best = 0;
  for (int64_t i = 1; i < count; ++i) {
    if (surface[i].re > surface[best].re) best = i;
  }
  return best;
}

// Warps the target's first component by one candidate and phase-correlates it
// with the reference's at full size; plane 0 of both copies is restored first.
void run_trial(SearchBuffers& buffers, const cplx* reference_planes, const cplx* target_planes, int a, double scale,
               double angle, int candidate, Trial& best) {
  copy_planes(buffers.reference_copy, reference_planes, buffers.plane_size);
  copy_planes(buffers.target_copy, target_planes, buffers.plane_size);
  dristel_complex(buffers.target_copy, a, a, scale, angle);
  correlacion(buffers.reference_copy, buffers.target_copy, a, a);
  const int64_t index = peak_index(buffers.target_copy, buffers.plane_size);
  record_if_better(buffers.target_copy[index].re, index, a, scale, angle, candidate, best);
}

#endif

// Rows in the upper half of the surface stand for a negative shift along the
// radius axis, that is for scales below 1.
double candidate_scale(const double* tab, int row, int n) { return row > n / 2 ? 1.0 / tab[n - row] : tab[row]; }

struct Candidate {
  double scale;
  double angle;  // of the first trial; the second adds 180
};

std::vector<Candidate> candidate_list(const SearchBuffers& buffers, int a) {
  const int n = a / 2;
  const int64_t m = buffers.map_size;
  // Small images have fewer surface entries than candidates; only those that exist are tried.
  const int candidates = m < kCandidates ? static_cast<int>(m) : kCandidates;
  std::vector<Candidate> list;
  for (int c = 0; c < candidates; ++c) {
    const int e = buffers.index_list[m - 1 - c];
    const int row = e / n;
    const int column = e % n;
    list.push_back({candidate_scale(buffers.tab, row, n), 360.0 * column / n});
  }
  return list;
}

#if defined(VELKARO_STRAIGHTFORWARD)

Trial verify_candidates(SearchBuffers& buffers, const cplx* reference_planes, const cplx* target_planes, int a) {
  const std::vector<Candidate> candidates = candidate_list(buffers, a);
  Trial best;
  for (size_t c = 0; c < candidates.size(); ++c) {
    // The magnitude spectrum cannot tell an angle from the same angle plus 180.
    const double theta0 = candidates[c].angle;
    run_trial(buffers, reference_planes, target_planes, a, candidates[c].scale, theta0, static_cast<int>(c), best);
    run_trial(buffers, reference_planes, target_planes, a, candidates[c].scale, theta0 + 180.0, static_cast<int>(c),
              best);
    show_progress("candidates tried:", static_cast<int>(c) + 1, static_cast<int>(candidates.size()));
  }
  return best;
}

#else

// The trials are independent: they run side by side and are then compared
// in candidate order, the first trial winning ties, exactly as one after the
// other.
Trial verify_candidates(SearchBuffers& buffers, const cplx* reference_planes, const cplx* target_planes, int a) {
  const std::vector<Candidate> candidates = candidate_list(buffers, a);
  std::vector<double> scales;
  std::vector<double> angles;
  for (const Candidate& candidate : candidates) {
    // The magnitude spectrum cannot tell an angle from the same angle plus 180.
    scales.push_back(candidate.scale);
    angles.push_back(candidate.angle);
    scales.push_back(candidate.scale);
    angles.push_back(candidate.angle + 180.0);
  }
  const int trials = static_cast<int>(scales.size());

  // Every trial's correlation begins with the FFT2D of the same restored
  // reference plane: it is formed once, where each correlation would have
  // left it.
  copy_planes(buffers.reference_copy, reference_planes, buffers.plane_size);
  const int k = static_cast<int>(std::log2(static_cast<double>(a)));
  FFT2D(buffers.reference_copy, k, k);

  std::vector<fast::TrialPeak> peaks(static_cast<size_t>(trials));
  fast::run_trials(buffers.reference_copy, target_planes, a, scales.data(), angles.data(), trials,
                   buffers.target_copy, peaks.data());
  Trial best;
  for (int t = 0; t < trials; ++t) {
    record_if_better(peaks[t].peak, peaks[t].index, a, scales[t], angles[t], t / 2, best);
  }
  return best;
}

#endif

void print_result(const Trial& best) {
  std::printf("Result:\n");
  std::printf("\tPeak: %2d\n", best.candidate);
  std::printf("\tScal: %5.3f\n", best.scale);
  std::printf("\tRot: %7.3f\n", best.angle);
  std::printf("\tDY: %2d\n", best.DY);
  std::printf("\tDX: %2d\n", best.DX);
}

}  // namespace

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

void registration(const char* reference_raw_path, const char* target_raw_path, const char* reference_mat_path,
                  const char* target_mat_path) {
  // The assembly at the end needs the reference cube for its size and band 0 only.
  keep_first_band_only(reference_mat_path);
  esp1 = read_raw(reference_raw_path);
  esp2 = read_raw_reduc(target_raw_path);
  cplx* reference_planes = nullptr;
  cplx* target_planes = nullptr;
  int k = 0;
  inicia_complex(esp1, esp2, &reference_planes, &target_planes, &k);
  std::free(esp1);
  std::free(esp2);
  esp1 = nullptr;
  esp2 = nullptr;

  const int a = 1 << k;
  // The log-polar maps are a/2 on a side and the transforms need at least two samples.
  if (a < 4) {
    std::free(reference_planes);
    std::free(target_planes);
    fail_stderr(kStatusFailure, "velkaro: the images are too small to register: the longer side must be at least 3 samples\n");
  }
  SearchBuffers buffers;
  allocate_buffers(buffers, a);
  copy_planes(buffers.reference_copy, reference_planes, kComponents * buffers.plane_size);
  copy_planes(buffers.target_copy, target_planes, kComponents * buffers.plane_size);

  build_sum_surface(buffers, a);
#if !defined(VELKARO_STRAIGHTFORWARD)
  // The log-polar pyramid kept between the maps is not needed any more.
  fast::release_kept_scratch();
#endif
  for (int64_t e = 0; e < buffers.map_size; ++e) buffers.index_list[e] = static_cast<int>(e);
  quicksort(buffers.sum_surface, buffers.index_list, 0, static_cast<int>(buffers.map_size - 1));
  Trial best = verify_candidates(buffers, reference_planes, target_planes, a);

  free_buffers(buffers);
  std::free(reference_planes);
  std::free(target_planes);
  if (best.candidate < 0) {
    fail_stderr(kStatusNoResult,
                "velkaro: no trial correlates the target with the reference; no transformation can be told\n");
  }
  if (best.angle >= 360.0) best.angle -= 360.0;
  print_result(best);
  std::fflush(stdout);
  assemble_registered_cube(reference_mat_path, target_mat_path, best.scale, best.angle, best.DY, best.DX);
}

}  // namespace velkaro
