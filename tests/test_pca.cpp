#include <cblas.h>
#include <gtest/gtest.h>
#include <lapacke.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "cube.h"
#include "cube_support.h"
#include "parallel.h"
#include "background_writes.h"
#include "band_products.h"
#include "pca.h"
#include "readmat_libmatio.h"
#include "sample_conversion.h"
#include "streamed_reduction.h"
#include "test_support.h"

namespace {

using test_support::set_rows_cols_bands;
using velkaro::blackman;
using velkaro::covariance_center;
using velkaro::pca;

constexpr double kWindowTolerance = 1e-15;
constexpr double kRelativeTolerance = 1e-12;
// A value this close to a whole number may truncate either way, depending on
// the summation order of the library.
constexpr double kNearInteger = 1e-6;
const double kWindowEnd = (0.42 - 0.5) + 0.08;  // about -1.4e-17

// The Blackman window written directly from its definition.
std::vector<double> oracle_window(int n) {
  std::vector<double> w(static_cast<size_t>(n));
  if (n == 1) {
    w[0] = 1.0;
    return w;
  }
  for (int i = 0; i < n; ++i) {
    w[i] = 0.42 - 0.5 * std::cos(2.0 * M_PI * i / (n - 1)) + 0.08 * std::cos(4.0 * M_PI * i / (n - 1));
  }
  return w;
}

// ---------------------------------------------------------------- the window

TEST(Blackman, EndsCentreAndQuarterOfTheWindow) {
  set_rows_cols_bands(5, 1, 1);  // one column: the column window is the single weight 1
  std::vector<double> X(5, 1.0);
  blackman(X.data());
  EXPECT_DOUBLE_EQ(X[0], kWindowEnd);
  EXPECT_DOUBLE_EQ(X[4], kWindowEnd);
  EXPECT_LT(std::fabs(X[0]), 2e-17);
  EXPECT_NEAR(X[1], 0.34, kWindowTolerance);
  EXPECT_NEAR(X[2], 1.0, kWindowTolerance);
  EXPECT_NEAR(X[3], 0.34, kWindowTolerance);
}

struct WindowShape {
  int32_t rows;
  int32_t cols;
  int32_t bands;
};

// rows x columns x bands, as a case name.
std::string shape_name(const WindowShape& s) {
  return std::to_string(s.rows) + "x" + std::to_string(s.cols) + "x" + std::to_string(s.bands);
}

class BlackmanShapes : public ::testing::TestWithParam<WindowShape> {};

TEST_P(BlackmanShapes, OneSeparableFactorPerPixelForEveryBand) {
  const WindowShape s = GetParam();
  set_rows_cols_bands(s.rows, s.cols, s.bands);
  const std::vector<double> wV = oracle_window(s.rows);
  const std::vector<double> wH = oracle_window(s.cols);
  std::vector<double> X(static_cast<size_t>(cube_samples()), 1.0);
  // One distinctive pixel: its bands must follow the factor too.
  const int64_t marked = (int64_t{s.rows / 2} * s.cols + s.cols - 1) * s.bands;
  for (int b = 0; b < s.bands; ++b) X[marked + b] = -3.0 - b;
  blackman(X.data());
  for (int64_t r = 0; r < s.rows; ++r) {
    for (int64_t c = 0; c < s.cols; ++c) {
      const int64_t pixel = (r * s.cols + c) * s.bands;
      const double factor = wV[r] * wH[c];
      for (int64_t b = 0; b < s.bands; ++b) {
        const double original = pixel == marked ? -3.0 - b : 1.0;
        EXPECT_NEAR(X[pixel + b], original * factor, kWindowTolerance) << "row " << r << " column " << c;
        if (pixel != marked) {
          EXPECT_EQ(X[pixel + b], X[pixel]) << "row " << r << " column " << c;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, BlackmanShapes,
                         ::testing::Values(WindowShape{5, 7, 3}, WindowShape{4, 9, 2}, WindowShape{1, 6, 2},
                                           WindowShape{6, 1, 1}, WindowShape{1, 1, 4}),
                         [](const auto& info) { return shape_name(info.param); });

// ------------------------------------------------------------ the covariance

TEST(CovarianceCenter, MatchesDirectSumsAndIsNegatedAndSymmetric) {
  constexpr int m = 7;
  constexpr int n = 3;
  const std::vector<double> original = {
      1.5, -2.0, 10.0,  //
      3.0, 4.0,  -7.5,  //
      -1.0, 0.5, 2.0,   //
      8.0, -6.0, 1.0,   //
      2.5, 2.5,  2.5,   //
      0.0, 9.0,  -3.0,  //
      -4.0, 1.0, 40.0,  // one distinctive sample
  };
  std::vector<double> X = original;
  std::vector<double> C(n * n, 123.0);
  covariance_center(X.data(), C.data(), m, n);

  long double mean[n] = {};
  for (int p = 0; p < m; ++p) {
    for (int b = 0; b < n; ++b) mean[b] += original[p * n + b];
  }
  for (int b = 0; b < n; ++b) mean[b] /= m;
  for (int p = 0; p < m; ++p) {
    for (int b = 0; b < n; ++b) {
      EXPECT_NEAR(X[p * n + b], static_cast<double>(original[p * n + b] - mean[b]), 1e-13);
    }
  }
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      long double sum = 0;
      for (int p = 0; p < m; ++p) sum += (original[p * n + i] - mean[i]) * (original[p * n + j] - mean[j]);
      const double expected = static_cast<double>(-sum / (m - 1));
      EXPECT_NEAR(C[i * n + j], expected, kRelativeTolerance * std::fabs(expected) + 1e-13) << i << "," << j;
      EXPECT_EQ(C[i * n + j], C[j * n + i]);
    }
    EXPECT_LT(C[i * n + i], 0.0);
  }
}

struct RefusedSize {
  int64_t pixels;
  int bands;
  const char* message;
};

class CovarianceCenterDeathTest : public ::testing::TestWithParam<RefusedSize> {};

TEST_P(CovarianceCenterDeathTest, RefusesSizesItCannotHandle) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const RefusedSize t = GetParam();
  // Refused before any sample is touched.
  EXPECT_EXIT(covariance_center(nullptr, nullptr, t.pixels, t.bands), ::testing::ExitedWithCode(1), t.message);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, CovarianceCenterDeathTest,
    ::testing::Values(RefusedSize{1, 3, "a cube of 1 pixel\\(s\\) cannot be reduced"},
                      RefusedSize{0, 3, "a cube of 0 pixel\\(s\\) cannot be reduced"},
                      RefusedSize{5, 0, "a cube without bands cannot be reduced"},
                      RefusedSize{int64_t{INT_MAX} + 1, 2, "a cube of 2147483648 pixels is too large to reduce"}),
    [](const auto& info) {
      return std::to_string(info.param.pixels) + "_pixels_" + std::to_string(info.param.bands) + "_bands";
    });

// ------------------------------------------ the fast and plain loop forms

// Bit for bit, on four threads, on a cube of unequal odd sides whose pixels
// fill 35 blocks of the fast windowing, so that all four threads get blocks.
TEST(ReductionForms, FastWindowingAndCentringGiveTheStraightforwardBits) {
  set_rows_cols_bands(67, 131, 8);
  const int64_t m = int64_t{67} * 131;
  const int n = 8;
  std::mt19937 engine(5);
  std::uniform_int_distribution<int32_t> sample(-70000, 70000);
  std::vector<int32_t> bv(static_cast<size_t>(m * n));
  for (int32_t& value : bv) value = sample(engine);
  std::vector<int32_t> pv = bv;
  reorder_dataset_PV(pv.data());
  std::vector<double> sums(n);
  for (int b = 0; b < n; ++b) sums[b] = 1000.5 * (b + 1) * (b % 2 == 0 ? 1 : -1);

  const int threads = velkaro::fast::thread_count();
  velkaro::fast::set_thread_count(4);
  std::vector<double> fast(bv.size());
  std::vector<double> straightforward(bv.size());
  velkaro::fast::windowed_samples_from_BV(bv.data(), fast.data(), m, n);
  velkaro::reference::windowed_samples_from_PV(pv.data(), straightforward.data());
  EXPECT_EQ(std::memcmp(fast.data(), straightforward.data(), fast.size() * sizeof(double)), 0);
  velkaro::fast::subtract_means(fast.data(), sums.data(), m, n);
  velkaro::reference::subtract_means(straightforward.data(), sums.data(), m, n);
  EXPECT_EQ(std::memcmp(fast.data(), straightforward.data(), fast.size() * sizeof(double)), 0);
  velkaro::fast::set_thread_count(threads);
}

// The chunked sums and the projection: bit for bit on one thread and on
// four, in either form, over 8777 pixels (three chunks of the sums, nine
// blocks of the projection); and the chunks do not depend on the threads.
// The kernels of the pieces hold their running sums in registers, four
// pixels or sixteen components at a time, and take every element's terms in
// the whole-cube kernels' order: their bits, whatever the counts of pixels,
// bands and components left over.
TEST(ReductionForms, ThePiecesKernelsGiveTheWholeCubeKernelsBits) {
  struct Shape {
    int64_t pixels;
    int n;
  };
  for (const Shape shape : {Shape{1, 1}, Shape{3, 5}, Shape{7, 16}, Shape{9, 21}, Shape{13, 37}}) {
    SCOPED_TRACE(std::to_string(shape.pixels) + " pixels of " + std::to_string(shape.n) + " bands");
    const int64_t m = shape.pixels;
    const int n = shape.n;
    std::mt19937 engine(static_cast<unsigned>(m * 100 + n));
    std::uniform_real_distribution<double> value(-5000.0, 5000.0);
    std::vector<double> X(static_cast<size_t>(m * n));
    for (double& x : X) x = value(engine);
    std::vector<double> VT(static_cast<size_t>(n) * n);
    for (double& v : VT) v = value(engine) / 5000.0;

    std::vector<double> whole_C(static_cast<size_t>(n) * n);
    velkaro::reference::band_cross_products(X.data(), whole_C.data(), 1.0, m, n);
    std::vector<double> piece_C(whole_C.size(), 0.0);
    velkaro::pieces::add_cross_products(X.data(), m, n, piece_C.data());
    velkaro::pieces::scale_and_mirror(piece_C.data(), 1.0, n);
    EXPECT_EQ(std::memcmp(piece_C.data(), whole_C.data(), whole_C.size() * sizeof(double)), 0);

    std::vector<double> whole_P = X;
    velkaro::reference::project(whole_P.data(), VT.data(), m, n);
    double* W = velkaro::pieces::transposed(VT.data(), n);
    for (const int leading : {n, std::max(1, n - 3), 1}) {
      std::vector<double> piece_P(static_cast<size_t>(m * leading));
      velkaro::pieces::project_leading(X.data(), W, m, n, leading, piece_P.data());
      for (int64_t p = 0; p < m; ++p) {
        EXPECT_EQ(std::memcmp(piece_P.data() + p * leading, whole_P.data() + p * n, leading * sizeof(double)), 0)
            << "pixel " << p << ", " << leading << " components";
      }
    }
    std::free(W);
  }
}

TEST(ReductionForms, ChunkedSumsAndProjectionGiveTheSameBitsOnAnyThreads) {
  const int64_t m = int64_t{67} * 131;
  const int n = 9;
  std::mt19937 engine(11);
  std::uniform_real_distribution<double> value(-5000.0, 5000.0);
  std::vector<double> X(static_cast<size_t>(m * n));
  for (double& x : X) x = value(engine);
  std::vector<double> VT(n * n);
  for (double& v : VT) v = value(engine) / 5000.0;
  EXPECT_EQ(velkaro::pixel_chunks(m, n).count, 3);

  struct Products {
    std::vector<double> sums, C, P;
  };
  const auto products = [&](bool fast) {
    Products out{std::vector<double>(n), std::vector<double>(n * n), X};
    if (fast) {
      velkaro::fast::band_sums(X.data(), out.sums.data(), m, n);
      velkaro::fast::band_cross_products(X.data(), out.C.data(), -0.5, m, n);
      velkaro::fast::project(out.P.data(), VT.data(), m, n);
    } else {
      velkaro::reference::band_sums(X.data(), out.sums.data(), m, n);
      velkaro::reference::band_cross_products(X.data(), out.C.data(), -0.5, m, n);
      velkaro::reference::project(out.P.data(), VT.data(), m, n);
    }
    return out;
  };
  const int threads = velkaro::fast::thread_count();
  const Products plain = products(false);
  for (const int count : {1, 4}) {
    SCOPED_TRACE(std::to_string(count) + " threads");
    velkaro::fast::set_thread_count(count);
    const Products fast = products(true);
    EXPECT_EQ(std::memcmp(fast.sums.data(), plain.sums.data(), n * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(fast.C.data(), plain.C.data(), n * n * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(fast.P.data(), plain.P.data(), X.size() * sizeof(double)), 0);
  }
  velkaro::fast::set_thread_count(threads);
  // Against the sums in long double: the chunks keep the rounding small.
  for (int i = 0; i < n; ++i) {
    long double sum = 0;
    for (int64_t p = 0; p < m; ++p) sum += X[p * n + i];
    EXPECT_NEAR(plain.sums[i], static_cast<double>(sum), 1e-9 * m * 5000.0) << i;
    for (int k = 0; k < n; ++k) {
      long double cross = 0;
      long double projected = 0;
      for (int64_t p = 0; p < m; ++p) cross += static_cast<long double>(X[p * n + i]) * X[p * n + k];
      for (int b = 0; b < n; ++b) projected += static_cast<long double>(X[5 * n + b]) * VT[k * n + b];
      EXPECT_NEAR(plain.C[i * n + k], static_cast<double>(-0.5 * cross), 1e-13 * m * 2.5e7) << i << k;
      EXPECT_EQ(plain.C[i * n + k], plain.C[k * n + i]);
      EXPECT_NEAR(plain.P[5 * n + k], static_cast<double>(projected), 1e-9) << k;
    }
  }
}

// ------------------------------------------------------ the whole reduction

// A BV cube with its size.
struct Cube {
  int32_t rows;
  int32_t cols;
  int32_t bands;
  std::vector<int32_t> bv;
  int64_t pixels() const { return int64_t{rows} * cols; }
  int32_t at(int64_t r, int64_t c, int64_t b) const { return bv[(b * rows + r) * cols + c]; }
};

struct RawCube {
  int32_t header[3];  // bands, width, height
  std::vector<int32_t> samples;
};

struct Preview {
  std::string header;
  std::vector<unsigned char> bytes;
};

RawCube read_raw_file(const std::string& path) {
  const std::string contents = test_support::read_file(path);
  RawCube raw{};
  if (contents.size() < 12) {
    ADD_FAILURE() << path << " holds " << contents.size() << " bytes";
    return raw;
  }
  std::memcpy(raw.header, contents.data(), 12);
  raw.samples.resize((contents.size() - 12) / 4);
  std::memcpy(raw.samples.data(), contents.data() + 12, raw.samples.size() * 4);
  return raw;
}

std::string preview_path(int k) {
  char name[100];
  std::snprintf(name, sizeof name, "/tmp/pca_banda%03d.pgm", k);
  return name;
}

Preview read_preview(int k) {
  const std::string contents = test_support::read_file(preview_path(k));
  Preview preview;
  // Four header lines: magic, comment, size, maximum.
  size_t end = 0;
  for (int line = 0; line < 4 && end != std::string::npos; ++line) {
    end = contents.find('\n', end);
    if (end != std::string::npos) ++end;
  }
  if (end == std::string::npos) {
    ADD_FAILURE() << preview_path(k) << " has no complete header";
    return preview;
  }
  preview.header = contents.substr(0, end);
  preview.bytes.assign(contents.begin() + static_cast<std::ptrdiff_t>(end), contents.end());
  return preview;
}

// The windowed, centred data matrix (pixels x bands, PV order), in long double.
std::vector<double> windowed_centred(const Cube& cube) {
  const std::vector<double> wV = oracle_window(cube.rows);
  const std::vector<double> wH = oracle_window(cube.cols);
  const int64_t m = cube.pixels();
  const int n = cube.bands;
  std::vector<long double> X(static_cast<size_t>(m * n));
  std::vector<long double> mean(n, 0.0L);
  for (int64_t r = 0; r < cube.rows; ++r) {
    for (int64_t c = 0; c < cube.cols; ++c) {
      for (int b = 0; b < n; ++b) {
        const long double v = static_cast<long double>(cube.at(r, c, b)) * wV[r] * wH[c];
        X[(r * cube.cols + c) * n + b] = v;
        mean[b] += v;
      }
    }
  }
  std::vector<double> centred(X.size());
  for (int64_t i = 0; i < m * n; ++i) centred[i] = static_cast<double>(X[i] - mean[i % n] / m);
  return centred;
}

// Direct eigen-decomposition of the (positive) windowed covariance, and the
// projections of the windowed, centred pixels on its eigenvectors, strongest
// first. The sign of each component is the one that the singular value
// decomposition of the negated covariance gives its right singular vector.
struct Principal {
  std::vector<double> eigenvalues;
  std::vector<double> projections;  // pixels x components
  std::vector<double> signs;        // +1 or -1 per component
};

std::vector<double> decomposition_signs(const std::vector<double>& cov, const std::vector<double>& eigenvectors,
                                        int n) {
  std::vector<double> negated(cov.size());
  for (size_t i = 0; i < cov.size(); ++i) negated[i] = -cov[i];
  std::vector<double> S(n), U(n * n), VT(n * n);
  EXPECT_EQ(LAPACKE_dgesdd(LAPACK_ROW_MAJOR, 'A', n, n, negated.data(), n, S.data(), U.data(), n, VT.data(), n), 0);
  std::vector<double> signs(n);
  for (int k = 0; k < n; ++k) {
    double dot = 0.0;
    for (int b = 0; b < n; ++b) dot += VT[k * n + b] * eigenvectors[b * n + (n - 1 - k)];
    signs[k] = dot < 0 ? -1.0 : 1.0;
  }
  return signs;
}

Principal principal_components(const Cube& cube) {
  const int64_t m = cube.pixels();
  const int n = cube.bands;
  const std::vector<double> X = windowed_centred(cube);
  std::vector<double> cov(n * n, 0.0);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      long double sum = 0;
      for (int64_t p = 0; p < m; ++p) sum += static_cast<long double>(X[p * n + i]) * X[p * n + j];
      cov[i * n + j] = static_cast<double>(sum / (m - 1));
    }
  }
  const std::vector<double> covariance = cov;
  std::vector<double> ascending(n);
  const lapack_int info = LAPACKE_dsyev(LAPACK_ROW_MAJOR, 'V', 'U', n, cov.data(), n, ascending.data());
  EXPECT_EQ(info, 0);
  Principal result{std::vector<double>(n), std::vector<double>(static_cast<size_t>(m * n), 0.0),
                   decomposition_signs(covariance, cov, n)};
  for (int k = 0; k < n; ++k) {
    const int column = n - 1 - k;
    result.eigenvalues[k] = ascending[column];
    for (int64_t p = 0; p < m; ++p) {
      for (int b = 0; b < n; ++b) result.projections[p * n + k] += X[p * n + b] * cov[b * n + column];
    }
  }
  return result;
}

bool near_integer(double v) { return std::fabs(v - std::round(v)) < kNearInteger; }

// `got` is `exact` truncated toward zero; either neighbour is accepted where
// `exact` lies within rounding of a whole number.
void expect_truncation(int32_t got, double exact, const std::string& where) {
  if (near_integer(exact)) {
    EXPECT_TRUE(got == std::trunc(exact - kNearInteger) || got == std::trunc(exact + kNearInteger))
        << where << ": " << got << " for " << exact;
  } else {
    EXPECT_EQ(got, std::trunc(exact)) << where << ": exact value " << exact;
  }
}

// The sign that the decomposition chose for one component: +1 or -1, read at
// the pixel where the component is largest in magnitude.
double chosen_sign(const std::vector<int32_t>& reduced, const std::vector<double>& exact, int64_t m, int n, int k) {
  int64_t largest = 0;
  for (int64_t p = 0; p < m; ++p) {
    if (std::fabs(exact[p * n + k]) > std::fabs(exact[largest * n + k])) largest = p;
  }
  const double product = reduced[largest * n + k] * exact[largest * n + k];
  EXPECT_NE(product, 0.0) << "component " << k << " vanished";
  return product < 0 ? -1.0 : 1.0;
}

// Serialises with velkaro runs, which write the same names under /tmp.
class ReductionTest : public ::testing::Test {
 protected:
  // Writes the cube as a MAT file, reduces it, and returns the raw cube file.
  RawCube reduce(const Cube& cube) {
    const std::string mat = dir_.file("cube.mat");
    const std::string raw = dir_.file("reduced.raw");
    exportMATFile(mat.c_str(), cube.bv.data(), cube.rows, cube.cols, cube.bands);
    for (int k = 0; k < 10; ++k) std::remove(preview_path(k).c_str());
    H = 0;
    V = 0;
    B = 0;
    pca(mat.c_str(), raw.c_str());
    EXPECT_EQ(H, cube.cols);
    EXPECT_EQ(V, cube.rows);
    EXPECT_EQ(B, cube.bands);
    EXPECT_EQ(velkaro::dataset, nullptr);
    RawCube result = read_raw_file(raw);
    EXPECT_EQ(result.header[0], cube.bands);
    EXPECT_EQ(result.header[1], cube.cols);
    EXPECT_EQ(result.header[2], cube.rows);
    EXPECT_EQ(static_cast<int64_t>(result.samples.size()), cube.pixels() * cube.bands);
    result.samples.resize(static_cast<size_t>(cube.pixels() * cube.bands));
    return result;
  }

  test_support::RunLock lock_;
  test_support::TempDir dir_;
};

// The reduction that gives its cube back writes what pca writes. The fast
// one gives the BV cube it read, and reduces a cube in hand without reading
// the file (here missing); the straightforward one gives the dimensions only.
TEST_F(ReductionTest, KeepingTheCubeReducesAsPcaDoes) {
  Cube cube{5, 7, 3, {}};
  for (int i = 0; i < 5 * 7 * 3; ++i) cube.bv.push_back((i * 37) % 101 - 50 + (i % 7) * (i % 5));
  const RawCube plain = reduce(cube);
  const std::string mat = dir_.file("cube.mat");
  const std::string raw = dir_.file("kept.raw");
  set_rows_cols_bands(1, 1, 1);
  velkaro::ImportedCube kept = velkaro::pca_keeping(mat.c_str(), raw.c_str());
  EXPECT_EQ(read_raw_file(raw).samples, plain.samples);
  EXPECT_EQ(kept.rows(), 5);
  EXPECT_EQ(kept.cols(), 7);
  EXPECT_EQ(kept.bands(), 3);
  EXPECT_TRUE(kept.dimensions_in_force());
#if defined(VELKARO_STRAIGHTFORWARD)
  EXPECT_FALSE(kept.kept());
#else
  ASSERT_TRUE(kept.kept());
  EXPECT_EQ(std::vector<int32_t>(kept.samples(), kept.samples() + cube.bv.size()), cube.bv);
  const int32_t* samples = kept.samples();
  set_rows_cols_bands(1, 1, 1);
  const velkaro::ImportedCube again =
      velkaro::pca_keeping(dir_.file("missing.mat").c_str(), raw.c_str(), std::move(kept));
  EXPECT_EQ(again.samples(), samples);
  EXPECT_TRUE(again.dimensions_in_force());
  EXPECT_EQ(read_raw_file(raw).samples, plain.samples);
#endif
}

// The reduction of a run writes, beside the run, the very files that pca
// writes at once, and the reduced cube it gives in hand (fast build) holds the
// raw file's samples of the components that the search lays. A cube of more than ten bands, so that the previews stop
// at ten, and of 17 x 23 pixels over three chunks of the sums.
// A run's reduction finds the previews' ranges in blocks of pixels on the
// threads: on a cube large enough to be split, the previews are pca's, made
// in one pass, on any number of threads.
TEST_F(ReductionTest, ThePreviewsOfARunOnSeveralThreadsAreThoseOfOnePass) {
  Cube cube{96, 80, 11, {}};
  for (int i = 0; i < 96 * 80 * 11; ++i) cube.bv.push_back((i * 7919) % 4001 - 2000 + (i % 31) * (i % 13));
  reduce(cube);
  std::vector<Preview> previews;
  for (int k = 0; k < 10; ++k) previews.push_back(read_preview(k));
  const std::string mat = dir_.file("cube.mat");
  const int saved = velkaro::fast::thread_count();
  for (const int threads : {2, 3, 4}) {
    for (int k = 0; k < 10; ++k) std::remove(preview_path(k).c_str());
    velkaro::fast::set_thread_count(threads);
    set_rows_cols_bands(1, 1, 1);
    velkaro::reduce_for_registration(mat.c_str(), dir_.file("handed.raw").c_str());
    velkaro::finish_background_writes();
    for (int k = 0; k < 10; ++k) {
      const Preview preview = read_preview(k);
      EXPECT_EQ(preview.header, previews[k].header) << threads << " threads, preview " << k;
      EXPECT_EQ(preview.bytes, previews[k].bytes) << threads << " threads, preview " << k;
    }
  }
  velkaro::fast::set_thread_count(saved);
}

TEST_F(ReductionTest, TheReductionOfARunWritesWhatPcaWritesAndHoldsItsSamples) {
  Cube cube{17, 23, 12, {}};
  for (int i = 0; i < 17 * 23 * 12; ++i) cube.bv.push_back((i * 7919) % 2003 - 1000 + (i % 23) * (i % 17));
  const RawCube plain = reduce(cube);
  std::vector<Preview> previews;
  for (int k = 0; k < 10; ++k) previews.push_back(read_preview(k));
  for (int k = 0; k < 10; ++k) std::remove(preview_path(k).c_str());
  const std::string mat = dir_.file("cube.mat");
  const std::string raw = dir_.file("handed.raw");
  set_rows_cols_bands(1, 1, 1);
  const velkaro::Reduction reduction = velkaro::reduce_for_registration(mat.c_str(), raw.c_str());
  velkaro::finish_background_writes();
  EXPECT_TRUE(reduction.cube.dimensions_in_force());
  const RawCube handed = read_raw_file(raw);
  EXPECT_EQ(std::vector<int32_t>(handed.header, handed.header + 3),
            std::vector<int32_t>(plain.header, plain.header + 3));
  EXPECT_EQ(handed.samples, plain.samples);
  for (int k = 0; k < 10; ++k) {
    const Preview preview = read_preview(k);
    EXPECT_EQ(preview.header, previews[k].header) << k;
    EXPECT_EQ(preview.bytes, previews[k].bytes) << k;
  }
#if defined(VELKARO_STRAIGHTFORWARD)
  EXPECT_FALSE(reduction.reduced.held());
#else
  ASSERT_TRUE(reduction.reduced.held());
  EXPECT_EQ(reduction.reduced.header.bands, 12);
  EXPECT_EQ(reduction.reduced.header.width, 23);
  EXPECT_EQ(reduction.reduced.header.height, 17);
  // The eight components that the search lays, of every pixel.
  ASSERT_EQ(reduction.reduced.components, 8);
  const int32_t* held = reduction.reduced.samples.get();
  for (int64_t p = 0; p < cube.pixels(); ++p) {
    for (int k = 0; k < 8; ++k) ASSERT_EQ(held[p * 8 + k], plain.samples[p * 12 + k]) << p << " " << k;
  }
#endif
}

// The reduced samples of `cube` by the reduction's steps called one by one:
// the sums over the pixels by the BLAS calls (dgemv, dsyrk mirrored, dgemm
// into a second array), or by the chunked sums of the straightforward form.
// `covariance` takes the centred negated covariance.
std::vector<int32_t> reduced_step_by_step(const Cube& cube, bool chunked, std::vector<double>& covariance) {
  set_rows_cols_bands(cube.rows, cube.cols, cube.bands);
  const int64_t m = cube.pixels();
  const int n = cube.bands;
  std::vector<int32_t> pv = cube.bv;
  reorder_dataset_PV(pv.data());
  std::vector<double> X(pv.size());
  velkaro::reference::windowed_samples_from_PV(pv.data(), X.data());
  std::vector<double> sums(n);
  std::vector<double> C(n * n);
  const double alpha = -1.0 / static_cast<double>(m - 1);
  if (chunked) {
    velkaro::reference::band_sums(X.data(), sums.data(), m, n);
    velkaro::reference::subtract_means(X.data(), sums.data(), m, n);
    velkaro::reference::band_cross_products(X.data(), C.data(), alpha, m, n);
  } else {
    const std::vector<double> ones(static_cast<size_t>(m), 1.0);
    cblas_dgemv(CblasRowMajor, CblasTrans, static_cast<int>(m), n, 1.0, X.data(), n, ones.data(), 1, 0.0,
                sums.data(), 1);
    velkaro::reference::subtract_means(X.data(), sums.data(), m, n);
    cblas_dsyrk(CblasRowMajor, CblasUpper, CblasTrans, n, static_cast<int>(m), alpha, X.data(), n, 0.0, C.data(), n);
    for (int i = 1; i < n; ++i) {
      for (int j = 0; j < i; ++j) C[i * n + j] = C[j * n + i];
    }
  }
  covariance = C;
  std::vector<double> S(n), U(n * n), VT(n * n);
  LAPACKE_dgesdd(LAPACK_ROW_MAJOR, 'A', n, n, C.data(), n, S.data(), U.data(), n, VT.data(), n);
  std::vector<double> P(X.size());
  if (chunked) {
    P = X;
    velkaro::reference::project(P.data(), VT.data(), m, n);
  } else {
    cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(m), n, n, 1.0, X.data(), n, VT.data(), n,
                0.0, P.data(), n);
  }
  std::vector<int32_t> samples(P.size());
  for (size_t i = 0; i < P.size(); ++i) samples[i] = saturating_truncation<int32_t>(P[i]);
  return samples;
}

// By default the reduction's hand-off file holds, bit for bit, what the
// chunked sums give, on one thread and on four; with the chunks turned off,
// what the BLAS calls give. 67 x 131 pixels: three chunks of the sums.
TEST_F(ReductionTest, TheDefaultReducesByChunksOnAnyThreadsAndBlasOnRequest) {
  Cube cube{67, 131, 9, {}};
  std::mt19937 engine(23);
  std::uniform_int_distribution<int32_t> sample(-3000, 9000);
  for (int64_t i = 0; i < cube.pixels() * cube.bands; ++i) cube.bv.push_back(sample(engine) + (i % 131) * 40);
  std::vector<double> blas_covariance;
  std::vector<double> chunked_covariance;
  const std::vector<int32_t> by_blas = reduced_step_by_step(cube, false, blas_covariance);
  const std::vector<int32_t> by_chunks = reduced_step_by_step(cube, true, chunked_covariance);
  // The two orders of summation round apart, so that the covariances tell them apart.
  EXPECT_NE(blas_covariance, chunked_covariance);
  std::vector<int32_t> pv = cube.bv;
  reorder_dataset_PV(pv.data());
  std::vector<double> windowed(pv.size());
  velkaro::reference::windowed_samples_from_PV(pv.data(), windowed.data());
  // covariance_center in the setting in force; the window needs the cube's size.
  const auto covariance = [&] {
    set_rows_cols_bands(cube.rows, cube.cols, cube.bands);
    std::vector<double> X = windowed;
    std::vector<double> C(cube.bands * cube.bands);
    covariance_center(X.data(), C.data(), cube.pixels(), cube.bands);
    return C;
  };
  const int threads = velkaro::fast::thread_count();
  for (const int count : {1, 4}) {
    SCOPED_TRACE(std::to_string(count) + " threads");
    velkaro::fast::set_thread_count(count);
    EXPECT_EQ(covariance(), chunked_covariance);
    EXPECT_EQ(reduce(cube).samples, by_chunks);
  }
  velkaro::fast::set_thread_count(threads);
  velkaro::use_chunked_reduction(false);
  EXPECT_EQ(covariance(), blas_covariance);
  EXPECT_EQ(reduce(cube).samples, by_blas);
  velkaro::use_chunked_reduction(true);
}

// A run's reduction takes the cube a piece at a time (the band sums, the
// covariance, the ranges of the previews and the projection, each a walk over
// the pixels) and writes the reduced cube slab after slab: bit for bit the
// whole-cube reduction of pca, on one thread and on several. 200 bands over
// 160 x 160 pixels: seven chunks of the sums and two slabs of the raw file.
TEST_F(ReductionTest, TheStreamedReductionIsTheWholeCubesBitForBitOnAnyThreads) {
  Cube cube{160, 160, 200, {}};
  std::mt19937 engine(5);
  std::uniform_int_distribution<int32_t> noise(-400, 400);
  for (int64_t b = 0; b < cube.bands; ++b) {
    for (int64_t p = 0; p < cube.pixels(); ++p) {
      const int64_t r = p / cube.cols;
      const int64_t c = p % cube.cols;
      cube.bv.push_back(static_cast<int32_t>((r * (b % 7 + 1) + c * (b % 5 + 2)) % 3001) + noise(engine));
    }
  }
  const RawCube whole = reduce(cube);
  std::vector<Preview> previews;
  for (int k = 0; k < 10; ++k) previews.push_back(read_preview(k));
  const std::string mat = dir_.file("cube.mat");
  const int saved = velkaro::fast::thread_count();
  for (const int threads : {1, 2, 7}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    for (int k = 0; k < 10; ++k) std::remove(preview_path(k).c_str());
    velkaro::fast::set_thread_count(threads);
    set_rows_cols_bands(1, 1, 1);
    const velkaro::Reduction reduction = velkaro::reduce_for_registration(mat.c_str(), dir_.file("s.raw").c_str());
    velkaro::finish_background_writes();
    const RawCube streamed = read_raw_file(dir_.file("s.raw"));
    EXPECT_EQ(std::vector<int32_t>(streamed.header, streamed.header + 3),
              std::vector<int32_t>(whole.header, whole.header + 3));
    EXPECT_TRUE(streamed.samples == whole.samples);
    for (int k = 0; k < 10; ++k) EXPECT_TRUE(read_preview(k).bytes == previews[k].bytes) << "preview " << k;
#if !defined(VELKARO_STRAIGHTFORWARD)
    ASSERT_EQ(reduction.reduced.components, 8);
    const int32_t* held = reduction.reduced.samples.get();
    for (int64_t p = 0; p < cube.pixels(); ++p) {
      for (int k = 0; k < 8; ++k) ASSERT_EQ(held[p * 8 + k], whole.samples[p * 200 + k]) << p << " " << k;
    }
#endif
  }
  velkaro::fast::set_thread_count(saved);
}

// A cube in memory is a piece source in any layout and integer type: the
// band means and the covariance of every view are the whole-cube sums of
// covariance_center, and the reduction of a view writes the reduced cube of
// its file. 70 x 150 pixels (three chunks) of 11 bands.
TEST_F(ReductionTest, EveryViewOfACubeGivesTheWholeCubesSumsAndReduction) {
  Cube cube{70, 150, 11, {}};
  std::mt19937 engine(41);
  std::uniform_int_distribution<int32_t> sample(0, 30000);
  for (int64_t i = 0; i < cube.pixels() * cube.bands; ++i) cube.bv.push_back(sample(engine) % (1000 + i % 9000));
  const int64_t m = cube.pixels();
  const int n = cube.bands;
  set_rows_cols_bands(cube.rows, cube.cols, cube.bands);
  std::vector<int32_t> pv = cube.bv;
  reorder_dataset_PV(pv.data());
  std::vector<double> X(pv.size());
  velkaro::reference::windowed_samples_from_PV(pv.data(), X.data());
  std::vector<double> sums(n);
  velkaro::reference::band_sums(X.data(), sums.data(), m, n);
  std::vector<double> means(n);
  for (int b = 0; b < n; ++b) means[b] = sums[b] / static_cast<double>(m);
  std::vector<double> C(static_cast<size_t>(n) * n);
  covariance_center(X.data(), C.data(), m, n);

  std::vector<int16_t> pv16(pv.begin(), pv.end());
  std::vector<uint16_t> pv_unsigned(pv.begin(), pv.end());
  // Columns outermost, then bands, then rows: strides of no usual layout.
  std::vector<int32_t> odd(pv.size());
  for (int64_t r = 0; r < cube.rows; ++r) {
    for (int64_t c = 0; c < cube.cols; ++c) {
      for (int64_t b = 0; b < n; ++b) odd[(c * n + b) * cube.rows + r] = cube.at(r, c, b);
    }
  }
  using velkaro::PixelType;
  const struct {
    const char* name;
    velkaro::PixelView view;
  } views[] = {
      {"band-sequential int32", velkaro::band_sequential_view(cube.bv.data(), cube.rows, cube.cols, n)},
      {"interleaved int16", velkaro::pixel_interleaved_view(pv16.data(), PixelType::kInt16, cube.rows, cube.cols, n)},
      {"interleaved uint16",
       velkaro::pixel_interleaved_view(pv_unsigned.data(), PixelType::kUInt16, cube.rows, cube.cols, n)},
      {"columns, bands, rows",
       velkaro::PixelView{odd.data(), PixelType::kInt32, cube.rows, cube.cols, n, 1, int64_t{n} * cube.rows,
                         cube.rows}},
  };
  const RawCube whole = reduce(cube);
  const int saved = velkaro::fast::thread_count();
  for (const auto& view : views) {
    SCOPED_TRACE(view.name);
    for (const int threads : {1, 4}) {
      velkaro::fast::set_thread_count(threads);
      const velkaro::BandMoments moments = velkaro::streamed_moments(velkaro::ViewSource(view.view));
      EXPECT_TRUE(moments.means == means) << threads << " threads";
      EXPECT_TRUE(moments.covariance == C) << threads << " threads";
    }
    set_rows_cols_bands(1, 1, 1);
    const velkaro::Reduction reduction = velkaro::reduce_for_registration(view.view, dir_.file("v.raw").c_str());
    velkaro::finish_background_writes();
    EXPECT_TRUE(reduction.cube.dimensions_in_force());
    EXPECT_FALSE(reduction.cube.kept());
    EXPECT_TRUE(read_raw_file(dir_.file("v.raw")).samples == whole.samples);
  }
  velkaro::fast::set_thread_count(saved);
}

// The preview that the mixed form gives for `values` scaled between the
// truncated least and greatest value; pixels whose scaled value lies within
// rounding of a whole number are marked -1 (either byte is accepted there).
std::vector<int> expected_preview(const std::vector<double>& values) {
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  EXPECT_FALSE(near_integer(*low) || near_integer(*high)) << "fixture: the extremes must not be whole numbers";
  const int m = static_cast<int>(std::trunc(*low));
  const int M = static_cast<int>(std::trunc(*high));
  std::vector<int> bytes;
  for (double v : values) {
    if (M == m) {
      bytes.push_back(0);
      continue;
    }
    const double scaled = (v - m) * 255.0;
    if (near_integer(scaled)) {
      bytes.push_back(-1);
      continue;
    }
    const int q = static_cast<int>(std::trunc(scaled)) / (M - m);
    bytes.push_back(q & 0xFF);
  }
  return bytes;
}

void expect_preview(int k, int32_t width, int32_t height, const std::vector<int>& expected) {
  const Preview preview = read_preview(k);
  EXPECT_EQ(preview.header, "P5\n#CREADOR q->elo\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n");
  ASSERT_EQ(preview.bytes.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    if (expected[i] >= 0) {
      EXPECT_EQ(preview.bytes[i], expected[i]) << "preview " << k << " pixel " << i;
    }
  }
}

// A single band: the reduced cube is the windowed, centred band up to sign,
// truncated toward zero; its preview is scaled between the truncated extremes.
class SingleBand : public ReductionTest, public ::testing::WithParamInterface<WindowShape> {};

TEST_P(SingleBand, IsTheWindowedCentredBandUpToSign) {
  const WindowShape s = GetParam();
  Cube cube{s.rows, s.cols, 1, {}};
  for (int32_t r = 0; r < s.rows; ++r) {
    for (int32_t c = 0; c < s.cols; ++c) cube.bv.push_back((r * 7 + c * 3) % 23 + (r == s.rows / 2 && c == 1 ? 40 : 0));
  }
  const RawCube raw = reduce(cube);
  const std::vector<double> exact = windowed_centred(cube);
  const double sign = chosen_sign(raw.samples, exact, cube.pixels(), 1, 0);
  EXPECT_EQ(sign, principal_components(cube).signs[0]);
  std::vector<double> component;
  for (int64_t p = 0; p < cube.pixels(); ++p) {
    component.push_back(sign * exact[p]);
    expect_truncation(raw.samples[p], component.back(), "pixel " + std::to_string(p));
  }
  expect_preview(0, s.cols, s.rows, expected_preview(component));
}

INSTANTIATE_TEST_SUITE_P(Shapes, SingleBand,
                         ::testing::Values(WindowShape{5, 7, 1}, WindowShape{1, 6, 1}, WindowShape{6, 1, 1},
                                           WindowShape{1, 3, 1}),
                         [](const auto& info) { return shape_name(info.param); });

// Bands built as fixed mixtures of two patterns (the window adds the constant
// offsets as a third): the components are the projections on the eigenvectors
// of the windowed covariance, strongest first, decorrelated, and their
// variances are its eigenvalues.
TEST_F(ReductionTest, MixturesOfTwoPatternsGiveTheEigenvectorsOfTheCovariance) {
  constexpr int32_t rows = 6;
  constexpr int32_t cols = 9;
  constexpr int n = 4;
  const int weight1[n] = {900, -300, 500, 120};
  const int weight2[n] = {100, 700, -400, 650};
  const int offset[n] = {5000, 2000, -3000, 7000};
  Cube cube{rows, cols, n, {}};
  for (int b = 0; b < n; ++b) {
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) {
        const int pattern1 = (3 * r + 5 * c) % 11 - 5;
        const int pattern2 = (7 * r * r + c * c + 2 * c) % 13 - 6;
        cube.bv.push_back(weight1[b] * pattern1 + weight2[b] * pattern2 + offset[b]);
      }
    }
  }
  const RawCube raw = reduce(cube);
  const int64_t m = cube.pixels();

  const Principal oracle = principal_components(cube);
  const std::vector<double>& eigenvalue = oracle.eigenvalues;
  const std::vector<double>& exact = oracle.projections;
  // The fixture has three well separated components and a vanishing fourth.
  ASSERT_GT(eigenvalue[2], 1e5);
  ASSERT_GT(eigenvalue[0], 1.1 * eigenvalue[1]);
  ASSERT_GT(eigenvalue[1], 1.1 * eigenvalue[2]);
  ASSERT_LT(std::fabs(eigenvalue[3]), 1e-6 * eigenvalue[0]);

  for (int k = 0; k < 3; ++k) {
    const double sign = chosen_sign(raw.samples, exact, m, n, k);
    EXPECT_EQ(sign, oracle.signs[k]) << "component " << k;
    for (int64_t p = 0; p < m; ++p) {
      expect_truncation(raw.samples[p * n + k], sign * exact[p * n + k],
                        "component " + std::to_string(k) + " pixel " + std::to_string(p));
    }
  }
  for (int64_t p = 0; p < m; ++p) EXPECT_EQ(raw.samples[p * n + 3], 0) << "pixel " << p;

  // Variances and correlations of the stored components. Truncation moves a
  // sample by less than one, so a variance by at most 2*sqrt(var) + 1.
  std::vector<double> mean(n, 0.0);
  for (int64_t p = 0; p < m; ++p) {
    for (int k = 0; k < n; ++k) mean[k] += raw.samples[p * n + k];
  }
  for (int k = 0; k < n; ++k) mean[k] /= m;
  std::vector<double> covariance(n * n, 0.0);
  for (int64_t p = 0; p < m; ++p) {
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        covariance[i * n + j] += (raw.samples[p * n + i] - mean[i]) * (raw.samples[p * n + j] - mean[j]) / (m - 1);
      }
    }
  }
  for (int k = 0; k < 3; ++k) {
    const double bound = 2.0 * std::sqrt(1.1 * eigenvalue[k]) + 1.1;
    EXPECT_NEAR(covariance[k * n + k], eigenvalue[k], bound) << "component " << k;
    if (k > 0) {
      EXPECT_GT(covariance[(k - 1) * n + k - 1], covariance[k * n + k]);
    }
    for (int j = 0; j < k; ++j) {
      EXPECT_LT(std::fabs(covariance[j * n + k]), 1e-3 * std::sqrt(covariance[j * n + j] * covariance[k * n + k]))
          << "components " << j << " and " << k;
    }
  }
  // Four bands: four previews, each of the full image.
  for (int k = 0; k < n; ++k) {
    EXPECT_EQ(read_preview(k).bytes.size(), static_cast<size_t>(m)) << "preview " << k;
  }
}

// Band 1 is band 0 plus a pattern of zeros and ones: the second component
// stays strictly inside (-1, 1), so it is stored as zeros and its preview is
// scaled between 0 and 0, which writes every byte as 0.
TEST_F(ReductionTest, ComponentInsideUnitIntervalBecomesZero) {
  constexpr int32_t rows = 7;
  constexpr int32_t cols = 5;
  Cube cube{rows, cols, 2, std::vector<int32_t>(2 * rows * cols)};
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      const int32_t base = 1000 + 37 * ((5 * r + 3 * c) % 19) + 11 * r;
      cube.bv[r * cols + c] = base;
      cube.bv[rows * cols + r * cols + c] = base + (r + 2 * c) % 2;
    }
  }
  // The second component is the difference of the bands up to a slight tilt:
  // inside (-1, 1), and not zero.
  const Principal oracle = principal_components(cube);
  double largest = 0.0;
  for (int64_t p = 0; p < cube.pixels(); ++p) largest = std::max(largest, std::fabs(oracle.projections[p * 2 + 1]));
  ASSERT_GT(largest, 0.3);
  ASSERT_LT(largest, 0.9);
  const RawCube raw = reduce(cube);
  bool any_nonzero = false;
  for (int64_t p = 0; p < cube.pixels(); ++p) {
    EXPECT_EQ(raw.samples[p * 2 + 1], 0) << "pixel " << p;
    any_nonzero = any_nonzero || raw.samples[p * 2] != 0;
  }
  EXPECT_TRUE(any_nonzero);
  expect_preview(1, cols, rows, std::vector<int>(static_cast<size_t>(cube.pixels()), 0));
}

// In a death test's child, files made before the run ends would outlive it:
// exit() skips the destructors of local objects.
std::string g_directory_to_remove;

void remove_directory_at_exit() {
  std::error_code ignored;
  std::filesystem::remove_all(g_directory_to_remove, ignored);
}

// Runs in the death test's child.
void reduce_single_pixel_cube() {
  test_support::TempDir dir;
  g_directory_to_remove = dir.path();
  std::atexit(remove_directory_at_exit);
  const std::string mat = dir.file("pixel.mat");
  const int32_t spectrum[3] = {10, 20, 30};
  exportMATFile(mat.c_str(), spectrum, 1, 1, 3);
  pca(mat.c_str(), dir.file("reduced.raw").c_str());
}

TEST(ReductionDeathTest, SinglePixelCubeIsRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(reduce_single_pixel_cube(), ::testing::ExitedWithCode(1),
              "^velkaro: a cube of 1 pixel\\(s\\) cannot be reduced: at least two are needed\n$");
}

}  // namespace
