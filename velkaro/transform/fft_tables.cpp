#include "fft_tables.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "failure.h"
#include "fft_fast.h"
#include "transform_angles.h"

namespace velkaro::fast {

namespace {

// Lengths up to 2^16 (1.25 MiB of twiddles) stay cached; the pipeline's
// transforms are far shorter.
constexpr int kLargestCachedExponent = 16;
// Chirp tables are kept for this many (size, order) pairs, the most recently
// used ones; a run uses four orders at one or two sizes.
constexpr size_t kCachedChirpTables = 16;

template <typename T>
T* table_or_die(int64_t count) {
  T* table = zalloc_array<T>(count);
  if (table == nullptr) fail_stdout(kStatusFatal, "no memoria\n");
  return table;
}

std::shared_ptr<const Twiddles> build_twiddles(int m) {
  auto table = std::make_shared<Twiddles>();
  const int64_t n = int64_t{1} << m;
  table->m = m;
  table->n = n;
  table->cos = table_or_die<double>(n);
  table->sin = table_or_die<double>(n);
  table->reversed = table_or_die<int32_t>(n);
  for (int64_t span = 1; span < n; span *= 2) {
    const int64_t blocks = n / (2 * span);
    for (int64_t j = 0; j < span; ++j) {
      double s;
      double c;
      transform_angles::twiddle(j, blocks, n, &c, &s);
      table->cos[span - 1 + j] = c;
      table->sin[span - 1 + j] = s;
    }
  }
  // The counter of the in-place reversal; its pairs are swaps of an
  // involution, so the sample that lands at i comes from reversed[i].
  for (int64_t i = 0; i < n; ++i) table->reversed[i] = static_cast<int32_t>(i);
  int64_t j = 0;
  for (int64_t i = 1; i < n - 1; ++i) {
    j = transform_angles::next_reversed(j, n);
    table->reversed[i] = static_cast<int32_t>(j);
  }
  return table;
}

using transform_angles::chirp;

std::shared_ptr<const Chirps> build_chirps(int a, double alpha) {
  auto table = std::make_shared<Chirps>();
  const int64_t n = int64_t{1} << a;
  const int64_t half = n / 2;
  table->a = a;
  table->alpha = alpha;
  table->n = n;
  table->pre = table_or_die<cplx>(n);
  table->kernel = table_or_die<cplx>(2 * n);
  table->spectrum = table_or_die<cplx>(2 * n);
  for (int64_t j = 0; j < n; ++j) table->pre[j] = chirp(j, alpha, n);
  for (int64_t t = 0; t < n; ++t) table->kernel[t] = chirp(t - half, alpha, n);
  for (int64_t t = n; t < 2 * n; ++t) table->kernel[t] = chirp(t - half - 2 * n, alpha, n);
  std::memcpy(table->spectrum, table->kernel, sizeof(cplx) * static_cast<size_t>(2 * n));
  // circonv's exponent: the truncated double logarithm of the length.
  FFT(table->spectrum, static_cast<int>(std::log2(static_cast<double>(2 * n))));
  return table;
}

bool same_order(double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; }

}  // namespace

Twiddles::~Twiddles() {
  std::free(cos);
  std::free(sin);
  std::free(reversed);
}

Chirps::~Chirps() {
  std::free(pre);
  std::free(kernel);
  std::free(spectrum);
}

std::shared_ptr<const Twiddles> twiddles_for(int m) {
  if (m > kLargestCachedExponent) return build_twiddles(m);
  static std::mutex guard;
  static std::shared_ptr<const Twiddles> cached[kLargestCachedExponent + 1];
  std::lock_guard<std::mutex> lock(guard);
  if (!cached[m]) cached[m] = build_twiddles(m);
  return cached[m];
}

std::shared_ptr<const Chirps> chirps_for(int a, double alpha) {
  if (a + 1 > kLargestCachedExponent) return build_chirps(a, alpha);
  static std::mutex guard;
  static std::vector<std::shared_ptr<const Chirps>> cached;  // most recent last
  std::lock_guard<std::mutex> lock(guard);
  for (size_t i = 0; i < cached.size(); ++i) {
    if (cached[i]->a == a && same_order(cached[i]->alpha, alpha)) {
      std::shared_ptr<const Chirps> hit = cached[i];
      cached.erase(cached.begin() + static_cast<std::ptrdiff_t>(i));
      cached.push_back(hit);
      return hit;
    }
  }
  std::shared_ptr<const Chirps> built = build_chirps(a, alpha);
  if (cached.size() == kCachedChirpTables) cached.erase(cached.begin());
  cached.push_back(built);
  return built;
}

}  // namespace velkaro::fast
