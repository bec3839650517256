#include "float_samples.h"

#include <cmath>

#include "sample_conversion.h"

namespace float_samples {

namespace {

Rule raster_rule = Rule::kTruncate;
Rule mat_rule = Rule::kTruncate;

constexpr int kBinsPerOctave = 16;
// frexp gives exponents from -1073 (the least subnormal) to 1024.
constexpr int kLeastExponent = -1073;
constexpr int kMostExponent = 1024;
constexpr int64_t kBins = static_cast<int64_t>(kMostExponent - kLeastExponent + 1) * kBinsPerOctave;
// kOutlierGuard = 2^10: ten octaves of bins.
constexpr int64_t kGuardBins = 10 * kBinsPerOctave;
// The largest kept magnitude maps below 2^kTopExponent.
constexpr int kTopExponent = 24;

// The bin of a finite magnitude > 0: its octave, then which sixteenth of it.
// m - 0.5 and its product by 32 are exact, so the bin is too.
int64_t bin_of(double magnitude) {
  int exponent = 0;
  const double mantissa = std::frexp(magnitude, &exponent);
  const int64_t sixteenth = static_cast<int64_t>((mantissa - 0.5) * 2.0 * kBinsPerOctave);
  return static_cast<int64_t>(exponent - kLeastExponent) * kBinsPerOctave + sixteenth;
}

}  // namespace

void set_rules(Rule rasters, Rule mat_files) {
  raster_rule = rasters;
  mat_rule = mat_files;
}

Rule rule_for_rasters() { return raster_rule; }
Rule rule_for_mat_files() { return mat_rule; }

MagnitudeSurvey::MagnitudeSurvey()
    : counts_(static_cast<size_t>(kBins), 0), largest_(static_cast<size_t>(kBins), 0.0) {}

void MagnitudeSurvey::add(double value) {
  const double magnitude = std::fabs(value);
  if (magnitude == 0.0) return;
  const int64_t bin = bin_of(magnitude);
  ++counts_[bin];
  if (magnitude > largest_[bin]) largest_[bin] = magnitude;
  ++nonzero_;
}

void MagnitudeSurvey::finish() {
  if (nonzero_ == 0) return;
  // The bin of the median (the lower one for an even count).
  const int64_t half = (nonzero_ + 1) / 2;
  int64_t median_bin = 0;
  for (int64_t seen = 0; median_bin < kBins; ++median_bin) {
    seen += counts_[median_bin];
    if (seen >= half) break;
  }
  // Every magnitude of a bin beyond the median's by the guard lies more than
  // kOutlierGuard times above the median.
  const int64_t last_kept = median_bin + kGuardBins;
  double largest_kept = 0.0;
  for (int64_t bin = 0; bin <= last_kept && bin < kBins; ++bin) {
    if (largest_[bin] > largest_kept) largest_kept = largest_[bin];
  }
  for (int64_t bin = last_kept + 1; bin < kBins; ++bin) {
    if (counts_[bin] != 0) {
      first_outlier_bin_ = last_kept + 1;
      break;
    }
  }
  int exponent = 0;
  std::frexp(largest_kept, &exponent);
  // The largest power of two a double holds; a cube of subnormals maps lower.
  const int power = kTopExponent - exponent;
  factor_ = std::ldexp(1.0, power > 1023 ? 1023 : power);
}

bool MagnitudeSurvey::is_outlier(double value) const {
  const double magnitude = std::fabs(value);
  return first_outlier_bin_ >= 0 && magnitude != 0.0 && bin_of(magnitude) >= first_outlier_bin_;
}

int32_t scaled_sample(double value, double factor) { return saturating_truncation<int32_t>(value * factor); }

}  // namespace float_samples
