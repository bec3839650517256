#include "pgm.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "failure.h"
#include "output_file.h"

namespace dristel {

namespace {

struct Range {
  int32_t least;
  int32_t greatest;
};

// Over every pixel of the band, whatever part of it is written.
Range band_range(const int32_t* cube, int band) {
  const int64_t pixels = cube_pixels();
  Range range{0, 0};
  if (pixels == 0) return range;
  range.least = range.greatest = cube[band];
  for (int64_t p = 1; p < pixels; ++p) {
    const int32_t v = cube[p * B + band];
    if (v < range.least) range.least = v;
    if (v > range.greatest) range.greatest = v;
  }
  return range;
}

// trunc((v - m) * 255.0 / (M - m)) in doubles; every byte is 0 when the band
// is constant. Between m and M the result is 0..255.
int64_t double_form(int32_t v, const Range& range) {
  if (range.greatest == range.least) return 0;
  const double q = (static_cast<double>(v) - range.least) * 255.0 /
                   (static_cast<double>(range.greatest) - range.least);
  return static_cast<int64_t>(q);
}

void put_byte(FILE* stream, int64_t q) { std::fputc(static_cast<unsigned char>(q), stream); }

// Writes the window of the band, rows first_row..last_row and columns
// first_col..last_col, under the given header comment.
void write_band(const char* path, const char* header_format, const int32_t* cube, int band, const Window& window) {
  const Range range = band_range(cube, band);
  OutputFile out;
  if (!open_output(out, path)) fail_stderr(kStatusFailure, "No puedo grabar fichero %s\n", path);
  std::fprintf(out.stream, header_format, window.last_col - window.first_col + 1,
               window.last_row - window.first_row + 1, 255);
  for (int64_t r = window.first_row; r <= window.last_row; ++r) {
    for (int64_t c = window.first_col; c <= window.last_col; ++c) {
      put_byte(out.stream, double_form(cube[(r * H + c) * B + band], range));
    }
  }
  // A preview that could not be completed is not left under its name.
  if (!close_output(out)) fail_stderr(kStatusFailure, "No puedo grabar fichero %s\n", path);
}

}  // namespace

void save_banda_pgm(const int32_t* cube, int band) {
  char path[40];
  std::snprintf(path, sizeof path, "/tmp/banda%03d.pgm", band);
  const Window whole{0, H - 1, 0, V - 1};
  write_band(path, "P5\n#CREADOR q->elo\n%d %d\n%d\n", cube, band, whole);
}

void save_banda_pgm_limit(const int32_t* cube, int band, const Window& window) {
  char path[40];
  std::snprintf(path, sizeof path, "/tmp/banda%03d.pgm", band);
  write_band(path, "P5\n#CREADOR yo\n%d %d\n%d\n", cube, band, window);
}

}  // namespace dristel
