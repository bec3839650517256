#include "working_images.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "cube.h"
#include "decimate.h"
#include "failure.h"
#include "memory_budget.h"
#include "options.h"
#include "parallel.h"
#include "raw_cube.h"

namespace velkaro {

namespace {

constexpr int kPlanes = 8;
// Beyond this exponent 8*a*a samples of 16 bytes no longer fit the address space.
constexpr int kLargestSideExponent = 28;

// k = ceil(ln(longer side) / ln 2), truncated to int: the smallest power of
// two not below the longer side. A cube without pixels gets the side 1.
int side_exponent_of(int32_t longer) {
  if (longer <= 1) return 0;
  return static_cast<int>(std::ceil(std::log(static_cast<double>(longer)) / 0.6931471805599453));
}

int side_exponent() { return side_exponent_of(std::max(H, V)); }

// Samples in one block of eight planes; -1 (an impossible request) when the
// count would overflow, so that the allocation fails in the usual way.
int64_t block_samples(int k) {
  if (k > kLargestSideExponent) return -1;
  const int64_t a = int64_t{1} << k;
  return kPlanes * a * a;
}

// Plane p holds component p of `cube` (PV, `stride` samples a pixel): the
// first pixel's component fills the plane, then the H x V image is laid over
// it at (row0, col0). Planes for components the cube does not have stay zero.
void fill_planes(const int32_t* cube, int64_t stride, cplx* planes, int64_t a) {
  const int64_t plane_size = a * a;
  const int components = std::min(kPlanes, static_cast<int>(B));
  if (cube_pixels() == 0 || components <= 0) return;
  // Odd differences leave the extra row at the bottom and the extra column at the right.
  const int64_t row0 = (a - V) / 2;
  const int64_t col0 = (a - H) / 2;
  // Copies only: the rows of the planes go to the threads.
  const int threads = fast::threads_for(components * a, components * plane_size);
  for (int p = 0; p < components; ++p) {
    cplx* plane = planes + p * plane_size;
    const double background = static_cast<double>(cube[p]);
#pragma omp parallel for num_threads(threads) schedule(static) if (threads > 1)
    for (int64_t i = 0; i < plane_size; ++i) plane[i].re = background;
#pragma omp parallel for num_threads(threads) schedule(static) if (threads > 1)
    for (int64_t r = 0; r < V; ++r) {
      for (int64_t c = 0; c < H; ++c) {
        plane[(row0 + r) * a + col0 + c].re = static_cast<double>(cube[(r * H + c) * stride + p]);
      }
    }
  }
}

// Peak bytes of the search on working images of side a, per a*a, as measured
// on whole runs: the candidate search holds the two blocks of planes and
// its maps and transforms (about 340 bytes); the verification holds the
// blocks, the reference spectrum and one plane a thread besides the
// transforms' scratch (about 262 bytes and 17 a thread). Rounded up.
constexpr int64_t kCandidateSearchBytes = 352;
constexpr int64_t kVerificationBytes = 272;
constexpr int64_t kVerificationBytesPerThread = 17;

int64_t search_bytes(int64_t a, int threads) {
  const int64_t per_pixel = std::max(kCandidateSearchBytes, kVerificationBytes + kVerificationBytesPerThread * threads);
  int64_t bytes = 0;
  return __builtin_mul_overflow(per_pixel, a * a, &bytes) ? INT64_MAX : bytes;
}

// The largest bounded side below `a` whose search fits `budget` on one
// thread; 0 when not even the least does.
int64_t fitting_search_side(int64_t a, int64_t budget) {
  for (int64_t side = a / 2; side >= kLeastSearchSide; side /= 2) {
    if (search_bytes(side, 1) <= budget) return side;
  }
  return 0;
}

// The search on `a` x `a` images, checked against the memory budget before
// anything of it is allocated: on fewer threads where all of them do not
// fit (the results do not depend on the count), refused where one does not,
// naming the bounded side that would fit.
void fit_search_in_memory(int64_t a) {
  if (fits_memory_budget(search_bytes(a, fast::thread_count()))) return;
  const int64_t budget = memory_budget();
  int threads = fast::thread_count();
  while (threads > 1 && search_bytes(a, threads) > budget) --threads;
  if (threads < fast::thread_count()) fast::set_thread_count(threads);
  const int64_t needed = search_bytes(a, threads);
  const int64_t side = needed > budget ? fitting_search_side(a, budget) : 0;
  if (side == 0) {
    require_memory(needed, "the search");
    return;
  }
  char needed_text[32];
  char budget_text[32];
  char bounded_text[32];
  fail_stderr(kStatusFatal,
              "velkaro: the search needs %s of memory, but this process can have %s; --search-side %lld would "
              "need %s\n",
              readable_size(needed, needed_text), readable_size(budget, budget_text), static_cast<long long>(side),
              readable_size(search_bytes(side, 1), bounded_text));
}

// The two blocks of planes of cubes of `stride` samples a pixel, averaged
// down by `factor` (decimate.h) where it is above 1.
void lay_planes(const int32_t* reference_cube, const int32_t* target_cube, int64_t stride, cplx** reference_planes,
                cplx** target_planes, int* k, int factor = 1) {
  const int exponent = factor > 1 ? side_exponent_of(std::max(decimated_extent(H, factor), decimated_extent(V, factor)))
                                  : side_exponent();
  const int64_t count = block_samples(exponent);
  // The two blocks are the larger part of what the search holds.
  if (count > 0) fit_search_in_memory(int64_t{1} << exponent);
  cplx* reference = zalloc_array<cplx>(count);
  cplx* target = zalloc_array<cplx>(count);
  if (reference == nullptr || target == nullptr) {
    std::free(reference);
    std::free(target);
    fail_stdout(kStatusFatal, "error al reservar memoria3\n");
  }
  const int64_t a = int64_t{1} << exponent;
  if (factor > 1) {
    fill_decimated_planes(reference_cube, stride, V, H, static_cast<int>(B), factor, reference, a);
    fill_decimated_planes(target_cube, stride, V, H, static_cast<int>(B), factor, target, a);
  } else {
    fill_planes(reference_cube, stride, reference, a);
    fill_planes(target_cube, stride, target, a);
  }
  *reference_planes = reference;
  *target_planes = target;
  *k = exponent;
}

}  // namespace

void inicia_complex(const int32_t* reference_cube, const int32_t* target_cube, cplx** reference_planes,
                    cplx** target_planes, int* k) {
  lay_planes(reference_cube, target_cube, B, reference_planes, target_planes, k);
}

WorkingImages::~WorkingImages() {
  std::free(reference);
  std::free(target);
}

void WorkingImages::release_later_planes() {
  if (reference == nullptr || target == nullptr) return;
  const int64_t plane_size = int64_t{1} << (2 * k);
  const int64_t bytes = (kPlanes - 1) * plane_size * static_cast<int64_t>(sizeof(cplx));
  release_pages(reference + plane_size, bytes);
  release_pages(target + plane_size, bytes);
}

int working_side() { return 1 << side_exponent(); }

void read_working_images(const char* reference_raw_path, const char* target_raw_path, WorkingImages& images,
                         int factor) {
  OwnedBlock<int32_t> esp1(read_raw(reference_raw_path));
  OwnedBlock<int32_t> esp2(read_raw_reduc(target_raw_path));
  if (factor > 1) {
    lay_planes(esp1.get(), esp2.get(), B, &images.reference, &images.target, &images.k, factor);
  } else {
    inicia_complex(esp1.get(), esp2.get(), &images.reference, &images.target, &images.k);
  }
  esp1.reset();
  esp2.reset();
}

void working_images_from(const ReducedCube& reference, const ReducedCube& target, WorkingImages& images,
                         int factor) {
  // Both hold the same components: the reference's bands are the target's, or held_raw_reduc refuses.
  const int32_t* esp1 = held_raw(reference.header, reference.samples.get());
  const OwnedBlock<int32_t> esp2(held_raw_reduc(target.header, target.samples.get(), target.components));
  lay_planes(esp1, esp2.get(), reference.components, &images.reference, &images.target, &images.k, factor);
}

}  // namespace velkaro
