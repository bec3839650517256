#include "warp.h"

#include <cmath>
#include <cstring>

namespace dristel {

namespace {

constexpr double kPi = 3.141592653589793;

int32_t sample(const int32_t* cube, int band, int64_t row, int64_t col) {
  return cube[(row * H + col) * B + band];
}

// Rounds halves away from zero and saturates to the 32-bit range: a cubic
// overshoot of samples near the limits stays a valid integer.
int32_t round_to_sample(double value) {
  const double rounded = std::round(value);
  if (rounded >= 2147483647.0) return INT32_MAX;
  if (rounded <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(rounded);
}

// A position at or beyond one sample outside the image forms no sample with
// any of the kernels (its nearest index is already outside). Leaving those out
// first keeps floor and round within int range, NaN and infinities included.
bool near_image(double x, double y) { return x > -1.0 && x < H && y > -1.0 && y < V; }

double catmull_rom(double p0, double p1, double p2, double p3, double t) {
  return p1 + t * (0.5 * p2 - 0.5 * p0) + t * t * (p0 - 2.5 * p1 + 2 * p2 - 0.5 * p3) +
         t * t * t * (-0.5 * p0 + 1.5 * p1 - 1.5 * p2 + 0.5 * p3);
}

int32_t nearest(const int32_t* cube, int band, double x, double y) {
  const int64_t rx = static_cast<int64_t>(std::round(x));
  const int64_t ry = static_cast<int64_t>(std::round(y));
  if (rx >= 0 && rx < H && ry >= 0 && ry < V) return sample(cube, band, ry, rx);
  return 0;
}

int32_t bilinear_or_nearest(const int32_t* cube, int band, double x, double y) {
  const int64_t fx = static_cast<int64_t>(std::floor(x));
  const int64_t fy = static_cast<int64_t>(std::floor(y));
  if (!(fx >= 0 && fx + 1 < H && fy >= 0 && fy + 1 < V)) return nearest(cube, band, x, y);
  const double top = sample(cube, band, fy, fx) * (fx + 1 - x) + sample(cube, band, fy, fx + 1) * (x - fx);
  const double bottom =
      sample(cube, band, fy + 1, fx) * (fx + 1 - x) + sample(cube, band, fy + 1, fx + 1) * (x - fx);
  return round_to_sample(top * (fy + 1 - y) + bottom * (y - fy));
}

// The offsets of the output grid from the centre, by the normalised angle and
// the parity of the sizes. Mind the crossing at 90 and 270 degrees: there the
// row offset follows the parity of H and the column offset that of V.
void grid_offsets(double theta, int32_t cx, int32_t cy, int64_t* column_offset, int64_t* row_offset) {
  const bool h_even = H % 2 == 0;
  const bool v_even = V % 2 == 0;
  int64_t m = -static_cast<int64_t>(cx);
  int64_t o = -static_cast<int64_t>(cy);
  if (theta >= 45 && theta < 135) {
    if (h_even) o += 1;
  } else if (theta >= 135 && theta < 225) {
    if (v_even) o += 1;
    if (h_even) m += 1;
  } else if (theta >= 225 && theta < 315) {
    if (v_even) m += 1;
  }
  *column_offset = m;
  *row_offset = o;
}

void widen(Window* window, int32_t row, int32_t col) {
  if (col < window->first_col) window->first_col = col;
  if (col > window->last_col) window->last_col = col;
  if (row < window->first_row) window->first_row = row;
  if (row > window->last_row) window->last_row = row;
}

}  // namespace

int32_t bicercana(const int32_t* cube, int band, double x, double y) {
  if (!near_image(x, y)) return 0;
  return nearest(cube, band, x, y);
}

int32_t bilineal(const int32_t* cube, int band, double x, double y) {
  if (!near_image(x, y)) return 0;
  return bilinear_or_nearest(cube, band, x, y);
}

int32_t bicubica(const int32_t* cube, int band, double x, double y) {
  if (!near_image(x, y)) return 0;
  const int64_t fx = static_cast<int64_t>(std::floor(x));
  const int64_t fy = static_cast<int64_t>(std::floor(y));
  if (!(fx - 1 >= 0 && fx + 2 < H && fy - 1 >= 0 && fy + 2 < V)) return bilinear_or_nearest(cube, band, x, y);
  const double t = x - fx;
  const double u = y - fy;
  double rows[4];
  for (int64_t k = 0; k < 4; ++k) {
    const int64_t r = fy - 1 + k;
    rows[k] = catmull_rom(sample(cube, band, r, fx - 1), sample(cube, band, r, fx), sample(cube, band, r, fx + 1),
                          sample(cube, band, r, fx + 2), t);
  }
  return round_to_sample(catmull_rom(rows[0], rows[1], rows[2], rows[3], u));
}

void dristel_imagen(const int32_t* src, int32_t* dst, int dx, int dy, Window* window, double factor, double angle) {
  *window = Window{H / 2, H / 2, V / 2, V / 2};
  // Once only: -400 becomes -40 and stays negative.
  const double theta = angle < 0 ? angle + 360 : angle;
  // Odd sizes put the centre one past the middle sample (4 for 7).
  const int32_t cx = H - H / 2;
  const int32_t cy = V - V / 2;
  int64_t m = 0;
  int64_t o = 0;
  grid_offsets(theta, cx, cy, &m, &o);
  // theta * pi first, then / 180: the order fixes the last bit.
  const double s = std::sin(theta * kPi / 180);
  const double c = std::cos(theta * kPi / 180);
  for (int32_t i = 0; i < V; ++i) {
    const double y = static_cast<double>(i + o + dy);
    const double y_sin = y * s;
    const double y_cos = y * c;
    for (int32_t j = 0; j < H; ++j) {
      const double x = static_cast<double>(j + m + dx);
      const double w = (x * c + y_sin) * factor + cx;
      const double v = (y_cos - x * s) * factor + cy;
      // Not the kernels' range: a source just left of column 0 still gets its
      // nearest sample but does not count as covered.
      if (w >= 0 && std::round(w) < H && v >= 0 && std::round(v) < V) widen(window, i, j);
      int32_t* out = dst + (static_cast<int64_t>(i) * H + j) * B;
      for (int b = 0; b < B; ++b) out[b] = bicubica(src, b, w, v);
    }
  }
}

void shift_imagen(const int32_t* src, int32_t* dst, int dy, int dx) {
  std::memset(dst, 0, static_cast<size_t>(cube_samples()) * sizeof(int32_t));
  for (int64_t i = 0; i < V; ++i) {
    const int64_t si = i + dy;
    if (si < 0 || si >= V) continue;
    for (int64_t k = 0; k < H; ++k) {
      const int64_t sk = k + dx;
      if (sk < 0 || sk >= H) continue;
      std::memcpy(dst + (i * H + k) * B, src + (si * H + sk) * B, static_cast<size_t>(B) * sizeof(int32_t));
    }
  }
}

}  // namespace dristel
