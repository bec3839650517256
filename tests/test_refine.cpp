// The continuous similarity, its one-step resampling, and the sub-pixel
// refinement of a similarity.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "assembly.h"
#include "cplx.h"
#include "interpolation.h"
#include "mat_cube.h"
#include "parallel.h"
#include "refine.h"
#include "sample_conversion.h"
#include "similarity_warp.h"
#include "warp.h"

namespace {

using velkaro::RefineImage;
using velkaro::RefineImages;
using velkaro::Similarity;
using velkaro::WarpFrame;

constexpr double kPi = 3.141592653589793;

// ---- The map against the assembly's whole-pixel pipeline ----

// A rows x cols band with no symmetry: a ramp in both directions and noise.
std::vector<int32_t> asymmetric_band(int32_t rows, int32_t cols, unsigned seed) {
  std::mt19937 engine(seed);
  std::uniform_int_distribution<int32_t> noise(0, 400);
  std::vector<int32_t> band(static_cast<size_t>(rows) * cols);
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < cols; ++c) band[r * cols + c] = 1000 + 37 * r + 11 * c + (r * c) % 23 + noise(engine);
  return band;
}

// The target laid into the frame as the assembly lays it.
template <typename Sample>
std::vector<Sample> laid_into_frame(const std::vector<int32_t>& target, const WarpFrame& f) {
  std::vector<Sample> frame(static_cast<size_t>(f.rows) * f.cols, Sample{});
  const int32_t row0 = (f.rows - f.target_rows) / 2;
  const int32_t col0 = (f.cols - f.target_cols) / 2;
  for (int32_t r = 0; r < f.target_rows; ++r)
    for (int32_t c = 0; c < f.target_cols; ++c) {
      const double value = target[r * f.target_cols + c];
      if constexpr (std::is_same_v<Sample, velkaro::cplx>) {
        frame[(row0 + r) * f.cols + col0 + c] = {value, 0.0};
      } else {
        frame[(row0 + r) * f.cols + col0 + c] = static_cast<Sample>(value);
      }
    }
  return frame;
}

bool shifted_inside(const WarpFrame& f, const Similarity& s, int32_t y, int32_t x) {
  const int32_t i = y + static_cast<int32_t>(s.dy);
  const int32_t j = x + static_cast<int32_t>(s.dx);
  return i >= 0 && i < f.rows && j >= 0 && j < f.cols;
}

struct AssemblyCase {
  int32_t rows, cols, target_rows, target_cols;
  Similarity similarity;  // whole shifts
};

// Every quadrant of the warp's offset table, both parities, a target smaller than the frame.
const AssemblyCase kAssemblyCases[] = {
    {45, 60, 45, 60, {1.0, 0.0, 0, 0}},        {45, 60, 37, 52, {1.31, 12.5, 3, -2}},
    {45, 60, 37, 52, {0.83, 61.0, -4, 1}},     {44, 61, 37, 50, {1.17, 101.3, 2, 5}},
    {44, 61, 44, 61, {0.92, 170.2, -1, -3}},   {45, 60, 38, 51, {1.45, 213.9, 0, 2}},
    {44, 61, 31, 60, {0.77, 266.0, 5, -5}},    {45, 60, 45, 59, {1.08, 333.3, -2, 4}},
};

// Whole shifts: the map reads where dristel_imagen and the assembly's shift
// read, so nearest samples at it are the assembly's registered band, bit for bit.
TEST(SimilarityWarp, MapIsTheAssemblysWholePixelPipeline) {
  for (const AssemblyCase& c : kAssemblyCases) {
    const WarpFrame f = velkaro::warp_frame(c.rows, c.cols, c.target_rows, c.target_cols);
    const std::vector<int32_t> target = asymmetric_band(c.target_rows, c.target_cols, 5);
    std::vector<int32_t> registered = laid_into_frame<int32_t>(target, f);
    std::vector<int32_t> scratch(registered.size());
    velkaro::fast::warp_and_shift_bands(registered.data(), scratch.data(), f.rows, f.cols, 1, c.similarity.scale,
                                        c.similarity.angle, static_cast<int>(c.similarity.dy),
                                        static_cast<int>(c.similarity.dx));
    const velkaro::SimilarityMap map = velkaro::similarity_map(f, c.similarity);
    int64_t compared = 0;
    for (int32_t y = 0; y < f.rows; ++y)
      for (int32_t x = 0; x < f.cols; ++x) {
        if (!shifted_inside(f, c.similarity, y, x)) continue;
        const double row = std::round(map.row(y, x));
        const double col = std::round(map.col(y, x));
        const bool inside = row >= 0 && row < f.target_rows && col >= 0 && col < f.target_cols;
        const int32_t expected = inside ? target[static_cast<int64_t>(row) * f.target_cols + static_cast<int64_t>(col)] : 0;
        ASSERT_EQ(registered[y * f.cols + x], expected)
            << "angle " << c.similarity.angle << " at (" << y << ", " << x << ")";
        compared += inside;
      }
    EXPECT_GT(compared, int64_t{f.target_rows} * f.target_cols / 4);
  }
}

// The one-step bicubic resampling against dristel_complex (bicubica in the
// frame) and the whole shift: the same bits wherever the kernel's 4 x 4
// neighbourhood lies within the target; the int32 band truncates those values.
TEST(SimilarityWarp, OneStepBicubicIsTheFramesWarpAndShift) {
  for (const AssemblyCase& c : kAssemblyCases) {
    const WarpFrame f = velkaro::warp_frame(c.rows, c.cols, c.target_rows, c.target_cols);
    const std::vector<int32_t> target = asymmetric_band(c.target_rows, c.target_cols, 9);
    std::vector<velkaro::cplx> frame = laid_into_frame<velkaro::cplx>(target, f);
    velkaro::dristel_complex(frame.data(), f.cols, f.rows, c.similarity.scale, c.similarity.angle);
    const std::vector<double> target_values(target.begin(), target.end());
    std::vector<double> one_step(frame.size());
    std::vector<uint8_t> covered(frame.size());
    std::vector<int32_t> band(frame.size());
    velkaro::warp_image(target_values.data(), one_step.data(), f, c.similarity, covered.data());
    velkaro::warp_band(target.data(), band.data(), f, c.similarity);
    const velkaro::SimilarityMap map = velkaro::similarity_map(f, c.similarity);
    int64_t compared = 0;
    for (int32_t y = 0; y < f.rows; ++y)
      for (int32_t x = 0; x < f.cols; ++x) {
        const double row = map.row(y, x);
        const double col = map.col(y, x);
        EXPECT_EQ(covered[y * f.cols + x], velkaro::covers(f, row, col) ? 1 : 0);
        if (!shifted_inside(f, c.similarity, y, x)) continue;
        if (!(row >= 1 && row < f.target_rows - 2 && col >= 1 && col < f.target_cols - 2)) continue;
        const int64_t shifted = (y + static_cast<int64_t>(c.similarity.dy)) * f.cols + x +
                                static_cast<int64_t>(c.similarity.dx);
        ASSERT_EQ(one_step[y * f.cols + x], frame[shifted].re) << "at (" << y << ", " << x << ")";
        ASSERT_EQ(band[y * f.cols + x], saturating_truncation<int32_t>(frame[shifted].re));
        ++compared;
      }
    EXPECT_GT(compared, int64_t{f.target_rows} * f.target_cols / 4);
  }
}

// The Result block's values from the refinement's (centre's image, scale,
// angle) give back the same map, across the quadrants where the warp's
// offsets change.
TEST(SimilarityWarp, ThroughCentreGivesBackTheMap) {
  const WarpFrame f = velkaro::warp_frame(64, 71, 57, 71);
  const Similarity cases[] = {{1.3, 44.999, 0.4, -1.2}, {1.3, 45.001, 0.4, -1.2}, {0.6, 134.9, -2.5, 3.25},
                              {2.2, 225.0, 1.0, 0.0},   {0.9, 314.99, 7.7, -3.1}, {1.0, 359.9, -0.5, 0.5}};
  for (const Similarity& s : cases) {
    const velkaro::SimilarityMap map = velkaro::similarity_map(f, s);
    const Similarity back = velkaro::similarity_through(f, s.scale, s.angle * kPi / 180, 20.5, 33.0,
                                                        map.row(20.5, 33.0), map.col(20.5, 33.0));
    EXPECT_NEAR(back.angle, s.angle, 1e-9);
    EXPECT_NEAR(velkaro::mean_residual(f, s, back), 0.0, 1e-9) << "angle " << s.angle;
  }
  // Half a target pixel along the rows everywhere is half a pixel over the scale.
  const Similarity shifted{2.0, 30.0, 0.25 * std::cos(30 * kPi / 180), -0.25 * std::sin(30 * kPi / 180)};
  EXPECT_NEAR(velkaro::mean_residual(f, {2.0, 30.0, 0.0, 0.0}, shifted), 0.25, 1e-9);
}

// ---- The refinement's images from a cube ----

// Two bands; pixel 1 is 0 in both (no data), pixel 2 in one only.
TEST(RefineImages, BandMeanMarksPixelsWithoutData) {
  const std::vector<int32_t> cube = {10, 0, 0, 7, 30, 0, 5, -7};  // 2 x 2 pixels, bands after each other
  const RefineImage image = velkaro::band_mean_image(cube.data(), 2, 2, 0, 2);
  EXPECT_EQ(image.samples, (std::vector<double>{20.0, 0.0, 2.5, 0.0}));
  EXPECT_EQ(image.valid, (std::vector<uint8_t>{1, 0, 1, 1}));
  EXPECT_EQ(velkaro::band_mean_image(cube.data(), 2, 2, 1, 2).samples, (std::vector<double>{30.0, 0.0, 5.0, -7.0}));
}

// ---- Scenes and known similarities ----

// A smooth random field with edges, defined everywhere, so that the target
// is the scene sampled exactly at the truth's positions.
class Scene {
 public:
  explicit Scene(unsigned seed) {
    std::mt19937 engine(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < 60; ++i)
      blobs_.push_back({-40 + 210 * unit(engine), -40 + 210 * unit(engine), 3 + 9 * unit(engine), unit(engine) - 0.4});
    for (int i = 0; i < 6; ++i) {
      const double t = 2 * kPi * unit(engine);
      edges_.push_back({std::cos(t), std::sin(t), 20 + 90 * unit(engine), 0.6 * unit(engine) - 0.3});
    }
  }
  double operator()(double y, double x) const {
    double value = 0.0;
    for (const Blob& b : blobs_) {
      const double d2 = (y - b.y) * (y - b.y) + (x - b.x) * (x - b.x);
      value += b.amplitude * std::exp(-d2 / (2 * b.sigma * b.sigma));
    }
    for (const Edge& e : edges_) value += e.height * std::tanh((e.ny * y + e.nx * x - e.offset) / 2.0);
    return value;
  }

 private:
  struct Blob {
    double y, x, sigma, amplitude;
  };
  struct Edge {
    double ny, nx, offset, height;
  };
  std::vector<Blob> blobs_;
  std::vector<Edge> edges_;
};

// Reference position that target (row, col) shows under `truth`: the map inverted.
void reference_position(const velkaro::SimilarityMap& m, double row, double col, double* y, double* x) {
  const double a = (row + m.target_row0 - m.centre_row) / m.s;
  const double b = (col + m.target_col0 - m.centre_col) / m.s;
  *y = a * m.cos_t + b * m.sin_t - m.row_offset;
  *x = -a * m.sin_t + b * m.cos_t - m.col_offset;
}

template <typename Field>
RefineImage sampled(int32_t rows, int32_t cols, Field field) {
  RefineImage image{rows, cols, std::vector<double>(static_cast<size_t>(rows) * cols), {}};
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < cols; ++c) image.samples[r * cols + c] = field(r, c);
  return image;
}

// A reference image and the target that `truth` registers onto it.
template <typename Field>
RefineImages pair_of(Field reference_field, int32_t rows, int32_t cols, const Similarity& truth) {
  const velkaro::SimilarityMap m = velkaro::similarity_map(velkaro::warp_frame(rows, cols, rows, cols), truth);
  RefineImages images;
  images.reference.push_back(sampled(rows, cols, reference_field));
  images.target.push_back(sampled(rows, cols, [&](double row, double col) {
    double y, x;
    reference_position(m, row, col, &y, &x);
    return reference_field(y, x);
  }));
  return images;
}

void add_noise(RefineImage& image, double fraction_of_range, unsigned seed) {
  const auto [low, high] = std::minmax_element(image.samples.begin(), image.samples.end());
  std::normal_distribution<double> noise(0.0, fraction_of_range * (*high - *low));
  std::mt19937 engine(seed);
  for (double& v : image.samples) v += noise(engine);
}

// Band 60 of the bundled scene, bicubically, at any position.
class SamsonBand {
 public:
  SamsonBand() {
    const test_support::Cube& scene = test_support::sample_scene();
    rows_ = scene.rows;
    cols_ = scene.cols;
    for (int32_t r = 0; r < rows_; ++r)
      for (int32_t c = 0; c < cols_; ++c) image_.push_back({static_cast<double>(scene.at(r, c, 60)), 0.0});
  }
  double operator()(double y, double x) const { return velkaro::bicubica(image_.data(), cols_, rows_, x, y).re; }

 private:
  int32_t rows_ = 0, cols_ = 0;
  std::vector<velkaro::cplx> image_;
};

// The truth moved by about one step of the search's grid at a = 128.
Similarity one_grid_step_off(const Similarity& truth, int sign) {
  return {sign > 0 ? truth.scale * 1.07 : truth.scale / 1.07, truth.angle + 5.6 * sign, truth.dy - 1.0 * sign,
          truth.dx + 1.0 * sign};
}

const Similarity kTruths[] = {{0.73, 17.3, 0.37, -0.81}, {1.25, 131.7, -1.42, 2.63}, {1.58, 248.2, 0.5, 0.25},
                              {0.91, 359.1, 3.3, -2.7},  {1.12, 77.7, -0.6, 0.9},   {1.4, 201.0, 2.2, 1.1}};

struct Recovery {
  double residual;
  velkaro::RefineResult result;
};

Recovery recover(const RefineImages& images, const Similarity& truth, int sign) {
  const velkaro::RefineResult result = velkaro::refine_similarity(images, one_grid_step_off(truth, sign));
  const WarpFrame f = velkaro::warp_frame(images.reference[0].rows, images.reference[0].cols,
                                          images.target[0].rows, images.target[0].cols);
  return {velkaro::mean_residual(f, truth, result.similarity), result};
}

void expect_recovered(const Recovery& r, const Similarity& truth, double tolerance) {
  EXPECT_TRUE(r.result.accepted()) << velkaro::outcome_name(r.result.outcome) << " for scale " << truth.scale
                                   << ", angle " << truth.angle;
  EXPECT_LE(r.residual, tolerance) << "scale " << truth.scale << ", angle " << truth.angle;
  EXPECT_GT(r.result.score, r.result.start_score);
  std::printf("  scale %.2f angle %6.1f: residual %.5f px, %d steps, score %.5f from %.5f\n", truth.scale, truth.angle,
              r.residual, r.result.iterations, r.result.score, r.result.start_score);
}

TEST(Refine, RecoversFractionalSimilaritiesOnATexturedScene) {
  const Scene scene(3);
  int sign = 1;
  for (const Similarity& truth : kTruths) {
    expect_recovered(recover(pair_of(scene, 128, 128, truth), truth, sign), truth, 0.02);
    sign = -sign;
  }
}

TEST(Refine, RecoversFractionalSimilaritiesOnTheBundledScene) {
  const SamsonBand band;
  // A 64 x 64 window in the middle of the 95 x 95 scene; the targets show
  // the scene around it.
  auto window = [&](double y, double x) { return band(y + 15.5, x + 15.5); };
  const Similarity truths[] = {{0.8, 23.4, 0.31, -0.62}, {1.2, 147.0, -0.77, 0.45}, {1.05, 290.5, 1.4, 0.2}};
  int sign = 1;
  for (const Similarity& truth : truths) {
    expect_recovered(recover(pair_of(window, 64, 64, truth), truth, sign), truth, 0.02);
    sign = -sign;
  }
}

// A target whose data ends at a disc, zero beyond, as a warped target's
// does: the pixels without data are left out, and their edge does not pull.
TEST(Refine, LeavesOutTargetPixelsWithoutData) {
  const Scene scene(8);
  int sign = 1;
  for (const Similarity& truth : {kTruths[0], kTruths[3], kTruths[4]}) {
    RefineImages images = pair_of(scene, 128, 128, truth);
    RefineImage& target = images.target[0];
    target.valid.assign(target.samples.size(), 0);
    for (int32_t r = 0; r < 128; ++r)
      for (int32_t c = 0; c < 128; ++c) {
        const bool inside = (r - 60.0) * (r - 60.0) + (c - 66.0) * (c - 66.0) < 52.0 * 52.0;
        target.valid[r * 128 + c] = inside ? 1 : 0;
        if (!inside) target.samples[r * 128 + c] = 0.0;
      }
    expect_recovered(recover(images, truth, sign), truth, 0.02);
    sign = -sign;
  }
}

TEST(Refine, RecoversThroughNoise) {
  const Scene scene(4);
  int sign = -1;
  for (const Similarity& truth : kTruths) {
    RefineImages images = pair_of(scene, 128, 128, truth);
    add_noise(images.target[0], 0.02, 11);
    expect_recovered(recover(images, truth, sign), truth, 0.2);
    sign = -sign;
  }
}

// A magnified target shows a small part of the reference, each of its
// pixels a fraction of a reference pixel: a start two reference pixels off
// moves the centre's image by eight target pixels, and is still refined.
TEST(Refine, RecoversAMagnifiedTargetFromAStartPixelsAway) {
  const Scene scene(9);
  for (const Similarity& truth : {Similarity{4.0, 23.0, 0.4, -0.3}, Similarity{3.3, 211.0, -0.2, 0.6}}) {
    const Similarity start{truth.scale * 1.04, truth.angle - 3.0, truth.dy + 1.6, truth.dx - 1.2};
    const RefineImages images = pair_of(scene, 128, 128, truth);
    const velkaro::RefineResult result = velkaro::refine_similarity(images, start);
    const WarpFrame f = velkaro::warp_frame(128, 128, 128, 128);
    expect_recovered({velkaro::mean_residual(f, truth, result.similarity), result}, truth, 0.02);
  }
}

// Two scenes that have nothing in common: the refinement must not be taken.
TEST(Refine, UnrelatedImagesFallBack) {
  const Scene scene(5), other(6);
  const SamsonBand band;
  auto window = [&](double y, double x) { return band(y + 15.5, x + 15.5); };
  RefineImages unrelated = pair_of(scene, 128, 128, kTruths[1]);
  unrelated.target = pair_of(other, 128, 128, kTruths[1]).target;
  RefineImages mixed = pair_of(window, 64, 64, kTruths[4]);
  mixed.target = pair_of(scene, 64, 64, kTruths[4]).target;
  for (const RefineImages* images : {&unrelated, &mixed}) {
    const velkaro::RefineResult result = velkaro::refine_similarity(*images, kTruths[1]);
    EXPECT_FALSE(result.accepted()) << "score " << result.score;
    std::printf("  unrelated: %s, score %.4f from %.4f\n", velkaro::outcome_name(result.outcome), result.score,
                result.start_score);
  }
}

// The screen after the coarser levels stops a start that does not correlate
// there, and leaves one that does on the very path it takes without it.
TEST(Refine, ScreenStopsOnlyStartsTheCoarseLevelsDoNotCorrelate) {
  const Scene scene(5), other(6);
  velkaro::RefineOptions screened;
  screened.least_coarse_score = screened.min_score;
  RefineImages unrelated = pair_of(scene, 128, 128, kTruths[1]);
  unrelated.target = pair_of(other, 128, 128, kTruths[1]).target;
  const velkaro::RefineResult stopped = velkaro::refine_similarity(unrelated, kTruths[1], screened);
  EXPECT_EQ(stopped.outcome, velkaro::RefineOutcome::kScreenedOut) << velkaro::outcome_name(stopped.outcome);
  EXPECT_LT(stopped.score, screened.min_score);
  EXPECT_FALSE(velkaro::refine_similarity(unrelated, kTruths[1]).accepted());
  for (const Similarity& truth : {kTruths[0], kTruths[2]}) {
    const RefineImages images = pair_of(scene, 128, 128, truth);
    const velkaro::RefineResult plain = velkaro::refine_similarity(images, one_grid_step_off(truth, 1));
    const velkaro::RefineResult screen = velkaro::refine_similarity(images, one_grid_step_off(truth, 1), screened);
    EXPECT_TRUE(screen.accepted()) << velkaro::outcome_name(screen.outcome);
    EXPECT_EQ(screen.similarity.scale, plain.similarity.scale);
    EXPECT_EQ(screen.similarity.angle, plain.similarity.angle);
    EXPECT_EQ(screen.similarity.dy, plain.similarity.dy);
    EXPECT_EQ(screen.similarity.dx, plain.similarity.dx);
    EXPECT_EQ(screen.score, plain.score);
  }
}

// Two components, noise, one thread and four: the same bits.
TEST(Refine, SameResultForEveryThreadCount) {
  const Scene scene(7);
  RefineImages images = pair_of(scene, 128, 128, kTruths[2]);
  add_noise(images.target[0], 0.02, 13);
  // A second component: the summed score and steps take their own order too.
  const RefineImages second = pair_of([&](double y, double x) { return scene(x, y); }, 128, 128, kTruths[2]);
  images.reference.push_back(second.reference[0]);
  images.target.push_back(second.target[0]);
  const int saved = velkaro::fast::thread_count();
  velkaro::RefineResult results[2];
  const int counts[2] = {1, 4};
  for (int i = 0; i < 2; ++i) {
    velkaro::fast::set_thread_count(counts[i]);
    results[i] = velkaro::refine_similarity(images, one_grid_step_off(kTruths[2], 1));
  }
  velkaro::fast::set_thread_count(saved);
  EXPECT_EQ(results[0].similarity.scale, results[1].similarity.scale);
  EXPECT_EQ(results[0].similarity.angle, results[1].similarity.angle);
  EXPECT_EQ(results[0].similarity.dy, results[1].similarity.dy);
  EXPECT_EQ(results[0].similarity.dx, results[1].similarity.dx);
  EXPECT_EQ(results[0].score, results[1].score);
  EXPECT_EQ(results[0].start_score, results[1].start_score);
  EXPECT_EQ(results[0].iterations, results[1].iterations);
}

}  // namespace
