/*
 * Owns one cube as a single malloc block of samples in band order, together with its sample type
 * and dimensions. Reading a file fills the globals V, H and B, which are copied into the object,
 * so later reads of other cubes don't disturb them. A cube may then be cut to band 0 or rewritten
 * in place as a narrower integer type, and both steps may move the block. From then on type_
 * decides how the bytes are read: view() and band_as_int32() work for the types a cube can hold,
 * samples() for 32-bit ones alone.
 */
#include "imported_cube.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "cube.h"
#include "cube_file.h"
#include "failure.h"
#include "parallel.h"
#include "sample_type.h"

namespace velkaro {

namespace {

// Widening the first factor makes the whole product 64-bit: 50000 x 50000 x 1 gives 2,500,000,000,
// beyond int32. A negative dimension counts as 0.
int64_t sample_count(int32_t rows, int32_t cols, int32_t bands) {
  return static_cast<int64_t>(std::max(rows, 0)) * std::max(cols, 0) * std::max(bands, 0);
}

struct ValueRange {
  int32_t minimum = std::numeric_limits<int32_t>::max();
  int32_t maximum = std::numeric_limits<int32_t>::min();
};

// With no samples the range comes back inverted (minimum above maximum), which would pass holds()
// for the smallest type; hold_in_narrowest_type() returns before that case.
ValueRange range_of(const int32_t* samples, int64_t count) {
  int32_t minimum = std::numeric_limits<int32_t>::max();
  int32_t maximum = std::numeric_limits<int32_t>::min();
  const int threads = fast::threads_for(count, count);
#pragma omp parallel for num_threads(threads) schedule(static) reduction(min : minimum) reduction(max : maximum) \
    if (threads > 1)
  for (int64_t i = 0; i < count; ++i) {
    minimum = std::min(minimum, samples[i]);
    maximum = std::max(maximum, samples[i]);
  }
  return ValueRange{minimum, maximum};
}

template <typename Sample>
bool holds(const ValueRange& range) {
  return range.minimum >= std::numeric_limits<Sample>::min() && range.maximum <= std::numeric_limits<Sample>::max();
}

// The order of the tests decides: 0..100 gives int8, 0..200 uint8, -1..200 int16, 0..40000 uint16
// and -1..40000 int32.
PixelType narrowest_type(const ValueRange& range) {
  if (holds<int8_t>(range)) return PixelType::kInt8;
  if (holds<uint8_t>(range)) return PixelType::kUInt8;
  if (holds<int16_t>(range)) return PixelType::kInt16;
  if (holds<uint16_t>(range)) return PixelType::kUInt16;
  return PixelType::kInt32;
}

// Samples [first, last) rewritten as Sample over the block's front.
template <typename Sample>
void narrow_range(void* block, int64_t first, int64_t last) {
  const int32_t* wide = static_cast<const int32_t*>(block);
  Sample* narrow = static_cast<Sample*>(block);
  for (int64_t i = first; i < last; ++i) {
    const Sample value = static_cast<Sample>(wide[i]);
    // The block is also read as int32_t, so memcpy stores the bytes without breaking the aliasing
    // rules.
    std::memcpy(narrow + i, &value, sizeof value);
  }
}

// The 32-bit samples rewritten as narrower ones over the same block. Sample i
// goes where bytes below those of sample i lie, so one pass in order is
// safe; on the threads it goes in rounds [L, 2L), whose narrow samples land
// below 4L bytes, over wide samples that earlier rounds have read.
template <typename Sample>
void narrow_in_place(void* block, int64_t count) {
  constexpr int64_t kFirstRound = int64_t{1} << 16;
  const int64_t head = std::min(count, kFirstRound);
  // The head runs on one thread because doubling needs a start above 0. For 200,000 samples it
  // covers 65,536, then come the rounds [65536, 131072) and [131072, 200000).
  narrow_range<Sample>(block, 0, head);
  for (int64_t first = head; first < count; first *= 2) {
    const int64_t last = std::min(count, 2 * first);
    constexpr int64_t kPiece = int64_t{1} << 16;
    // Rounded up, so the last piece may be short: the round [131072, 200000) has 68,928 samples
    // and gives 2 pieces, the second of 3,392.
    const int64_t pieces = (last - first + kPiece - 1) / kPiece;
    const int threads = fast::threads_for(pieces, last - first);
#pragma omp parallel for num_threads(threads) schedule(static) if (threads > 1)
    for (int64_t piece = 0; piece < pieces; ++piece) {
      const int64_t begin = first + piece * kPiece;
      narrow_range<Sample>(block, begin, std::min(last, begin + kPiece));
    }
  }
}

template <typename Sample>
void convert_band(const void* samples, int64_t offset, int64_t count, int32_t* out) {
  const Sample* band = static_cast<const Sample*>(samples) + offset;
  for (int64_t i = 0; i < count; ++i) out[i] = static_cast<int32_t>(band[i]);
}

}  // namespace

ImportedCube::ImportedCube(int32_t* samples, int32_t rows, int32_t cols, int32_t bands)
    : samples_(samples), rows_(rows), cols_(cols), bands_(bands) {}

ImportedCube::ImportedCube(void* samples, PixelType type, int32_t rows, int32_t cols, int32_t bands)
    : samples_(samples), type_(type), rows_(rows), cols_(cols), bands_(bands) {}

ImportedCube ImportedCube::import(const char* path) {
  int32_t* samples = importCubeFile(path);
  return ImportedCube(samples, V, H, B);
}

ImportedCube ImportedCube::import_in_own_type(const char* path) {
  PixelType type = PixelType::kInt32;
  void* samples = importCubeFile_in_own_type(path, type);
  return ImportedCube(samples, type, V, H, B);
}

// A cube not kept or moved from holds nullptr, for which free does nothing.
ImportedCube::~ImportedCube() { std::free(samples_); }

ImportedCube::ImportedCube(ImportedCube&& other) noexcept
    : samples_(std::exchange(other.samples_, nullptr)),
      type_(std::exchange(other.type_, PixelType::kInt32)),
      rows_(std::exchange(other.rows_, 0)),
      cols_(std::exchange(other.cols_, 0)),
      bands_(std::exchange(other.bands_, 0)) {}

ImportedCube& ImportedCube::operator=(ImportedCube&& other) noexcept {
  // Without this test, moving a cube onto itself would free its own block.
  if (this != &other) {
    std::free(samples_);
    samples_ = std::exchange(other.samples_, nullptr);
    type_ = std::exchange(other.type_, PixelType::kInt32);
    rows_ = std::exchange(other.rows_, 0);
    cols_ = std::exchange(other.cols_, 0);
    bands_ = std::exchange(other.bands_, 0);
  }
  return *this;
}

const int32_t* ImportedCube::samples() const {
  if (type_ != PixelType::kInt32) {
    fail_stderr(kStatusFatal, "velkaro: a cube of narrow samples was read as 32-bit samples\n");
  }
  return static_cast<const int32_t*>(samples_);
}

// The view borrows the block, so it must not outlive the cube or be used across a call that
// shrinks or narrows it.
PixelView ImportedCube::view() const {
  const int64_t band = static_cast<int64_t>(rows_) * cols_;
  return PixelView{samples_, type_, rows_, cols_, bands_, cols_, 1, band};
}

// `band` must lie in 0..bands - 1. The offset counts samples, not bytes: band 2 of a 100 x 200
// cube starts at sample 40,000 in each type.
void ImportedCube::band_as_int32(int64_t band, int32_t* out) const {
  const int64_t pixels = static_cast<int64_t>(rows_) * cols_;
  with_sample_type(type_, [&](auto sample) { convert_band<decltype(sample)>(samples_, band * pixels, pixels, out); });
}

void ImportedCube::make_dimensions_current() const {
  V = rows_;
  H = cols_;
  B = bands_;
}

bool ImportedCube::dimensions_in_force() const { return V == rows_ && H == cols_ && B == bands_; }

void ImportedCube::keep_first_band_only() {
  if (bands_ < 2) return;
  // Set ahead of the early return, so a cube not kept also ends up with one band.
  bands_ = 1;
  const size_t band_bytes = static_cast<size_t>(sample_count(rows_, cols_, 1) * sample_type_bytes(type_));
  // realloc to no bytes frees the block and returns nullptr, which would
  // pass for a refusal below and leave the cube pointing at freed memory.
  if (samples_ == nullptr || band_bytes == 0) return;
  // A refused shrink leaves the whole cube, whose band 0 serves as well.
  if (void* shrunk = std::realloc(samples_, band_bytes)) samples_ = shrunk;
}

void ImportedCube::hold_in_narrowest_type() {
  const int64_t count = sample_count(rows_, cols_, bands_);
  if (samples_ == nullptr || type_ != PixelType::kInt32 || count == 0) return;
  const PixelType narrow = narrowest_type(range_of(static_cast<const int32_t*>(samples_), count));
  if (narrow == PixelType::kInt32) return;
  with_sample_type(narrow, [&](auto sample) { narrow_in_place<decltype(sample)>(samples_, count); });
  // The front of the block is narrow by now, so the type must change whether or not the shrink
  // succeeds.
  type_ = narrow;
  // A refused shrink leaves the block as it was, its front the narrow cube.
  if (void* shrunk = std::realloc(samples_, static_cast<size_t>(count * sample_type_bytes(narrow)))) {
    samples_ = shrunk;
  }
}

// A kept cube is moved through and leaves H, V and B as they stand, while an import sets them.
ImportedCube kept_or_imported(ImportedCube cube, const char* path) {
  if (cube.kept()) return cube;
  return ImportedCube::import(path);
}

}  // namespace velkaro
