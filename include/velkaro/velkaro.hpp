// libvelkaro: the registration of a target hyperspectral cube onto a
// reference cube, from cubes in memory.
//
// register_cubes() gives the values the program prints (the Result block and,
// under Options::refine, the Refined block) and the transform as a 2 x 3
// matrix; resample() gives the registered cube, the samples the program
// writes to its registered cube. Nothing here reads or writes a file, prints,
// or ends the process: a failure is a velkaro::Error carrying the program's
// message, the stream it prints it on and its exit status, and warnings go to
// the handler of set_warning_handler().
//
// Calls are serialised: the registration keeps the sizes of the cube at work
// in process-wide state, so one call runs at a time and a call made from
// another thread meanwhile waits for it. Each call gives what it would give
// alone.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace velkaro {

enum class SampleType { kInt8, kUInt8, kInt16, kUInt16, kInt32, kUInt32, kInt64, kUInt64, kFloat32, kFloat64 };

// A cube in the caller's memory, read where it lies: sample (r, c, b) is at
// element r * row_stride + c * column_stride + b * band_stride of `data`
// (strides in elements of `type`, not bytes).
struct CubeView {
  int64_t rows = 0;
  int64_t columns = 0;
  int64_t bands = 0;
  SampleType type = SampleType::kInt32;
  const void* data = nullptr;
  int64_t row_stride = 0;
  int64_t column_stride = 0;
  int64_t band_stride = 0;
  // Samples in no-data: a sample of this value takes no part, as a
  // declared no-data value of a raster. Floating-point NaN always is no data.
  bool has_no_data = false;
  double no_data = 0.0;
};

// An array of shape (rows, columns, bands) in C order, as MAT files and
// Spectral Python hold cubes.
inline CubeView rows_columns_bands(const void* data, SampleType type, int64_t rows, int64_t columns, int64_t bands) {
  CubeView view;
  view.rows = rows;
  view.columns = columns;
  view.bands = bands;
  view.type = type;
  view.data = data;
  view.row_stride = columns * bands;
  view.column_stride = bands;
  view.band_stride = 1;
  return view;
}

// An array of shape (bands, rows, columns) in C order, as GDAL and rasterio
// read rasters.
inline CubeView bands_rows_columns(const void* data, SampleType type, int64_t bands, int64_t rows, int64_t columns) {
  CubeView view;
  view.rows = rows;
  view.columns = columns;
  view.bands = bands;
  view.type = type;
  view.data = data;
  view.row_stride = columns;
  view.column_stride = 1;
  view.band_stride = rows * columns;
  return view;
}

// How floating-point samples become the integer samples of the registration:
// scaled by a power of two per cube first (the rule of floating-point
// rasters), or truncated toward zero as they stand (the rule of MAT files).
enum class FloatSamples { kScale, kTruncate };

// The options of the command line that concern the computation. Band lists
// and cross_sensor run as the program's --ref-bands, --tgt-bands and
// --cross-sensor do (a wavelength range is the band list it chooses), in
// memory: a list that names a band beyond its cube, or below 1, and band
// counts that differ without cross_sensor fail with a BadInputError.
struct Options {
  int candidates = 0;  // --candidates; 0: the program's rule (50, or 200 across band sets)
  bool refine = false;  // --refine
  bool cross_sensor = false;  // --cross-sensor
  std::vector<int32_t> reference_bands;  // --ref-bands as 1-based band numbers, in any order; empty: every band
  std::vector<int32_t> target_bands;  // --tgt-bands likewise
  int search_side = 0;  // --search-side; 0: the search at full size
  bool chunked_reduction = false;  // --parallel-reduction: accepted, changes nothing (the chunked sums always)
  FloatSamples float_samples = FloatSamples::kScale;
};

// The Refined block's Fallback line.
enum class Fallback { kNone, kGrid };

struct Result {
  // The Result block.
  int peak = 0;
  double scale = 0.0;
  double angle = 0.0;  // degrees, in [0, 360)
  int dy = 0;
  int dx = 0;
  // The Refined block (Options::refine): the values as printed, with the
  // score and whether the grid answer stands for want of an accepted one.
  bool refined = false;
  double refined_scale = 0.0;
  double refined_angle = 0.0;
  double refined_dy = 0.0;
  double refined_dx = 0.0;
  double score = 0.0;
  Fallback fallback = Fallback::kNone;
  bool grid_kept = false;  // the registered cube is the grid answer's (fallback or indistinct)
  // The pixel map of the registered cube (the record's affine_pixel), in
  // GDAL's convention, pixel corners at whole numbers: the registered
  // cube's position (x along a row, y down a column) reads the target at
  // (x', y') = matrix * (x, y, 1); the centre of pixel (row r, column c) is
  // (c + 0.5, r + 0.5).
  std::array<std::array<double, 3>, 2> matrix{};
  // The rule the cubes' floating-point samples followed, and the power of
  // two each such cube was scaled by (1: not scaled).
  FloatSamples float_samples = FloatSamples::kScale;
  double reference_factor = 1.0;
  double target_factor = 1.0;
  // The reference's frame, into which the target is laid.
  int64_t reference_rows = 0;
  int64_t reference_columns = 0;
};

// A cube owned by the caller: band after band, each row after row (the
// layout of bands_rows_columns), 32-bit integer samples.
struct Cube {
  int64_t rows = 0;
  int64_t columns = 0;
  int64_t bands = 0;
  std::vector<int32_t> samples;
  // The factor the samples carry (Result::target_factor): divided by it
  // they are in the target's units again.
  double factor = 1.0;
  int32_t at(int64_t row, int64_t column, int64_t band) const {
    return samples[static_cast<size_t>((band * rows + row) * columns + column)];
  }
};

// The stream on which the program prints a message.
enum class Stream { kStdout, kStderr };

// What kind of failure: input the registration refuses (status 1 for the
// most part), a pair of which nothing can be told (status 3), memory that
// cannot be had, or any other (a file, a resource).
enum class ErrorKind { kBadInput, kNoTransformation, kMemory, kOther };

class Error : public std::runtime_error {
 public:
  Error(std::string text, Stream stream, int status, ErrorKind kind)
      : std::runtime_error(text), text_(std::move(text)), stream_(stream), status_(status), kind_(kind) {}
  // The text the program prints, its final newline included.
  const std::string& message() const { return text_; }
  Stream stream() const { return stream_; }
  // The program's exit status for it.
  int status() const { return status_; }
  ErrorKind kind() const { return kind_; }

 private:
  std::string text_;
  Stream stream_;
  int status_;
  ErrorKind kind_;
};

class BadInputError : public Error {
 public:
  using Error::Error;
};
class NoTransformationError : public Error {
 public:
  using Error::Error;
};
class MemoryError : public Error {
 public:
  using Error::Error;
};

// The registration of `target` onto `reference`.
Result register_cubes(const CubeView& reference, const CubeView& target, const Options& options = Options());

// `target` laid into a frame of rows x columns (the larger of each and the
// target's own, as the program's registered cube) by `result`: its refined
// map when the refinement's answer stands, else the grid answer.
Cube resample(const CubeView& target, const Result& result, int64_t rows, int64_t columns);

// Receives each warning (the fractional-data warning, a warning of GDAL, the
// line of a decomposition that did not converge, after which the run goes on);
// without a handler, warnings are dropped. Process-wide.
void set_warning_handler(std::function<void(const std::string&)> handler);

}  // namespace velkaro
