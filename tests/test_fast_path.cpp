// The fast path against the straightforward code, bit for bit.
//
// Every case runs the fast form (namespace velkaro::fast), the
// straightforward form (velkaro::reference) and the public function, which
// runs one of the two as the build chooses, on the same input and compares
// the bytes of every argument afterwards, once on one thread and once on
// four. Both forms are built in every build, so the cases compare the same
// code whichever form the public functions run.
// Inputs mix random values with exact zeros of both signs, so that a
// butterfly skipped or reordered shows up in the sign of a zero.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "correlation.h"
#include "correlation_fast.h"
#include "fft.h"
#include "fft_fast.h"
#include "frft.h"
#include "frft_fast.h"
#include "interpolation.h"
#include "interpolation_kernels.h"
#include "logpolar.h"
#include "logpolar_fast.h"
#include "parallel.h"
#include "reference/correlation.h"
#include "reference/fft.h"
#include "reference/frft.h"
#include "reference/interpolation.h"
#include "reference/logpolar.h"
#include "reference/warp.h"
#include "warp.h"
#include "warp_fast.h"

namespace {

using velkaro::cplx;
using Image = std::vector<cplx>;

Image random_samples(int64_t count, unsigned seed) {
  std::mt19937 engine(seed);
  std::uniform_real_distribution<double> value(-1000.0, 1000.0);
  std::uniform_int_distribution<int> kind(0, 9);
  Image x(count);
  for (cplx& z : x) {
    z = {value(engine), value(engine)};
    // One sample in ten an exact zero of either sign, one in ten a whole number.
    switch (kind(engine)) {
      case 0:
        z.re = -0.0;
        z.im = 0.0;
        break;
      case 1:
        z.re = std::round(z.re);
        z.im = -0.0;
        break;
      default:
        break;
    }
  }
  return x;
}

// Index of the first sample whose bytes differ, or -1.
int64_t first_difference(const Image& x, const Image& y) {
  if (x.size() != y.size()) return 0;
  for (size_t i = 0; i < x.size(); ++i) {
    if (std::memcmp(&x[i], &y[i], sizeof(cplx)) != 0) return static_cast<int64_t>(i);
  }
  return -1;
}

#define EXPECT_SAME_BITS(fast, reference)                                                        \
  do {                                                                                           \
    const int64_t at = first_difference(fast, reference);                                        \
    EXPECT_EQ(at, -1) << "first difference at " << at << ": fast (" << (fast)[at < 0 ? 0 : at].re \
                      << ", " << (fast)[at < 0 ? 0 : at].im << ") straightforward ("            \
                      << (reference)[at < 0 ? 0 : at].re << ", " << (reference)[at < 0 ? 0 : at].im \
                      << ")";                                                                    \
  } while (0)

// Runs `body` once with one thread and once with four, so that the regions
// split their work even on a machine of one core.
template <typename Body>
void on_one_and_four_threads(Body body) {
  const int before = velkaro::fast::thread_count();
  for (int threads : {1, 4}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    velkaro::fast::set_thread_count(threads);
    body();
  }
  velkaro::fast::set_thread_count(before);
}

// Runs the fast form, the straightforward form and the public function
// (each given as a callable that transforms an image in place) on copies of
// `input`, and expects the same bits from all three.
template <typename Fast, typename Reference, typename Public>
void expect_same_bits_in_place(const Image& input, Fast fast_form, Reference reference_form, Public public_form) {
  Image fast = input;
  Image reference = input;
  Image chosen = input;
  fast_form(fast.data());
  reference_form(reference.data());
  public_form(chosen.data());
  EXPECT_SAME_BITS(fast, reference);
  EXPECT_SAME_BITS(chosen, reference);
}

TEST(FastFFT, EveryLengthUpTo2To16MatchesBitForBit) {
  for (int m = 0; m <= 16; ++m) {
    SCOPED_TRACE("m " + std::to_string(m));
    expect_same_bits_in_place(
        random_samples(int64_t{1} << m, 100u + m), [m](cplx* x) { velkaro::fast::FFT(x, m); },
        [m](cplx* x) { velkaro::reference::FFT(x, m); }, [m](cplx* x) { velkaro::FFT(x, m); });
  }
}

struct Shape {
  int a;  // row length 2^a
  int b;  // 2^b rows
};

// Square and non-square, single rows and columns, sizes below and above a
// panel's eight lanes, and images large enough to be split over threads.
const Shape kShapes[] = {{0, 0}, {0, 4}, {4, 0}, {1, 1}, {1, 3}, {3, 1}, {2, 5}, {5, 2}, {3, 3},
                         {4, 4}, {7, 6}, {6, 9}, {8, 8}, {9, 7}, {10, 9}};

std::string shape_name(const Shape& s) { return std::to_string(1 << s.a) + "x" + std::to_string(1 << s.b); }

TEST(FastFFT2D, ForwardAndInverseMatchBitForBit) {
  on_one_and_four_threads([] {
    unsigned seed = 1;
    for (const Shape& s : kShapes) {
      SCOPED_TRACE(shape_name(s));
      const Image input = random_samples((int64_t{1} << s.a) << s.b, seed++);
      expect_same_bits_in_place(
          input, [&](cplx* x) { velkaro::fast::FFT2D(x, s.a, s.b); },
          [&](cplx* x) { velkaro::reference::FFT2D(x, s.a, s.b); }, [&](cplx* x) { velkaro::FFT2D(x, s.a, s.b); });
      expect_same_bits_in_place(
          input, [&](cplx* x) { velkaro::fast::IFFT2D(x, s.a, s.b); },
          [&](cplx* x) { velkaro::reference::IFFT2D(x, s.a, s.b); }, [&](cplx* x) { velkaro::IFFT2D(x, s.a, s.b); });
    }
  });
}

const double kOrders[] = {1.0, 0.25, 0.0625, 0.015625, 0.0, -0.3, 0.7};

TEST(FastFRFT, EveryLengthAndOrderMatchesBitForBit) {
  for (int a = 0; a <= 16; ++a) {
    for (double alpha : kOrders) {
      // The longest lengths (past the cached tables) at one order only.
      if (a > 12 && alpha != 0.25) continue;
      SCOPED_TRACE("a " + std::to_string(a) + " alpha " + std::to_string(alpha));
      expect_same_bits_in_place(
          random_samples(int64_t{1} << a, 200u + a), [&](cplx* x) { velkaro::fast::FRFT(x, a, alpha); },
          [&](cplx* x) { velkaro::reference::FRFT(x, a, alpha); }, [&](cplx* x) { velkaro::FRFT(x, a, alpha); });
    }
  }
}

TEST(FastFRFT2D, MatchesBitForBitAtThePipelineOrders) {
  on_one_and_four_threads([] {
    unsigned seed = 300;
    for (const Shape& s : kShapes) {
      for (double alpha : {1.0, 0.25, 0.015625, -0.3}) {
        SCOPED_TRACE(shape_name(s) + " alpha " + std::to_string(alpha));
        expect_same_bits_in_place(
            random_samples((int64_t{1} << s.a) << s.b, seed++),
            [&](cplx* x) { velkaro::fast::FRFT2D(x, s.a, s.b, alpha); },
            [&](cplx* x) { velkaro::reference::FRFT2D(x, s.a, s.b, alpha); },
            [&](cplx* x) { velkaro::FRFT2D(x, s.a, s.b, alpha); });
      }
    }
  });
}

// The pyramid's levels transformed in shared regions give each level's bits.
TEST(FastFRFT2D, PlanesTransformedTogetherMatchPlaneAfterPlane) {
  on_one_and_four_threads([] {
    const double orders[] = {1.0, 0.25, 0.015625};
    unsigned seed = 400;
    for (const Shape& s : kShapes) {
      SCOPED_TRACE(shape_name(s));
      const int64_t plane = (int64_t{1} << s.a) << s.b;
      const Image input = random_samples(3 * plane, seed++);
      Image together = input;
      velkaro::fast::FRFT2D_magnitude_planes(together.data(), 3, s.a, s.b, orders);
      Image apart = input;
      for (int L = 0; L < 3; ++L) velkaro::fast::FRFT2D_magnitude(apart.data() + L * plane, s.a, s.b, orders[L]);
      EXPECT_SAME_BITS(together, apart);
    }
  });
}

TEST(FastCorrelation, BothImagesMatchBitForBit) {
  on_one_and_four_threads([] {
    unsigned seed = 400;
    for (const Shape& s : kShapes) {
      SCOPED_TRACE(shape_name(s));
      const int w = 1 << s.a;
      const int h = 1 << s.b;
      const Image first = random_samples(int64_t{w} * h, seed++);
      // The second image: the first moved cyclically, with noise, and one
      // image of zeros, whose bins all fall under the threshold.
      Image moved(first.size());
      const Image noise = random_samples(int64_t{w} * h, seed++);
      for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
          const cplx v = first[((r + 3) % h) * w + (c + 5) % w];
          const cplx e = noise[r * w + c];
          moved[r * w + c] = {v.re + 0.01 * e.re, v.im};
        }
      }
      for (const Image& second : {moved, Image(first.size(), cplx{0.0, 0.0})}) {
        Image fast_a = first;
        Image fast_b = second;
        Image reference_a = first;
        Image reference_b = second;
        Image chosen_a = first;
        Image chosen_b = second;
        velkaro::fast::correlacion(fast_a.data(), fast_b.data(), w, h);
        velkaro::reference::correlacion(reference_a.data(), reference_b.data(), w, h);
        velkaro::correlacion(chosen_a.data(), chosen_b.data(), w, h);
        EXPECT_SAME_BITS(fast_a, reference_a);
        EXPECT_SAME_BITS(fast_b, reference_b);
        EXPECT_SAME_BITS(chosen_a, reference_a);
        EXPECT_SAME_BITS(chosen_b, reference_b);
      }
    }
  });
}

TEST(FastBicubica, PointsInsideOnAndBeyondTheBordersMatchBitForBit) {
  const int cols = 13;
  const int rows = 7;
  const Image image = random_samples(cols * rows, 500);
  std::mt19937 engine(501);
  std::uniform_real_distribution<double> x_at(-2.0, cols + 1.0);
  std::uniform_real_distribution<double> y_at(-2.0, rows + 1.0);
  std::uniform_int_distribution<int> whole(0, 3);
  for (int i = 0; i < 20000; ++i) {
    double x = x_at(engine);
    double y = y_at(engine);
    // Whole and half-sample coordinates take the nearest-sample paths.
    if (whole(engine) == 0) x = std::round(x);
    if (whole(engine) == 0) y = std::round(y * 2.0) / 2.0;
    const cplx fast = velkaro::fast::bicubica(image.data(), cols, rows, x, y);
    const cplx reference = velkaro::reference::bicubica(image.data(), cols, rows, x, y);
    const cplx chosen = velkaro::bicubica(image.data(), cols, rows, x, y);
    ASSERT_EQ(std::memcmp(&fast, &reference, sizeof(cplx)), 0) << "at x " << x << " y " << y;
    ASSERT_EQ(std::memcmp(&chosen, &reference, sizeof(cplx)), 0) << "at x " << x << " y " << y;
  }
}

TEST(FastWarp, ComplexAndIntegerWarpsMatchBitForBit) {
  struct Case {
    int C, R;
    double s, theta;
  };
  // Every row of the offset table, angles past 360 and below 0, odd sides.
  const Case cases[] = {{64, 64, 1.0, 0.0},    {64, 64, 1.0, 180.0}, {48, 32, 0.8, 30.0},  {32, 48, 1.3, 100.0},
                        {33, 17, 2.0, 200.0},  {17, 33, 0.5, 300.0}, {256, 256, 1.1, 450.0}, {128, 256, 0.9, -45.0},
                        {512, 512, 1.37, 271.5}};
  on_one_and_four_threads([&] {
    unsigned seed = 600;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.C) + "x" + std::to_string(c.R) + " s " + std::to_string(c.s) + " theta " +
                   std::to_string(c.theta));
      expect_same_bits_in_place(
          random_samples(int64_t{c.C} * c.R, seed++),
          [&](cplx* x) { velkaro::fast::dristel_complex(x, c.C, c.R, c.s, c.theta); },
          [&](cplx* x) { velkaro::reference::dristel_complex(x, c.C, c.R, c.s, c.theta); },
          [&](cplx* x) { velkaro::dristel_complex(x, c.C, c.R, c.s, c.theta); });

      std::vector<int32_t> band(static_cast<size_t>(c.C) * c.R);
      std::mt19937 engine(seed++);
      for (int32_t& v : band) v = static_cast<int32_t>(engine() % 100000) - 50000;
      std::vector<int32_t> fast_out(band.size(), 7);
      std::vector<int32_t> reference_out(band.size(), 7);
      std::vector<int32_t> chosen_out(band.size(), 7);
      velkaro::fast::dristel_imagen(band.data(), fast_out.data(), c.R, c.C, c.s, c.theta);
      velkaro::reference::dristel_imagen(band.data(), reference_out.data(), c.R, c.C, c.s, c.theta);
      velkaro::dristel_imagen(band.data(), chosen_out.data(), c.R, c.C, c.s, c.theta);
      EXPECT_EQ(fast_out, reference_out);
      EXPECT_EQ(chosen_out, reference_out);
    }
  });
}

// One trial of the candidate search as the straightforward search runs it:
// both planes restored, the target warped in place, the full correlation and
// a scan for the first greatest value.
velkaro::fast::SurfacePeak straightforward_trial(const Image& reference, const Image& target, int a, double s,
                                                 double theta) {
  Image reference_copy = reference;
  Image target_copy = target;
  velkaro::reference::dristel_complex(target_copy.data(), a, a, s, theta);
  velkaro::reference::correlacion(reference_copy.data(), target_copy.data(), a, a);
  int64_t best = 0;
  for (size_t i = 1; i < target_copy.size(); ++i) {
    if (target_copy[i].re > target_copy[best].re) best = static_cast<int64_t>(i);
  }
  return {target_copy[best].re, best};
}

TEST(FastTrial, PeakAndIndexMatchTheStraightforwardTrial) {
  struct Case {
    int a;
    double s, theta;
  };
  // Sides below and above a panel's eight rows and the warp's column tiles;
  // the identity, the offset table's rows, an angle past 360.
  const Case cases[] = {{4, 1.0, 0.0},   {8, 0.8, 30.0},   {16, 1.3, 100.0}, {64, 1.0, 180.0},
                        {64, 0.9, 271.5}, {128, 1.1, 450.0}, {256, 0.803, 9.844}};
  on_one_and_four_threads([&] {
    unsigned seed = 800;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.a) + " s " + std::to_string(c.s) + " theta " + std::to_string(c.theta));
      // Real planes as the search has them; the target a moved copy of the
      // reference with noise, so that the surface has one clear peak.
      Image reference = random_samples(int64_t{c.a} * c.a, seed++);
      for (cplx& z : reference) z.im = 0.0;
      Image target(reference.size());
      const Image noise = random_samples(int64_t{c.a} * c.a, seed++);
      for (int r = 0; r < c.a; ++r) {
        for (int col = 0; col < c.a; ++col) {
          const double moved = reference[((r + 3) % c.a) * c.a + (col + 1) % c.a].re;
          target[r * c.a + col] = {moved + 0.1 * noise[r * c.a + col].re, 0.0};
        }
      }
      const velkaro::fast::SurfacePeak expected = straightforward_trial(reference, target, c.a, c.s, c.theta);

      const int k = static_cast<int>(std::log2(c.a));
      Image spectrum = reference;
      velkaro::fast::FFT2D(spectrum.data(), k, k);
      Image image(target.size(), cplx{5.0, 5.0});
      const velkaro::fast::SurfacePeak got =
          velkaro::fast::trial_peak(spectrum.data(), target.data(), image.data(), c.a, c.s, c.theta);
      EXPECT_EQ(got.index, expected.index);
      EXPECT_EQ(std::memcmp(&got.peak, &expected.peak, sizeof(double)), 0) << got.peak << " vs " << expected.peak;
    }
  });
}

// A NaN in the target spreads over the whole surface, and the scan then keeps
// index 0; an image of zeros gives a surface of zeros, whose first sample wins.
TEST(FastTrial, SurfacesOfNaNOrZerosKeepIndexZero) {
  const int a = 32;
  const Image reference = random_samples(int64_t{a} * a, 900);
  Image spectrum = reference;
  velkaro::fast::FFT2D(spectrum.data(), 5, 5);
  Image with_nan = random_samples(int64_t{a} * a, 901);
  with_nan[a * 7 + 5].re = std::nan("");
  const Image zeros(int64_t{a} * a, cplx{0.0, 0.0});
  for (const Image& target : {with_nan, zeros}) {
    const velkaro::fast::SurfacePeak expected = straightforward_trial(reference, target, a, 1.0, 0.0);
    Image image(target.size());
    const velkaro::fast::SurfacePeak got =
        velkaro::fast::trial_peak(spectrum.data(), target.data(), image.data(), a, 1.0, 0.0);
    EXPECT_EQ(expected.index, 0);
    EXPECT_EQ(got.index, 0);
    EXPECT_EQ(std::isnan(got.peak), std::isnan(expected.peak));
    if (!std::isnan(expected.peak)) {
      EXPECT_EQ(got.peak, expected.peak);
    }
  }
}

TEST(FastLogPolar, MapsAndRadiusTablesMatchBitForBit) {
  struct Case {
    int cols, rows, nradii, nangles;
  };
  // The pipeline's shape (N x N with N/2 rings and angles) at several N, and
  // a non-square source with a map of its own shape.
  const Case cases[] = {{16, 16, 8, 8}, {64, 64, 32, 32}, {256, 256, 128, 128}, {64, 32, 20, 48}, {2, 2, 1, 1}};
  on_one_and_four_threads([&] {
    unsigned seed = 700;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows));
      // Working images have real samples; a few large values make the
      // spectrum's dynamic range that of a real scene.
      Image source = random_samples(int64_t{c.cols} * c.rows, seed++);
      for (cplx& z : source) z.im = 0.0;
      const int64_t cells = int64_t{c.nradii} * c.nangles;
      using MapFunction = void (*)(const cplx*, cplx*, double*, int, int, int, int);
      const MapFunction forms[] = {velkaro::fast::logPolar_frft, velkaro::reference::logPolar_frft,
                                   velkaro::logPolar_frft};
      std::vector<Image> maps;
      std::vector<std::vector<double>> radii;
      for (MapFunction form : forms) {
        maps.emplace_back(cells, cplx{1.0, 1.0});
        radii.emplace_back(c.nradii, -1.0);
        form(source.data(), maps.back().data(), radii.back().data(), c.cols, c.rows, c.nradii, c.nangles);
      }
      // The fast map (0) and the public one (2) against the straightforward one (1).
      for (const size_t form : {size_t{0}, size_t{2}}) {
        EXPECT_SAME_BITS(maps[form], maps[1]);
        EXPECT_EQ(std::memcmp(radii[form].data(), radii[1].data(), sizeof(double) * c.nradii), 0);
      }

      expect_same_bits_in_place(
          source, [&](cplx* x) { velkaro::fast::highpass(x, c.cols, c.rows); },
          [&](cplx* x) { velkaro::reference::highpass(x, c.cols, c.rows); },
          [&](cplx* x) { velkaro::highpass(x, c.cols, c.rows); });
    }
  });
}

}  // namespace
