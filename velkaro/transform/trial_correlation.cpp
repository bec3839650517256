#include "trial_correlation.h"

#include <cmath>
#include <cstdint>

#include "failure.h"
#include "parallel.h"

namespace velkaro::fast {

SurfacePeak trial_correlation_peak(const cplx* reference_spectrum, cplx* image, int a,
                                   const RowGroupWriter& write_rows) {
  // A panel's worth of rows at a time.
  constexpr int kRowsAtOnce = 8;
  const int k = static_cast<int>(std::log2(static_cast<double>(a)));
  const int groups = (a + kRowsAtOnce - 1) / kRowsAtOnce;
  const int64_t samples = static_cast<int64_t>(a) * a;
  const int threads = threads_for(groups, samples);
  // The row transforms take their scratch areas and tables as they go.
  RegionFailures failures;
#pragma omp parallel for num_threads(threads) schedule(dynamic) if (threads > 1)
  for (int group = 0; group < groups; ++group) {
    failures.run([&] {
      const int first = group * kRowsAtOnce;
      const int end = first + kRowsAtOnce < a ? first + kRowsAtOnce : a;
      write_rows(first, end);
      FFT2D_rows(image + static_cast<int64_t>(first) * a, end - first, k);
    });
  }
  failures.rethrow();
  FFT2D_columns(image, k, k);
  return cross_power_IFFT2D_peak(reference_spectrum, image, k, k);
}

}  // namespace velkaro::fast
