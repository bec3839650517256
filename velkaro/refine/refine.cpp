#include "refine.h"

#include <cmath>
#include <cstdlib>
#include <new>

#include "failure.h"
#include "memory_budget.h"
#include "parallel.h"
#include "warp_geometry.h"

namespace velkaro {

namespace {

constexpr int kParameters = 4;  // log-scale, angle, row and column of the centre's image
// A component needs this many pixels in common to tell four parameters and
// its gain and offset apart.
constexpr int64_t kLeastPixels = 32;
// The coarsest level keeps at least this many pixels on its shorter side.
constexpr int32_t kLeastLevelSide = 24;
// Halvings of a step that does not raise the score before the level stops.
constexpr int kHalvings = 4;
// A score this much below the last one still counts as not lower: rounding.
constexpr double kScoreSlack = 1e-12;

struct Parameters {
  double log_scale, angle, row, col;  // row, col: target position of the reference's centre, full size
};

struct Step {
  double d[kParameters];
};

// ---- Images and their pyramid ----

int64_t pixel_count(const RefineImage& image) { return static_cast<int64_t>(image.rows) * image.cols; }

// Which samples hold data: the image's own mark, or every sample.
std::vector<uint8_t> valid_samples(const RefineImage& image) {
  if (!image.valid.empty()) return image.valid;
  return std::vector<uint8_t>(static_cast<size_t>(pixel_count(image)), 1);
}

RefineImage half_size(const RefineImage& image) {
  RefineImage half;
  half.rows = image.rows / 2;
  half.cols = image.cols / 2;
  half.samples.resize(static_cast<size_t>(pixel_count(half)));
  half.valid.resize(static_cast<size_t>(pixel_count(half)));
  for (int64_t r = 0; r < half.rows; ++r) {
    const int64_t upper = 2 * r * image.cols;
    const int64_t lower = upper + image.cols;
    for (int64_t c = 0; c < half.cols; ++c) {
      const double* a = image.samples.data();
      half.samples[r * half.cols + c] =
          0.25 * ((a[upper + 2 * c] + a[upper + 2 * c + 1]) + (a[lower + 2 * c] + a[lower + 2 * c + 1]));
      const uint8_t* v = image.valid.data();
      half.valid[r * half.cols + c] = v[upper + 2 * c] & v[upper + 2 * c + 1] & v[lower + 2 * c] & v[lower + 2 * c + 1];
    }
  }
  return half;
}

// Gaussian weights of offsets -radius..radius.
std::vector<double> gaussian_weights(double sigma) {
  const int radius = static_cast<int>(std::ceil(3.0 * sigma));
  std::vector<double> weights(static_cast<size_t>(2 * radius + 1));
  for (int k = -radius; k <= radius; ++k) weights[k + radius] = std::exp(-0.5 * k * k / (sigma * sigma));
  return weights;
}

// One pass of the kernel along rows or along columns; the image's border
// truncates it.
std::vector<double> smooth_along(const std::vector<double>& in, int64_t rows, int64_t cols,
                                 const std::vector<double>& weights, bool along_columns) {
  std::vector<double> out(in.size());
  const int64_t radius = static_cast<int64_t>(weights.size() / 2);
  const int64_t length = along_columns ? rows : cols;
  const int64_t step = along_columns ? cols : 1;
  const int threads = fast::threads_for(rows, rows * cols);
#pragma omp parallel for num_threads(threads) schedule(static) if (threads > 1)
  for (int64_t r = 0; r < rows; ++r) {
    for (int64_t c = 0; c < cols; ++c) {
      const int64_t along = along_columns ? r : c;
      const int64_t first = along - radius < 0 ? -along : -radius;
      const int64_t last = along + radius >= length ? length - 1 - along : radius;
      double sum = 0.0;
      for (int64_t k = first; k <= last; ++k) sum += weights[k + radius] * in[r * cols + c + k * step];
      out[r * cols + c] = sum;
    }
  }
  return out;
}

std::vector<double> gaussian(const std::vector<double>& in, int64_t rows, int64_t cols,
                             const std::vector<double>& weights) {
  return smooth_along(smooth_along(in, rows, cols, weights, false), rows, cols, weights, true);
}

// The image smoothed; a sample stays valid only where the whole kernel
// lies on valid data, so that neither the image's border nor the edge of
// its data smooths differently from the other image, whose data goes on
// there. The others become 0.
RefineImage smoothed(const RefineImage& image, double sigma) {
  if (!(sigma > 0.0)) return image;
  const std::vector<double> weights = gaussian_weights(sigma);
  double line = 0.0;
  for (double w : weights) line += w;
  const double whole = line * line * (1.0 - 1e-9);
  std::vector<double> data(image.samples.size()), presence(image.samples.size());
  for (size_t i = 0; i < data.size(); ++i) {
    presence[i] = image.valid[i] ? 1.0 : 0.0;
    data[i] = image.valid[i] ? image.samples[i] : 0.0;
  }
  const std::vector<double> sum = gaussian(data, image.rows, image.cols, weights);
  const std::vector<double> weight = gaussian(presence, image.rows, image.cols, weights);
  RefineImage result = image;
  for (size_t i = 0; i < data.size(); ++i) {
    result.valid[i] = weight[i] >= whole ? 1 : 0;
    result.samples[i] = result.valid[i] ? sum[i] / weight[i] : 0.0;
  }
  return result;
}

// Per target sample (r, c): whether the 4 x 4 cell of the bicubic kernel
// from (r - 1, c - 1) lies within the target and holds data throughout.
std::vector<uint8_t> whole_cells(const RefineImage& image) {
  const int64_t rows = image.rows, cols = image.cols;
  // Along the rows first (columns c-1 .. c+2), then across them.
  std::vector<uint8_t> along(static_cast<size_t>(pixel_count(image)), 0);
  for (int64_t r = 0; r < rows; ++r)
    for (int64_t c = 1; c + 2 < cols; ++c) {
      const uint8_t* v = image.valid.data() + r * cols + c;
      along[r * cols + c] = v[-1] & v[0] & v[1] & v[2];
    }
  std::vector<uint8_t> whole(along.size(), 0);
  for (int64_t r = 1; r + 2 < rows; ++r)
    for (int64_t c = 0; c < cols; ++c) {
      const uint8_t* a = along.data() + r * cols + c;
      whole[r * cols + c] = a[-cols] & a[0] & a[cols] & a[2 * cols];
    }
  return whole;
}

// One level of the pyramid: every component of both images at 1 / factor of
// the size; level pixel p stands for the full-size position factor*p + (factor-1)/2.
// The first component's marks of valid data stand for all.
struct Level {
  double factor = 1.0;
  std::vector<RefineImage> reference, target;
  std::vector<uint8_t> target_cells;  // whole_cells of the target
};

int32_t shorter_side(const RefineImages& images) {
  int32_t side = images.reference[0].rows;
  for (const RefineImage* image : {&images.reference[0], &images.target[0]}) {
    if (image->rows < side) side = image->rows;
    if (image->cols < side) side = image->cols;
  }
  return side;
}

// Finest level first; its images smoothed for a target that shows the
// reference's content at `scale`: each by the kernel's width in the pixels of
// the more coarsely sampled image.
std::vector<Level> pyramid(const RefineImages& images, int levels, double smoothing, double scale) {
  const double reference_sigma = smoothing * (scale < 1.0 ? 1.0 / scale : 1.0);
  const double target_sigma = smoothing * (scale > 1.0 ? scale : 1.0);
  auto finest = [&](const RefineImage& image, const RefineImage& first, double sigma) {
    RefineImage marked = image;
    marked.valid = valid_samples(first);
    return smoothed(marked, sigma);
  };
  std::vector<Level> pyramid(1);
  for (const RefineImage& image : images.reference)
    pyramid[0].reference.push_back(finest(image, images.reference[0], reference_sigma));
  for (const RefineImage& image : images.target)
    pyramid[0].target.push_back(finest(image, images.target[0], target_sigma));
  pyramid[0].target_cells = whole_cells(pyramid[0].target[0]);
  for (int32_t side = shorter_side(images) / 2; static_cast<int>(pyramid.size()) < levels && side >= kLeastLevelSide;
       side /= 2) {
    const Level& finer = pyramid.back();
    Level coarser;
    coarser.factor = 2.0 * finer.factor;
    for (const RefineImage& image : finer.reference) coarser.reference.push_back(half_size(image));
    for (const RefineImage& image : finer.target) coarser.target.push_back(half_size(image));
    coarser.target_cells = whole_cells(coarser.target[0]);
    pyramid.push_back(std::move(coarser));
  }
  return pyramid;
}

// ---- The similarity at a level ----

// Full-size position <-> level position.
double to_level(double position, double factor) { return (position - 0.5 * (factor - 1.0)) / factor; }

struct LevelMap {
  double centre_y, centre_x;  // the reference's centre at this level
  double row, col;            // its image in the target at this level
  double s, cos_t, sin_t;
};

LevelMap level_map(const Parameters& p, double centre_y, double centre_x, double factor) {
  return {to_level(centre_y, factor), to_level(centre_x, factor), to_level(p.row, factor), to_level(p.col, factor),
          std::exp(p.log_scale), std::cos(p.angle), std::sin(p.angle)};
}

// ---- The bicubic kernel with its derivative ----

// Catmull-Rom weights of the samples at offsets -1, 0, 1, 2 for a position t
// into the cell, and their derivatives: the kernel of bicubica.
struct CubicWeights {
  double w[4], d[4];
};

CubicWeights cubic_weights(double t) {
  const double t2 = t * t;
  const double t3 = t2 * t;
  return {{0.5 * (-t3 + 2.0 * t2 - t), 0.5 * (3.0 * t3 - 5.0 * t2 + 2.0), 0.5 * (-3.0 * t3 + 4.0 * t2 + t),
           0.5 * (t3 - t2)},
          {0.5 * (-3.0 * t2 + 4.0 * t - 1.0), 0.5 * (9.0 * t2 - 10.0 * t), 0.5 * (-9.0 * t2 + 8.0 * t + 1.0),
           0.5 * (3.0 * t2 - 2.0 * t)}};
}

// Whether the 4 x 4 neighbourhood of a position lies within rows x cols.
bool within_neighbourhood(double row, double col, int32_t rows, int32_t cols) {
  return row >= 1.0 && row < rows - 2.0 && col >= 1.0 && col < cols - 2.0;
}

struct Sample {
  double value, d_row, d_col;
};

Sample cubic_sample(const RefineImage& image, double row, double col) {
  const int64_t fr = static_cast<int64_t>(std::floor(row));
  const int64_t fc = static_cast<int64_t>(std::floor(col));
  const CubicWeights wr = cubic_weights(row - static_cast<double>(fr));
  const CubicWeights wc = cubic_weights(col - static_cast<double>(fc));
  Sample s{0.0, 0.0, 0.0};
  for (int i = 0; i < 4; ++i) {
    const double* line = image.samples.data() + (fr - 1 + i) * image.cols + (fc - 1);
    double along = 0.0, along_d = 0.0;
    for (int j = 0; j < 4; ++j) {
      along += wc.w[j] * line[j];
      along_d += wc.d[j] * line[j];
    }
    s.value += wr.w[i] * along;
    s.d_row += wr.d[i] * along;
    s.d_col += wr.w[i] * along_d;
  }
  return s;
}

// ---- Sums over the pixels in common, in a fixed order ----

struct Moments {
  double n = 0, reference = 0, warped = 0, gradient[kParameters] = {0, 0, 0, 0};
  void add(const Moments& o) {
    n += o.n;
    reference += o.reference;
    warped += o.warped;
    for (int j = 0; j < kParameters; ++j) gradient[j] += o.gradient[j];
  }
};

// Centred products: rr, ww, rw, the Gauss-Newton matrix, G'r and G'w.
struct Products {
  double rr = 0, ww = 0, rw = 0;
  double h[kParameters][kParameters] = {};
  double gr[kParameters] = {}, gw[kParameters] = {};
  void add(const Products& o) {
    rr += o.rr;
    ww += o.ww;
    rw += o.rw;
    for (int i = 0; i < kParameters; ++i) {
      gr[i] += o.gr[i];
      gw[i] += o.gw[i];
      for (int j = 0; j < kParameters; ++j) h[i][j] += o.h[i][j];
    }
  }
};

// What one evaluation leaves: per pixel of the level's reference, whether it
// is in common, and per component the warped value and its derivatives
// with respect to the parameters; then the sums.
struct Workspace {
  std::vector<uint8_t> inside;
  std::vector<double> warped;     // components x pixels
  std::vector<double> gradient;   // components x pixels x 4
  std::vector<Moments> row_moments;    // components x rows
  std::vector<Products> row_products;  // components x rows
  std::vector<Products> products;      // per component
  double score = -1.0;
  bool usable = false;
};

void resample_level(const Level& level, const LevelMap& m, Workspace& w) {
  const RefineImage& reference = level.reference[0];
  const int64_t pixels = pixel_count(reference);
  const int64_t components = static_cast<int64_t>(level.target.size());
  const int32_t target_rows = level.target[0].rows;
  const int32_t target_cols = level.target[0].cols;
  const int threads = fast::threads_for(reference.rows, pixels * components);
#pragma omp parallel for num_threads(threads) schedule(dynamic, 4) if (threads > 1)
  for (int64_t y = 0; y < reference.rows; ++y) {
    const double dy = static_cast<double>(y) - m.centre_y;
    for (int64_t x = 0; x < reference.cols; ++x) {
      const int64_t i = y * reference.cols + x;
      const double dx = static_cast<double>(x) - m.centre_x;
      // Offsets from the centre's image: the derivatives of the position
      // with respect to the log-scale, and turned a quarter, to the angle.
      const double off_row = m.s * (dy * m.cos_t - dx * m.sin_t);
      const double off_col = m.s * (dy * m.sin_t + dx * m.cos_t);
      const double row = m.row + off_row;
      const double col = m.col + off_col;
      w.inside[i] = 0;
      if (!reference.valid[i] || !within_neighbourhood(row, col, target_rows, target_cols)) continue;
      const int64_t cell = static_cast<int64_t>(std::floor(row)) * target_cols + static_cast<int64_t>(std::floor(col));
      if (!level.target_cells[cell]) continue;
      w.inside[i] = 1;
      for (int64_t k = 0; k < components; ++k) {
        const Sample s = cubic_sample(level.target[k], row, col);
        w.warped[k * pixels + i] = s.value;
        double* g = &w.gradient[(k * pixels + i) * kParameters];
        g[0] = s.d_row * off_row + s.d_col * off_col;
        g[1] = -s.d_row * off_col + s.d_col * off_row;
        g[2] = s.d_row;
        g[3] = s.d_col;
      }
    }
  }
}

// Row sums in parallel, each row's in column order, then added in row order.
template <typename Sum, typename RowSum>
Sum ordered_sum(int64_t rows, int64_t samples, Sum* row_sums, RowSum row_sum) {
  const int threads = fast::threads_for(rows, samples);
#pragma omp parallel for num_threads(threads) schedule(static) if (threads > 1)
  for (int64_t y = 0; y < rows; ++y) row_sums[y] = row_sum(y);
  Sum total;
  for (int64_t y = 0; y < rows; ++y) total.add(row_sums[y]);
  return total;
}

Moments component_moments(const Level& level, int64_t k, Workspace& w) {
  const RefineImage& reference = level.reference[k];
  const int64_t pixels = pixel_count(reference);
  return ordered_sum(reference.rows, pixels, &w.row_moments[k * reference.rows], [&](int64_t y) {
    Moments m;
    for (int64_t i = y * reference.cols; i < (y + 1) * reference.cols; ++i) {
      if (!w.inside[i]) continue;
      m.n += 1;
      m.reference += reference.samples[i];
      m.warped += w.warped[k * pixels + i];
      for (int j = 0; j < kParameters; ++j) m.gradient[j] += w.gradient[(k * pixels + i) * kParameters + j];
    }
    return m;
  });
}

Products component_products(const Level& level, int64_t k, const Moments& total, Workspace& w) {
  const RefineImage& reference = level.reference[k];
  const int64_t pixels = pixel_count(reference);
  const double mean_r = total.reference / total.n;
  const double mean_w = total.warped / total.n;
  double mean_g[kParameters];
  for (int j = 0; j < kParameters; ++j) mean_g[j] = total.gradient[j] / total.n;
  return ordered_sum(reference.rows, pixels, &w.row_products[k * reference.rows], [&](int64_t y) {
    Products p;
    for (int64_t i = y * reference.cols; i < (y + 1) * reference.cols; ++i) {
      if (!w.inside[i]) continue;
      const double r = reference.samples[i] - mean_r;
      const double v = w.warped[k * pixels + i] - mean_w;
      double g[kParameters];
      for (int j = 0; j < kParameters; ++j) g[j] = w.gradient[(k * pixels + i) * kParameters + j] - mean_g[j];
      p.rr += r * r;
      p.ww += v * v;
      p.rw += r * v;
      for (int a = 0; a < kParameters; ++a) {
        p.gr[a] += g[a] * r;
        p.gw[a] += g[a] * v;
        for (int b = a; b < kParameters; ++b) p.h[a][b] += g[a] * g[b];
      }
    }
    return p;
  });
}

// Resamples every component at the level by m and forms the sums and the score.
void evaluate(const Level& level, const LevelMap& m, Workspace& w) {
  resample_level(level, m, w);
  const int64_t components = static_cast<int64_t>(level.target.size());
  w.usable = true;
  double correlation = 0.0;
  for (int64_t k = 0; k < components; ++k) {
    const Moments total = component_moments(level, k, w);
    if (total.n < kLeastPixels) {
      w.usable = false;
      break;
    }
    Products& p = w.products[k];
    p = component_products(level, k, total, w);
    if (!(p.rr > 0.0 && p.ww > 0.0)) {
      w.usable = false;
      break;
    }
    for (int a = 0; a < kParameters; ++a)
      for (int b = 0; b < a; ++b) p.h[a][b] = p.h[b][a];
    correlation += p.rw / std::sqrt(p.rr * p.ww);
  }
  w.score = w.usable ? correlation / static_cast<double>(components) : -1.0;
}

// ---- The Gauss-Newton step ----

// Solves a x = b (4 x 4) by elimination with partial pivoting; false when singular.
bool solve(double a[kParameters][kParameters], double b[kParameters], double x[kParameters]) {
  double scale = 0.0;
  for (int i = 0; i < kParameters; ++i) scale = std::fmax(scale, std::fabs(a[i][i]));
  for (int c = 0; c < kParameters; ++c) {
    int pivot = c;
    for (int r = c + 1; r < kParameters; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
    if (!(std::fabs(a[pivot][c]) > 1e-13 * scale)) return false;
    for (int j = 0; j < kParameters; ++j) std::swap(a[c][j], a[pivot][j]);
    std::swap(b[c], b[pivot]);
    for (int r = c + 1; r < kParameters; ++r) {
      const double f = a[r][c] / a[c][c];
      for (int j = c; j < kParameters; ++j) a[r][j] -= f * a[c][j];
      b[r] -= f * b[c];
    }
  }
  for (int c = kParameters - 1; c >= 0; --c) {
    double sum = b[c];
    for (int j = c + 1; j < kParameters; ++j) sum -= a[c][j] * x[j];
    x[c] = sum / a[c][c];
  }
  return true;
}

bool solve_copy(const double h[kParameters][kParameters], const double b[kParameters], double x[kParameters]) {
  double a[kParameters][kParameters];
  double rhs[kParameters];
  for (int i = 0; i < kParameters; ++i) {
    rhs[i] = b[i];
    for (int j = 0; j < kParameters; ++j) a[i][j] = h[i][j];
  }
  return solve(a, rhs, x);
}

// The ECC step (Evangelidis & Psarakis, 2008) of each component, with the
// gain that best matches the linearised warp to the reference; the
// components' normal equations are added, each weighted by its warped
// image's energy. False where no step raises the correlation.
bool ecc_step(const Workspace& w, int64_t components, Step* step) {
  double h[kParameters][kParameters] = {};
  double rhs[kParameters] = {};
  for (int64_t k = 0; k < components; ++k) {
    const Products& p = w.products[k];
    double projected_w[kParameters];
    if (!solve_copy(p.h, p.gw, projected_w)) return false;
    double numerator = p.ww, denominator = p.rw;
    for (int j = 0; j < kParameters; ++j) {
      numerator -= p.gw[j] * projected_w[j];
      denominator -= p.gr[j] * projected_w[j];
    }
    if (!(denominator > 0.0)) return false;
    const double gain = numerator / denominator;
    for (int a = 0; a < kParameters; ++a) {
      rhs[a] += (gain * p.gr[a] - p.gw[a]) / p.ww;
      for (int b = 0; b < kParameters; ++b) h[a][b] += p.h[a][b] / p.ww;
    }
  }
  return solve(h, rhs, step->d);
}

// ---- The iteration ----

struct Problem {
  const RefineImages& images;
  const RefineOptions& options;
  WarpFrame frame;
  double centre_y, centre_x;
  double radius;  // root-mean-square distance of the reference's pixels from its centre
};

Parameters moved(const Parameters& p, const Step& step, double fraction, double factor) {
  return {p.log_scale + fraction * step.d[0], p.angle + fraction * step.d[1], p.row + fraction * factor * step.d[2],
          p.col + fraction * factor * step.d[3]};
}

// Full-size target pixels that a step moves the reference's pixels by, about.
double step_length(const Problem& problem, const Parameters& p, const Step& step, double factor) {
  return factor * std::hypot(step.d[2], step.d[3]) +
         std::exp(p.log_scale) * problem.radius * std::hypot(step.d[0], step.d[1]);
}

struct LevelRun {
  Parameters p;
  double score;
  bool usable;
  bool converged;
  int iterations;
};

LevelRun run_level(const Problem& problem, const Level& level, Parameters p, double tolerance, Workspace& w) {
  const int64_t components = static_cast<int64_t>(level.target.size());
  auto evaluate_at = [&](const Parameters& q) {
    evaluate(level, level_map(q, problem.centre_y, problem.centre_x, level.factor), w);
  };
  evaluate_at(p);
  LevelRun run{p, w.score, w.usable, false, 0};
  if (!w.usable) return run;
  while (run.iterations < problem.options.max_iterations) {
    Step step;
    if (!ecc_step(w, components, &step)) break;
    const double length = step_length(problem, run.p, step, level.factor);
    // A step that lowers the score is halved, a few times at most.
    double fraction = 1.0;
    Parameters next = moved(run.p, step, fraction, level.factor);
    evaluate_at(next);
    for (int h = 0; h < kHalvings && !(w.usable && w.score >= run.score - kScoreSlack); ++h) {
      fraction *= 0.5;
      next = moved(run.p, step, fraction, level.factor);
      evaluate_at(next);
    }
    if (!(w.usable && w.score >= run.score - kScoreSlack)) {
      // No step raises the score: at the optimum if the step was already
      // as small as the noise lets the score tell, and the workspace must
      // hold the last parameters again.
      run.converged = length < problem.options.stall_tolerance;
      evaluate_at(run.p);
      break;
    }
    run.p = next;
    run.score = w.score;
    ++run.iterations;
    if (length < tolerance) {
      run.converged = true;
      break;
    }
  }
  return run;
}

Parameters parameters_of(const Problem& problem, const Similarity& s) {
  const SimilarityMap map = similarity_map(problem.frame, s);
  double degrees = s.angle;
  if (degrees < 0) degrees += 360;  // as the warp's geometry takes it
  return {std::log(s.scale), degrees * warp_detail::kPi / 180.0, map.row(problem.centre_y, problem.centre_x),
          map.col(problem.centre_y, problem.centre_x)};
}

Similarity similarity_of(const Problem& problem, const Parameters& p) {
  return similarity_through(problem.frame, std::exp(p.log_scale), p.angle, problem.centre_y, problem.centre_x, p.row,
                            p.col);
}

// The centre's move is bounded in pixels of the more coarsely sampled image:
// a magnified target's pixels are finer than the reference's, and a move of
// one reference pixel spans `scale` of them.
bool drifted(const Problem& problem, const Parameters& start, const Parameters& end) {
  const double turn = std::remainder(end.angle - start.angle, 2.0 * warp_detail::kPi);
  const double coarse_pixel = std::fmax(1.0, std::exp(start.log_scale));
  return std::fabs(end.log_scale - start.log_scale) > problem.options.max_log_scale_change ||
         std::fabs(turn) * 180.0 / warp_detail::kPi > problem.options.max_angle_change ||
         std::hypot(end.row - start.row, end.col - start.col) > problem.options.max_centre_shift * coarse_pixel;
}

bool images_consistent(const RefineImages& images) {
  if (images.reference.empty() || images.reference.size() != images.target.size()) return false;
  for (size_t k = 0; k < images.reference.size(); ++k) {
    const RefineImage& r = images.reference[k];
    const RefineImage& t = images.target[k];
    if (r.rows != images.reference[0].rows || r.cols != images.reference[0].cols) return false;
    if (t.rows != images.target[0].rows || t.cols != images.target[0].cols) return false;
    if (static_cast<int64_t>(r.samples.size()) != pixel_count(r)) return false;
    if (static_cast<int64_t>(t.samples.size()) != pixel_count(t)) return false;
    if (!r.valid.empty() && static_cast<int64_t>(r.valid.size()) != pixel_count(r)) return false;
    if (!t.valid.empty() && static_cast<int64_t>(t.valid.size()) != pixel_count(t)) return false;
  }
  return true;
}

Problem problem_of(const RefineImages& images, const RefineOptions& options) {
  const RefineImage& reference = images.reference[0];
  const RefineImage& target = images.target[0];
  const double rows = reference.rows, cols = reference.cols;
  return {images,
          options,
          warp_frame(reference.rows, reference.cols, target.rows, target.cols),
          0.5 * (rows - 1.0),
          0.5 * (cols - 1.0),
          std::sqrt((rows * rows - 1.0) / 12.0 + (cols * cols - 1.0) / 12.0)};
}

void size_workspace(const Level& finest, Workspace& w) {
  const int64_t pixels = pixel_count(finest.reference[0]);
  const int64_t components = static_cast<int64_t>(finest.target.size());
  const int64_t rows = finest.reference[0].rows;
  require_memory(pixels * components * static_cast<int64_t>(sizeof(double)) * (2 * kParameters + 2) + pixels,
                 "the refinement");
  w.inside.resize(static_cast<size_t>(pixels));
  w.warped.resize(static_cast<size_t>(pixels * components));
  w.gradient.resize(static_cast<size_t>(pixels * components * kParameters));
  w.row_moments.resize(static_cast<size_t>(rows * components));
  w.row_products.resize(static_cast<size_t>(rows * components));
  w.products.resize(static_cast<size_t>(components));
}

RefineResult refine(const RefineImages& images, const Similarity& start, const RefineOptions& options) {
  RefineResult result;
  result.similarity = start;
  result.outcome = RefineOutcome::kNoOverlap;
  if (!images_consistent(images) || !(start.scale > 0.0)) return result;
  const Problem problem = problem_of(images, options);
  const std::vector<Level> levels = pyramid(images, options.levels, options.smoothing, start.scale);
  Workspace w;
  size_workspace(levels[0], w);

  const Parameters first = parameters_of(problem, start);
  evaluate(levels[0], level_map(first, problem.centre_y, problem.centre_x, 1.0), w);
  if (!w.usable) return result;
  result.start_score = w.score;

  // Coarse to fine; a coarse level that cannot step leaves the parameters as they are.
  Parameters p = first;
  LevelRun run{};
  for (size_t l = levels.size(); l-- > 0;) {
    run = run_level(problem, levels[l], p, l == 0 ? options.tolerance : options.coarse_tolerance, w);
    result.iterations += run.iterations;
    if (run.usable) p = run.p;
    if (l > 0 && run.usable && run.score < options.least_coarse_score) {
      result.similarity = similarity_of(problem, p);
      result.score = run.score;
      result.outcome = RefineOutcome::kScreenedOut;
      return result;
    }
  }
  result.similarity = similarity_of(problem, p);
  result.score = run.usable ? run.score : -1.0;
  result.converged = run.usable && run.converged;
  if (!run.usable) {
    result.outcome = RefineOutcome::kNoOverlap;
  } else if (!run.converged) {
    result.outcome = RefineOutcome::kNotConverged;
  } else if (result.score < result.start_score) {
    result.outcome = RefineOutcome::kLowerScore;
  } else if (result.score < options.min_score) {
    result.outcome = RefineOutcome::kLowScore;
  } else if (drifted(problem, first, p)) {
    result.outcome = RefineOutcome::kDrifted;
  } else {
    result.outcome = RefineOutcome::kRefined;
  }
  return result;
}

}  // namespace

RefineResult refine_similarity(const RefineImages& images, const Similarity& start, const RefineOptions& options) {
  try {
    return refine(images, start, options);
  } catch (const std::bad_alloc&) {
    fail_stderr(kStatusFatal, "velkaro: not enough memory to refine the transformation\n");
  }
}

double similarity_score(const RefineImages& images, const Similarity& similarity, const RefineOptions& options) {
  if (!images_consistent(images) || !(similarity.scale > 0.0)) return -1.0;
  try {
    const Problem problem = problem_of(images, options);
    const Level level = pyramid(images, 1, options.smoothing, similarity.scale)[0];
    Workspace w;
    size_workspace(level, w);
    evaluate(level, level_map(parameters_of(problem, similarity), problem.centre_y, problem.centre_x, 1.0), w);
    return w.score;
  } catch (const std::bad_alloc&) {
    fail_stderr(kStatusFatal, "velkaro: not enough memory to refine the transformation\n");
  }
}

namespace {

template <typename Sample>
RefineImage band_mean_of(const Sample* bv_cube, int32_t rows, int32_t cols, int32_t first_band, int32_t end_band) {
  RefineImage image;
  image.rows = rows;
  image.cols = cols;
  const int64_t pixels = static_cast<int64_t>(rows) * cols;
  try {
    image.samples.assign(static_cast<size_t>(pixels), 0.0);
    image.valid.assign(static_cast<size_t>(pixels), 0);
  } catch (const std::bad_alloc&) {
    fail_stderr(kStatusFatal, "velkaro: not enough memory to refine the transformation\n");
  }
  // Band by band, each pixel's sum in band order; a pixel holds data
  // where any of its bands differs from 0.
  for (int64_t b = first_band; b < end_band; ++b) {
    const Sample* band = bv_cube + b * pixels;
    for (int64_t i = 0; i < pixels; ++i) {
      image.samples[i] += static_cast<double>(static_cast<int32_t>(band[i]));
      image.valid[i] |= band[i] != 0 ? 1 : 0;
    }
  }
  const double count = end_band > first_band ? static_cast<double>(end_band - first_band) : 1.0;
  for (double& v : image.samples) v /= count;
  return image;
}

}  // namespace

RefineImage band_mean_image(const int32_t* bv_cube, int32_t rows, int32_t cols, int32_t first_band,
                            int32_t end_band) {
  return band_mean_of(bv_cube, rows, cols, first_band, end_band);
}

RefineImage band_mean_image(const int8_t* bv_cube, int32_t rows, int32_t cols, int32_t first_band, int32_t end_band) {
  return band_mean_of(bv_cube, rows, cols, first_band, end_band);
}

RefineImage band_mean_image(const uint8_t* bv_cube, int32_t rows, int32_t cols, int32_t first_band,
                            int32_t end_band) {
  return band_mean_of(bv_cube, rows, cols, first_band, end_band);
}

RefineImage band_mean_image(const int16_t* bv_cube, int32_t rows, int32_t cols, int32_t first_band,
                            int32_t end_band) {
  return band_mean_of(bv_cube, rows, cols, first_band, end_band);
}

RefineImage band_mean_image(const uint16_t* bv_cube, int32_t rows, int32_t cols, int32_t first_band,
                            int32_t end_band) {
  return band_mean_of(bv_cube, rows, cols, first_band, end_band);
}

const char* outcome_name(RefineOutcome outcome) {
  switch (outcome) {
    case RefineOutcome::kRefined: return "refined";
    case RefineOutcome::kNotConverged: return "not converged";
    case RefineOutcome::kNoOverlap: return "no overlap";
    case RefineOutcome::kLowerScore: return "lower score";
    case RefineOutcome::kLowScore: return "low score";
    case RefineOutcome::kDrifted: return "drifted";
    case RefineOutcome::kScreenedOut: return "screened out";
  }
  return "unknown";
}

}  // namespace velkaro
