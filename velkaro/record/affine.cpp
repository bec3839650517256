#include "affine.h"

#include <cmath>

namespace velkaro {

namespace {

// Pixel centres sit at whole numbers in the warps' index coordinates and at
// halves in GDAL's.
constexpr double kHalfPixel = 0.5;

// Adding 0 turns a -0 (a sine of 0 negated) into 0, so that the record
// shows 0 where the map has none.
double without_negative_zero(double value) { return value + 0.0; }

Affine& last_registered_map() {
  static Affine map;
  return map;
}

}  // namespace

void remember_registered_pixel_map(const Affine& pixel) { last_registered_map() = pixel; }

const Affine& registered_pixel_map() { return last_registered_map(); }

Affine affine_pixel(const WarpFrame& frame, const Similarity& similarity) {
  const SimilarityMap map = similarity_map(frame, similarity);
  // In index coordinates (y row, x column) the map is
  //   row = row(0, 0) + s cos y - s sin x,  col = col(0, 0) + s sin y + s cos x;
  // with y = Y - 1/2, x = X - 1/2 and Y' = row + 1/2, X' = col + 1/2:
  const double s_cos = map.s * map.cos_t;
  const double s_sin = map.s * map.sin_t;
  const double row_at_origin = map.row(-kHalfPixel, -kHalfPixel) + kHalfPixel;
  const double col_at_origin = map.col(-kHalfPixel, -kHalfPixel) + kHalfPixel;
  Affine affine;
  affine.m[0][0] = s_cos;
  affine.m[0][1] = s_sin;
  affine.m[0][2] = col_at_origin;
  affine.m[1][0] = -s_sin;
  affine.m[1][1] = s_cos;
  affine.m[1][2] = row_at_origin;
  for (auto& row : affine.m) {
    for (double& value : row) value = without_negative_zero(value);
  }
  return affine;
}

Affine geotransform_affine(const double geotransform[6]) {
  Affine affine;
  affine.m[0][0] = geotransform[1];
  affine.m[0][1] = geotransform[2];
  affine.m[0][2] = geotransform[0];
  affine.m[1][0] = geotransform[4];
  affine.m[1][1] = geotransform[5];
  affine.m[1][2] = geotransform[3];
  return affine;
}

Affine composed(const Affine& outer, const Affine& inner) {
  Affine affine;
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 3; ++j) {
      affine.m[i][j] = outer.m[i][0] * inner.m[0][j] + outer.m[i][1] * inner.m[1][j];
    }
    affine.m[i][2] += outer.m[i][2];
  }
  return affine;
}

bool inverted(const Affine& affine, Affine* inverse) {
  const double a = affine.m[0][0], b = affine.m[0][1], c = affine.m[0][2];
  const double d = affine.m[1][0], e = affine.m[1][1], f = affine.m[1][2];
  const double determinant = a * e - b * d;
  if (determinant == 0.0 || !std::isfinite(determinant)) return false;
  Affine result;
  result.m[0][0] = e / determinant;
  result.m[0][1] = -b / determinant;
  result.m[1][0] = -d / determinant;
  result.m[1][1] = a / determinant;
  result.m[0][2] = -(result.m[0][0] * c + result.m[0][1] * f);
  result.m[1][2] = -(result.m[1][0] * c + result.m[1][1] * f);
  *inverse = result;
  return true;
}

bool affine_map(const Affine& pixel, const double reference_geotransform[6], const double target_geotransform[6],
                Affine* map) {
  Affine reference_to_pixels;
  if (!inverted(geotransform_affine(reference_geotransform), &reference_to_pixels)) return false;
  *map = composed(geotransform_affine(target_geotransform), composed(pixel, reference_to_pixels));
  return true;
}

}  // namespace velkaro
