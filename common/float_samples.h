// Floating-point samples and the integer cube: truncated as they stand, or
// scaled first, one factor per cube, so that fractions such as reflectances
// in [0, 1] keep their detail.
//
// The scale is a power of two, chosen so that the largest magnitude that
// sets it maps into [2^23, 2^24): scaling is then exact, the scaled samples
// truncate toward zero like every other conversion, and dividing a result by
// the factor gives values in the input's units again, exactly.
//
// A stray extreme must not set the factor: an undeclared fill value of -9999
// in a cube of reflectances would leave the data a few hundred levels. The
// factor is set by the largest magnitude within kOutlierGuard times the
// median of the non-zero magnitudes; magnitudes beyond that lie more than
// three decades above the bulk of the cube, are taken for fill values and
// enter as no data, like NaN, the infinities and declared no data. With the
// guard a power of two, the median keeps at least 2^13 levels.
#pragma once

#include <cstdint>
#include <vector>

namespace float_samples {

enum class Rule { kTruncate, kScale };

// The rule for floating-point rasters and for floating-point MAT variables;
// both truncate until a program sets them.
void set_rules(Rule rasters, Rule mat_files);
Rule rule_for_rasters();
Rule rule_for_mat_files();

// How far above the median of the non-zero magnitudes a magnitude may lie
// and still set the factor.
constexpr double kOutlierGuard = 1024.0;

// The finite, valid magnitudes of a cube, gathered in bins of 1/16 octave (an
// exact count per bin, the same for any order of the samples), then the
// factor and the bound of the outliers.
class MagnitudeSurvey {
 public:
  MagnitudeSurvey();
  // A finite value; zeros are counted apart and never set the factor.
  void add(double value);
  // Fixes the factor and the outlier bound; add is not called afterwards.
  void finish();
  // 2^k with the largest kept magnitude in [2^23, 2^24); 1 when no sample is
  // non-zero.
  double factor() const { return factor_; }
  // Whether a finite value lies beyond the guard above the median.
  bool is_outlier(double value) const;

 private:
  std::vector<int64_t> counts_;
  std::vector<double> largest_;
  int64_t nonzero_ = 0;
  int64_t first_outlier_bin_ = -1;  // -1: none
  double factor_ = 1.0;
};

// value x factor truncated toward zero to 32 bits (saturating).
int32_t scaled_sample(double value, double factor);

}  // namespace float_samples
