// Helpers for tests of the Fourier transforms against long-double oracles.
// Header only: velkaro's complex sample type is not known to the
// test_support library.
#pragma once

#include <algorithm>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "cplx.h"

namespace test_support {

// An oracle's value, computed in long double.
using Reference = std::complex<long double>;

// `count` samples whose parts are uniform in [-1, 1), the same for a given seed.
inline std::vector<velkaro::cplx> random_signal(int64_t count, unsigned seed) {
  std::mt19937 engine(seed);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::vector<velkaro::cplx> x(count);
  for (velkaro::cplx& z : x) z = {value(engine), value(engine)};
  return x;
}

// Largest deviation relative to the largest reference magnitude.
inline double relative_error(const std::vector<velkaro::cplx>& got, const std::vector<Reference>& want) {
  long double worst = 0;
  long double scale = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    worst = std::max(worst, std::abs(Reference(got[i].re, got[i].im) - want[i]));
    scale = std::max(scale, std::abs(want[i]));
  }
  return static_cast<double>(scale > 0 ? worst / scale : worst);
}

}  // namespace test_support
