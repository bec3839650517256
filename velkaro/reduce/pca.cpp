#include "pca.h"

#include <cblas.h>
#include <lapacke.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "band_products.h"
#include "cube.h"
#include "early_read.h"
#include "failure.h"
#include "memory_budget.h"
#include "background_writes.h"
#include "parallel.h"
#include "pgm.h"
#include "raw_cube.h"
#include "cube_file.h"
#include "readmat_libmatio.h"
#include "sample_conversion.h"
#include "streamed_reduction.h"

namespace velkaro {

int32_t* dataset = nullptr;

namespace {

// On: the chunked sums of band_products.h, which a reduction of the fast
// build takes a piece at a time. Off: the band sums, cross products and
// projection are the BLAS calls.
bool chunked_reduction = true;

// The build's forms of the reduction's loops.
#if defined(VELKARO_STRAIGHTFORWARD)
namespace form = reference;
#else
namespace form = fast;
#endif

constexpr int kPreviews = 10;
// The components laid into the working images.
constexpr int kWorkingPlanes = 8;

// BLAS and LAPACK take 32-bit sizes, and the covariance divides by m - 1.
void refuse_unreducible_size(int64_t m, int64_t n) {
  if (m < 2) {
    fail_stderr(kStatusFailure, "velkaro: a cube of %lld pixel(s) cannot be reduced: at least two are needed\n",
                static_cast<long long>(m));
  }
  if (n < 1) fail_stderr(kStatusFailure, "velkaro: a cube without bands cannot be reduced\n");
  if (m > INT_MAX) {
    fail_stderr(kStatusFailure, "velkaro: a cube of %lld pixels is too large to reduce: at most %d\n",
                static_cast<long long>(m), INT_MAX);
  }
}

// Blackman window of length n; a window of one sample is the single weight 1.
void blackman_window(double* w, int64_t n) {
  if (n == 1) {
    w[0] = 1.0;
    return;
  }
  const double divisor = static_cast<double>(n - 1);
  for (int64_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i);
    w[i] = (0.42 - 0.5 * std::cos((6.283185307179586 * x) / divisor)) +
           0.08 * std::cos((12.566370614359172 * x) / divisor);
  }
}

// Conversion toward zero, held to the int range so that an extreme component
// cannot make the conversion undefined.
int truncate_to_int(double v) { return saturating_truncation<int32_t>(v); }

// The ranges of the previews of the leading components: each component's
// least and greatest value truncated toward zero (-3.7 gives -3). A cube
// with fewer bands than previews gets one per component. One pass over the
// pixels, in order, finds the range of every component.
struct PreviewRanges {
  int count;
  int least[kPreviews];
  int greatest[kPreviews];
};

// Widens the bounds of the first `count` components by pixels [first, last)
// of `values` (`n` a pixel), in order: a value replaces a bound only when it
// lies strictly beyond it, so a NaN never does.
void widen_ranges(const double* values, int64_t first, int64_t last, int n, int count, double* least,
                  double* greatest) {
  for (int64_t p = first; p < last; ++p) {
    const double* pixel = values + p * n;
    for (int k = 0; k < count; ++k) {
      if (pixel[k] < least[k]) least[k] = pixel[k];
      if (pixel[k] > greatest[k]) greatest[k] = pixel[k];
    }
  }
}

PreviewRanges truncated_ranges(int count, const double* least, const double* greatest) {
  PreviewRanges ranges;
  ranges.count = count;
  for (int k = 0; k < count; ++k) {
    ranges.least[k] = truncate_to_int(least[k]);
    ranges.greatest[k] = truncate_to_int(greatest[k]);
  }
  return ranges;
}

PreviewRanges preview_ranges(const double* P, int64_t m, int n) {
  const int count = std::min(kPreviews, n);
  double least[kPreviews];
  double greatest[kPreviews];
  for (int k = 0; k < count; ++k) least[k] = greatest[k] = P[k];
  widen_ranges(P, 0, m, n, count, least, greatest);
  return truncated_ranges(count, least, greatest);
}

void save_component_previews(const double* P, int64_t m, int n) {
  const PreviewRanges ranges = preview_ranges(P, m, n);
  for (int k = 0; k < ranges.count; ++k) save_banda_pgm(P, k, ranges.least[k], ranges.greatest[k]);
}

// The five buffers of the reduction, allocated in this order; those held
// are freed when a failure unwinds the reduction.
struct Buffers {
  double* X = nullptr;
  double* C = nullptr;
  double* S = nullptr;
  double* U = nullptr;
  double* VT = nullptr;
  Buffers() = default;
  Buffers(const Buffers&) = delete;
  Buffers& operator=(const Buffers&) = delete;
  ~Buffers();
};

// The BLAS projection writes a second sample array; the chunked one works in
// place but holds its chunks' scratch.
int64_t reduction_scratch_bytes(int64_t m, int n) {
  if (chunked_reduction) return band_products_scratch_bytes(m, n);
  return (m * n + m) * static_cast<int64_t>(sizeof(double));
}

void allocate_buffers(Buffers& buffers, int64_t m, int n) {
  const int64_t samples = m * n;
  const int64_t matrix = int64_t{n} * n;
  require_memory((samples + 3 * matrix + n) * static_cast<int64_t>(sizeof(double)) + reduction_scratch_bytes(m, n),
                 "the reduction");
  buffers.X = doubles_or_die(samples);
  buffers.C = doubles_or_die(matrix);
  buffers.S = doubles_or_die(n);
  buffers.U = doubles_or_die(matrix);
  buffers.VT = doubles_or_die(matrix);
}

void free_buffers(Buffers& buffers) {
  std::free(std::exchange(buffers.X, nullptr));
  std::free(std::exchange(buffers.C, nullptr));
  std::free(std::exchange(buffers.S, nullptr));
  std::free(std::exchange(buffers.U, nullptr));
  std::free(std::exchange(buffers.VT, nullptr));
}

Buffers::~Buffers() { free_buffers(*this); }

// Decomposes C and projects X on the principal directions in place.
void decompose_and_project(Buffers& buffers, int64_t m, int n) {
  const lapack_int info =
      LAPACKE_dgesdd(LAPACK_ROW_MAJOR, 'A', n, n, buffers.C, n, buffers.S, buffers.U, n, buffers.VT, n);
  if (info != 0) {
    // Reported, not fatal: the projection goes on with VT as the routine left it.
    tell_perror(" ERROR lapack dgesvd");
  }
  // P = X * VT^T: component k of pixel p is its spectrum on the k-th principal direction.
  if (chunked_reduction) {
    form::project(buffers.X, buffers.VT, m, n);
    return;
  }
  // X is let go before P takes its place, so that only two sample arrays are
  // ever held, and P waits for a read under way beside the reduction.
  wait_until_early_read_ends();
  double* P = doubles_or_die(m * int64_t{n});
  cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(m), n, n, 1.0, buffers.X, n, buffers.VT, n,
              0.0, P, n);
  std::free(buffers.X);
  buffers.X = P;
}

// The reduced cube and its previews, written now.
void write_now(const double* P, int64_t m, int n, const char* raw_path) {
  save_pcas_raw(P, raw_path, cube_samples());
  save_component_previews(P, m, n);
}

// The reduced cube as the search holds it, from the doubles of the whole
// reduced cube (PV, m pixels of n components): the leading components, each
// truncated toward zero as its raw file holds it.
ReducedCube held_leading_components(const double* P, int64_t m, int n) {
  ReducedCube reduced;
  reduced.header = RawHeader{B, H, V};
  reduced.components = std::min(n, kWorkingPlanes);
  const int64_t held = reduced.components;
  require_memory(m * held * static_cast<int64_t>(sizeof(int32_t)), "the reduction");
  int32_t* leading = array_or_die<int32_t>(m * held);
  for (int64_t p = 0; p < m; ++p) {
    for (int64_t k = 0; k < held; ++k) leading[p * held + k] = saturating_truncation<int32_t>(P[p * n + k]);
  }
  reduced.samples = std::shared_ptr<const int32_t>(leading, std::free);
  return reduced;
}

#if !defined(VELKARO_STRAIGHTFORWARD)

// The samples of the raw file, each component truncated toward zero, laid
// over the doubles they come from, and the block shrunk to them: the reduced
// cube costs no memory of its own. Sample i takes bytes 4i..4i+3, which
// belonged to doubles below i/2 + 1, so the samples go in rounds [L, 2L): each
// round reads doubles that no earlier round overwrote and writes only over
// doubles that earlier rounds read, and within a round the threads share out
// the samples.
int32_t* samples_in_place(double* P, int64_t count) {
  unsigned char* bytes = reinterpret_cast<unsigned char*>(P);
  const auto convert = [bytes](int64_t i) {
    double value;
    std::memcpy(&value, bytes + i * 8, sizeof value);
    const int32_t sample = saturating_truncation<int32_t>(value);
    std::memcpy(bytes + i * 4, &sample, sizeof sample);
  };
  if (count > 0) convert(0);
  for (int64_t first = 1; first < count; first *= 2) {
    const int64_t last = std::min(count, 2 * first);
    const int threads = fast::threads_for(last - first, last - first);
#pragma omp parallel for num_threads(threads) schedule(static) if (threads > 1)
    for (int64_t i = first; i < last; ++i) convert(i);
  }
  // A refused shrink keeps the whole block, whose front holds the samples.
  void* shrunk = count > 0 ? std::realloc(P, static_cast<size_t>(count) * sizeof(int32_t)) : nullptr;
  return static_cast<int32_t*>(shrunk != nullptr ? shrunk : static_cast<void*>(P));
}

// preview_ranges on the threads, each over a block of pixels from the first
// pixel's values, as the one pass starts; the blocks' bounds, taken as
// pixels of their own, then widen the first pixel's. The least and greatest
// values are those of the one pass (a NaN is never taken after the first
// pixel, where it stays), so the ranges are the same.
PreviewRanges preview_ranges_on_threads(const double* P, int64_t m, int n) {
  const int count = std::min(kPreviews, n);
  const int threads = fast::threads_for(m, m * count);
  if (threads < 2) return preview_ranges(P, m, n);
  std::vector<double> blocks_least(static_cast<size_t>(threads) * kPreviews);
  std::vector<double> blocks_greatest(blocks_least.size());
  const int64_t block = (m + threads - 1) / threads;
#pragma omp parallel for num_threads(threads) schedule(static)
  for (int t = 0; t < threads; ++t) {
    double* least = blocks_least.data() + t * kPreviews;
    double* greatest = blocks_greatest.data() + t * kPreviews;
    for (int k = 0; k < count; ++k) least[k] = greatest[k] = P[k];
    widen_ranges(P, std::min(m, t * block), std::min(m, (t + 1) * block), n, count, least, greatest);
  }
  double least[kPreviews];
  double greatest[kPreviews];
  for (int k = 0; k < count; ++k) least[k] = greatest[k] = P[k];
  widen_ranges(blocks_least.data(), 0, threads, kPreviews, count, least, greatest);
  widen_ranges(blocks_greatest.data(), 0, threads, kPreviews, count, least, greatest);
  return truncated_ranges(count, least, greatest);
}

// The components that the search lays (the working images' planes), taken
// from the whole reduced cube, which the writer lets go once it is written.
ReducedCube searched_components(const RawHeader& header, const std::shared_ptr<const int32_t>& samples, int64_t m,
                                int n) {
  ReducedCube reduced;
  reduced.header = header;
  reduced.components = std::min(n, kWorkingPlanes);
  if (reduced.components == n) {
    reduced.samples = samples;
    return reduced;
  }
  const int64_t held = reduced.components;
  require_memory(m * held * static_cast<int64_t>(sizeof(int32_t)), "the reduction");
  int32_t* leading = array_or_die<int32_t>(m * held);
  const int32_t* all = samples.get();
  const size_t held_bytes = static_cast<size_t>(held) * sizeof(int32_t);
  const int threads = fast::threads_for(m, m * held);
#pragma omp parallel for num_threads(threads) schedule(static) if (threads > 1)
  for (int64_t p = 0; p < m; ++p) std::memcpy(leading + p * held, all + p * n, held_bytes);
  reduced.samples = std::shared_ptr<const int32_t>(leading, std::free);
  return reduced;
}

// The reduced cube in hand, its raw file and previews handed to the
// background writer: the same files, written in the same order, as
// write_now. The previews' bytes are made here, from the doubles; the
// reduced cube takes over their block (P becomes null), and the search gets
// its leading components.
ReducedCube hand_off(double*& P, int64_t m, int n, const char* raw_path) {
  const PreviewRanges ranges = preview_ranges_on_threads(P, m, n);
  require_memory(ranges.count * m, "the reduction");
  unsigned char* bytes = array_or_die<unsigned char>(ranges.count * m);
  const std::shared_ptr<unsigned char> pictures(bytes, std::free);
  banda_pictures(P, m, n, ranges.count, ranges.least, ranges.greatest, bytes);
  const RawHeader header{B, H, V};
  const std::shared_ptr<const int32_t> samples(samples_in_place(std::exchange(P, nullptr), m * n), std::free);
  const int width = H;
  const int height = V;
  std::vector<std::string> preview_paths;
  for (int k = 0; k < ranges.count; ++k) preview_paths.push_back(banda_pgm_path(k));
  write_in_background([header, samples, pictures, path = std::string(raw_path), preview_paths, m, width, height] {
    save_raw_cube(path.c_str(), header, samples.get());
    for (size_t k = 0; k < preview_paths.size(); ++k) {
      save_picture_pgm(preview_paths[k].c_str(), pictures.get() + static_cast<int64_t>(k) * m, width, height);
    }
  });
  return searched_components(header, samples, m, n);
}

#endif

}  // namespace

double* window_or_die(int64_t n) {
  double* w = zalloc_array<double>(n);
  if (w == nullptr) fail_stdout(kStatusFatal, "error 3\n");
  blackman_window(w, n);
  return w;
}

void blackman(double* X) {
  double* row_window = window_or_die(V);
  double* column_window = window_or_die(H);
  // One separable factor per pixel, the same for all its bands.
  for (int64_t r = 0; r < V; ++r) {
    for (int64_t c = 0; c < H; ++c) {
      const double factor = row_window[r] * column_window[c];
      double* pixel = X + (r * H + c) * B;
      for (int64_t b = 0; b < B; ++b) pixel[b] *= factor;
    }
  }
  std::free(row_window);
  std::free(column_window);
}

namespace reference {

void subtract_means(double* X, const double* sums, int64_t m, int n) {
  for (int64_t p = 0; p < m; ++p) {
    for (int64_t b = 0; b < n; ++b) X[p * n + b] -= sums[b] / static_cast<double>(m);
  }
}

void windowed_samples_from_PV(const int32_t* cube, double* X) {
  const int64_t samples = cube_samples();
  for (int64_t i = 0; i < samples; ++i) X[i] = cube[i];
  blackman(X);
}

}  // namespace reference

namespace fast {

// The pixels are independent: they go to the threads.
void subtract_means(double* X, const double* sums, int64_t m, int n) {
  const int threads = threads_for(m, m * n);
#pragma omp parallel for num_threads(threads) schedule(static) if (threads > 1)
  for (int64_t p = 0; p < m; ++p) {
    for (int64_t b = 0; b < n; ++b) X[p * n + b] -= sums[b] / static_cast<double>(m);
  }
}

// X from a BV cube, windowed: sample b of pixel p is cube[b * m + p] times
// the pixel's window factor, the one product that converting the cube to
// PV, then to doubles, then applying blackman gives. Blocks of pixels keep
// the transposition in cache; they go to the threads.
void windowed_samples_from_BV(const int32_t* cube, double* X, int64_t m, int n) {
  double* row_window = window_or_die(V);
  double* column_window = window_or_die(H);
  constexpr int64_t kBlock = 256;
  const int64_t blocks = (m + kBlock - 1) / kBlock;
  const int64_t cols = H;
  const int threads = threads_for(blocks, m * n);
#pragma omp parallel for num_threads(threads) schedule(static) if (threads > 1)
  for (int64_t block = 0; block < blocks; ++block) {
    const int64_t first = block * kBlock;
    const int64_t last = std::min(m, first + kBlock);
    double factor[kBlock];
    for (int64_t p = first; p < last; ++p) factor[p - first] = row_window[p / cols] * column_window[p % cols];
    for (int64_t b = 0; b < n; ++b) {
      const int32_t* band = cube + b * m;
      for (int64_t p = first; p < last; ++p) X[p * n + b] = static_cast<double>(band[p]) * factor[p - first];
    }
  }
  std::free(row_window);
  std::free(column_window);
}

}  // namespace fast

namespace {

// sums = X^T * ones, by BLAS.
void blas_band_sums(const double* X, double* sums, int64_t m, int n) {
  double* ones = doubles_or_die(m);
  for (int64_t p = 0; p < m; ++p) ones[p] = 1.0;
  cblas_dgemv(CblasRowMajor, CblasTrans, static_cast<int>(m), n, 1.0, X, n, ones, 1, 0.0, sums, 1);
  std::free(ones);
}

// C = alpha * X^T X by BLAS: the upper triangle, then mirrored.
void blas_band_cross_products(const double* X, double* C, double alpha, int64_t m, int n) {
  cblas_dsyrk(CblasRowMajor, CblasUpper, CblasTrans, n, static_cast<int>(m), alpha, X, n, 0.0, C, n);
  for (int64_t i = 1; i < n; ++i) {
    for (int64_t j = 0; j < i; ++j) C[i * n + j] = C[j * n + i];
  }
}

}  // namespace

void covariance_center(double* X, double* C, int64_t m, int n) {
  refuse_unreducible_size(m, n);
  double* sums = doubles_or_die(n);
  if (chunked_reduction) {
    form::band_sums(X, sums, m, n);
  } else {
    blas_band_sums(X, sums, m, n);
  }
  form::subtract_means(X, sums, m, n);
  // The negated covariance: its singular values are the covariance's
  // eigenvalues, largest first.
  const double alpha = -1.0 / static_cast<double>(m - 1);
  if (chunked_reduction) {
    form::band_cross_products(X, C, alpha, m, n);
  } else {
    blas_band_cross_products(X, C, alpha, m, n);
  }
  std::free(sums);
}

void use_chunked_reduction(bool chunked) { chunked_reduction = chunked; }

namespace {

// The reduction of a cube of the dimensions in force, once `fill_samples(X)`
// has written its windowed samples to X; `deliver(P, m, n)` takes the
// reduced cube before its buffers are freed, and may take over P's block
// (leaving P null).
template <typename FillSamples, typename Deliver>
void reduce_current_cube(FillSamples fill_samples, Deliver deliver) {
  const int64_t m = cube_pixels();
  const int n = B;
  Buffers buffers;
  allocate_buffers(buffers, m, n);
  fill_samples(buffers.X);
  // The BLAS sums run on one thread; a read waiting for them takes the others.
  if (!chunked_reduction) read_beside_serial_sums();
  covariance_center(buffers.X, buffers.C, m, n);
  decompose_and_project(buffers, m, n);
  deliver(buffers.X, m, n);
  free_buffers(buffers);
}

#if defined(VELKARO_STRAIGHTFORWARD)

// A cube in hand, copied so that it can be reordered and freed as a cube
// read for the reduction is; its dimensions become current.
int32_t* copy_of_samples(const ImportedCube& cube) {
  cube.make_dimensions_current();
  const int64_t samples = cube_samples();
  int32_t* copy = zalloc_array<int32_t>(samples);
  if (copy == nullptr) fail_stdout(kStatusFatal, "no memoria\n");
  std::memcpy(copy, cube.samples(), static_cast<size_t>(samples) * sizeof(int32_t));
  return copy;
}

// The cube is reordered to PV in place before anything else is allocated,
// and freed with the reduction: nothing of it is kept but its dimensions.
template <typename Deliver>
ImportedCube reduce_file(const char* mat_path, ImportedCube read_before, Deliver deliver) {
  dataset = read_before.kept() ? copy_of_samples(read_before) : importCubeFile(mat_path);
  read_before = ImportedCube();
  refuse_unreducible_size(cube_pixels(), B);
  reorder_dataset_PV(dataset);
  reduce_current_cube([](double* X) { reference::windowed_samples_from_PV(dataset, X); }, deliver);
  std::free(dataset);
  dataset = nullptr;
  return ImportedCube(nullptr, V, H, B);
}

#else

// X is filled from the BV cube as it is, without reordering it. A cube in
// hand is not read again.
template <typename Deliver>
ImportedCube reduce_file(const char* mat_path, ImportedCube read_before, Deliver deliver,
                         CubeKept kept = CubeKept::kWhole) {
  // A cube held narrow (by the streamed reduction) is read again as 32-bit samples.
  const bool wide_in_hand =
      read_before.kept() && (read_before.type() == PixelType::kInt32 || mat_path == nullptr);
  ImportedCube cube = wide_in_hand ? std::move(read_before) : ImportedCube::import(mat_path);
  cube.make_dimensions_current();
  const int64_t m = cube_pixels();
  refuse_unreducible_size(m, B);
  const int n = B;
  reduce_current_cube(
      [&](double* X) {
        fast::windowed_samples_from_BV(cube.samples(), X, m, n);
        if (kept == CubeKept::kFirstBand) cube.keep_first_band_only();
      },
      deliver);
  return cube;
}

#endif

ImportedCube reduce_and_write_now(const char* mat_path, const char* raw_path, ImportedCube read_before) {
  return reduce_file(mat_path, std::move(read_before),
                     [raw_path](double*& P, int64_t m, int n) { write_now(P, m, n, raw_path); });
}

}  // namespace

void pca(const char* mat_path, const char* raw_path) { reduce_and_write_now(mat_path, raw_path, ImportedCube()); }

ImportedCube pca_keeping(const char* mat_path, const char* raw_path, ImportedCube read_before) {
  return reduce_and_write_now(mat_path, raw_path, std::move(read_before));
}

Reduction reduce_for_registration(const char* mat_path, const char* raw_path, ImportedCube read_before,
                                  CubeKept kept) {
  Reduction reduction;
#if defined(VELKARO_STRAIGHTFORWARD)
  // The straightforward reduction keeps no cube.
  static_cast<void>(kept);
  reduction.cube = reduce_and_write_now(mat_path, raw_path, std::move(read_before));
#else
  if (chunked_reduction) {
    reduction.cube = read_before.kept() ? std::move(read_before) : ImportedCube::import_in_own_type(mat_path);
    // A cube kept whole is held in its narrowest type from here to the
    // assembly: the other cube is then read beside half or a quarter of this
    // one's 32-bit samples. One that keeps its band 0 alone is not worth it.
    if (kept == CubeKept::kWhole) reduction.cube.hold_in_narrowest_type();
    reduction.cube.make_dimensions_current();
    refuse_unreducible_size(cube_pixels(), B);
    const ViewSource source(reduction.cube.view());
    reduction.reduced = reduce_streamed(source, raw_path);
    if (kept == CubeKept::kFirstBand) reduction.cube.keep_first_band_only();
    return reduction;
  }
  reduction.cube = reduce_file(
      mat_path, std::move(read_before),
      [&](double*& P, int64_t m, int n) { reduction.reduced = hand_off(P, m, n, raw_path); }, kept);
#endif
  return reduction;
}

Reduction reduce_in_memory(ImportedCube cube, CubeKept kept) {
  Reduction reduction;
  const auto hold = [&](double*& P, int64_t m, int n) { reduction.reduced = held_leading_components(P, m, n); };
#if defined(VELKARO_STRAIGHTFORWARD)
  static_cast<void>(kept);
  reduction.cube = reduce_file(nullptr, std::move(cube), hold);
#else
  if (chunked_reduction) {
    // The program's reduction, a piece of the cube at a time, without its files.
    reduction.cube = std::move(cube);
    reduction.cube.make_dimensions_current();
    refuse_unreducible_size(cube_pixels(), B);
    reduction.reduced = reduce_streamed(ViewSource(reduction.cube.view()), nullptr);
    if (kept == CubeKept::kFirstBand) reduction.cube.keep_first_band_only();
    return reduction;
  }
  reduction.cube = reduce_file(nullptr, std::move(cube), hold, kept);
#endif
  return reduction;
}

Reduction reduce_for_registration(const PixelView& view, const char* raw_path) {
  const int64_t largest = std::max({view.rows, view.cols, view.bands});
  if (view.data == nullptr || view.rows < 0 || view.cols < 0 || view.bands < 0 || largest > INT32_MAX) {
    fail_stderr(kStatusFailure, "velkaro: a cube of %lld x %lld x %lld samples cannot be reduced\n",
                static_cast<long long>(view.rows), static_cast<long long>(view.cols),
                static_cast<long long>(view.bands));
  }
  V = static_cast<int32_t>(view.rows);
  H = static_cast<int32_t>(view.cols);
  B = static_cast<int32_t>(view.bands);
  refuse_unreducible_size(cube_pixels(), B);
  Reduction reduction;
  reduction.cube = ImportedCube(nullptr, V, H, B);
  reduction.reduced = reduce_streamed(ViewSource(view), raw_path);
  return reduction;
}

}  // namespace velkaro
