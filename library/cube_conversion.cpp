/*
 * Turns a caller's strided cube view of one of ten sample types into 32-bit samples stored band
 * after band, with a per-pixel no-data mask and a scale factor. A conversion first refuses views
 * whose sizes or data pointer cannot be used, then allocates the cube, fills it by truncation or
 * by power-of-two scaling, and last of all blanks the samples equal to the declared no-data value.
 * Failures leave through the helpers of failure.h. Warnings pass through one process-wide handler
 * guarded by its own mutex.
 */
#include "cube_conversion.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <type_traits>
#include <utility>

#include "failure.h"
#include "float_samples.h"
#include "memory_budget.h"
#include "sample_conversion.h"

namespace velkaro {

namespace {

std::mutex& handler_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<void(const std::string&)>& warning_handler() {
  static std::function<void(const std::string&)> handler;
  return handler;
}

// Sizes are cast to int32_t when the cube and the warp frame are built, so the 64-bit sizes of
// callers are held to that range first.
constexpr int64_t kMostSide = std::numeric_limits<int32_t>::max();

void refuse_view(const CubeView& view, const char* role) {
  if (view.data == nullptr) fail_stderr(kStatusFailure, "velkaro: the %s cube has no samples\n", role);
  if (view.rows < 1 || view.columns < 1 || view.bands < 1) {
    fail_stderr(kStatusFailure, "velkaro: the %s cube is empty (%lld x %lld x %lld)\n", role,
                static_cast<long long>(view.rows), static_cast<long long>(view.columns),
                static_cast<long long>(view.bands));
  }
  if (view.rows > kMostSide || view.columns > kMostSide || view.bands > kMostSide) {
    fail_stderr(kStatusFailure, "velkaro: the %s cube is too large: each size at most %lld\n", role,
                static_cast<long long>(kMostSide));
  }
  // With each side below 2^31, rows * columns stays below 2^62 and fits; the multiplication by
  // bands is the one that can overflow. The side check above must therefore come first.
  int64_t samples = 0;
  if (__builtin_mul_overflow(view.rows * view.columns, view.bands, &samples)) {
    fail_stderr(kStatusFailure, "velkaro: the %s cube is too large\n", role);
  }
}

// Integers held to the 32-bit range; floating-point values truncated toward zero.
template <typename T>
int32_t truncated_sample(T value) {
  // Integers are widened before they are clamped: an int64_t of -3000000000 becomes -2147483648,
  // and a uint32_t of 3000000000 becomes 2147483647.
  constexpr int64_t kLeast = std::numeric_limits<int32_t>::min();
  constexpr int64_t kMost = std::numeric_limits<int32_t>::max();
  if constexpr (std::is_floating_point_v<T>) {
    return saturating_truncation<int32_t>(static_cast<double>(value));
  } else if constexpr (std::is_signed_v<T>) {
    const int64_t wide = value;
    return static_cast<int32_t>(wide < kLeast ? kLeast : wide > kMost ? kMost : wide);
  } else {
    // Compared as unsigned, because a uint64_t above the int64_t range would turn negative if cast
    // first and slip under the upper limit.
    const uint64_t wide = value;
    return static_cast<int32_t>(wide > static_cast<uint64_t>(kMost) ? kMost : static_cast<int64_t>(wide));
  }
}

template <typename T>
const T& sample_at(const CubeView& view, int64_t r, int64_t c, int64_t b) {
  // The strides count elements, so the pointer is typed before it is indexed. With 4 columns and 3
  // bands in rows_columns_bands layout, sample (1, 2, 0) is element 1 * 12 + 2 * 3 = 18.
  return static_cast<const T*>(view.data)[r * view.row_stride + c * view.column_stride + b * view.band_stride];
}

// What the truncation did, for the warning about fractional data.
struct Truncation {
  bool fraction_lost = false;
  bool nonzero_sample = false;
};

template <typename T>
Truncation truncate_into(const CubeView& view, int32_t* cube) {
  Truncation truncation;
  const int64_t pixels = view.rows * view.columns;
  for (int64_t b = 0; b < view.bands; ++b) {
    for (int64_t r = 0; r < view.rows; ++r) {
      for (int64_t c = 0; c < view.columns; ++c) {
        const T value = sample_at<T>(view, r, c, b);
        const int32_t sample = truncated_sample(value);
        // The output order is fixed whatever the view's strides are: with 4 columns, sample (1, 2)
        // of band 0 lands at 1 * 4 + 2 = 6.
        cube[b * pixels + r * view.columns + c] = sample;
        if (sample != 0) truncation.nonzero_sample = true;
        // Clamping an integer does not make a nonzero value 0, so this flag can be raised by
        // floating-point samples alone.
        if (sample == 0 && value != T{0}) truncation.fraction_lost = true;
      }
    }
  }
  return truncation;
}

void mark_no_data(ConvertedCube& converted, int64_t pixel, int64_t pixels) {
  // The mask is allocated at the first marked pixel, which keeps an empty vector meaning that no
  // pixel is without data. One flag serves all bands of a pixel.
  if (converted.no_data.empty()) converted.no_data.assign(static_cast<size_t>(pixels), 0);
  converted.no_data[static_cast<size_t>(pixel)] = 1;
}

// The survey of the finite magnitudes, then every sample scaled by the one factor.
template <typename T>
void scale_into(const CubeView& view, int32_t* cube, ConvertedCube& converted) {
  // Static, hence shared by successive calls for the same T: it must be reset before each survey,
  // and two conversions must not run here at once.
  static float_samples::MagnitudeSurvey magnitudes;
  magnitudes = float_samples::MagnitudeSurvey();
  for (int64_t b = 0; b < view.bands; ++b) {
    for (int64_t r = 0; r < view.rows; ++r) {
      for (int64_t c = 0; c < view.columns; ++c) {
        const double value = static_cast<double>(sample_at<T>(view, r, c, b));
        if (std::isfinite(value)) magnitudes.add(value);
      }
    }
  }
  // The factor and the outlier test depend on the whole cube, so the survey has to be finished
  // before the second pass converts any sample.
  magnitudes.finish();
  const int64_t pixels = view.rows * view.columns;
  for (int64_t b = 0; b < view.bands; ++b) {
    for (int64_t r = 0; r < view.rows; ++r) {
      for (int64_t c = 0; c < view.columns; ++c) {
        const double value = static_cast<double>(sample_at<T>(view, r, c, b));
        const int64_t pixel = r * view.columns + c;
        if (!std::isfinite(value) || magnitudes.is_outlier(value)) {
          cube[b * pixels + pixel] = 0;
          mark_no_data(converted, pixel, pixels);
        } else {
          cube[b * pixels + pixel] = float_samples::scaled_sample(value, magnitudes.factor());
        }
      }
    }
  }
  converted.factor = magnitudes.factor();
}

template <typename F>
void with_sample_type(SampleType type, F&& f) {
  // The value handed to f carries just its type, which f recovers with decltype. A type outside
  // the enumerators falls out of the switch to the failure below.
  switch (type) {
    case SampleType::kInt8: return f(int8_t{});
    case SampleType::kUInt8: return f(uint8_t{});
    case SampleType::kInt16: return f(int16_t{});
    case SampleType::kUInt16: return f(uint16_t{});
    case SampleType::kInt32: return f(int32_t{});
    case SampleType::kUInt32: return f(uint32_t{});
    case SampleType::kInt64: return f(int64_t{});
    case SampleType::kUInt64: return f(uint64_t{});
    case SampleType::kFloat32: return f(float{});
    case SampleType::kFloat64: return f(double{});
  }
  fail_stderr(kStatusFailure, "velkaro: unknown sample type %d\n", static_cast<int>(type));
}

// Samples equal to the view's no-data value take no part, as a raster's declared no-data value.
void mark_declared_no_data(const CubeView& view, int32_t* cube, ConvertedCube& converted) {
  if (!view.has_no_data) return;
  const int64_t pixels = view.rows * view.columns;
  with_sample_type(view.type, [&](auto element) {
    using T = decltype(element);
    for (int64_t b = 0; b < view.bands; ++b) {
      for (int64_t r = 0; r < view.rows; ++r) {
        for (int64_t c = 0; c < view.columns; ++c) {
          // Compares the view's original sample, not the converted one, since scaling or
          // truncation may have changed it.
          if (static_cast<double>(sample_at<T>(view, r, c, b)) != view.no_data) continue;
          cube[b * pixels + r * view.columns + c] = 0;
          mark_no_data(converted, r * view.columns + c, pixels);
        }
      }
    }
  });
}

}  // namespace

ConvertedCube converted_cube(const CubeView& view, FloatSamples rule, const char* role, bool warn) {
  refuse_view(view, role);
  const int64_t count = view.rows * view.columns * view.bands;
  // The budget is asked before the allocation, so an oversized cube is refused instead of
  // attempted.
  require_memory(count * static_cast<int64_t>(sizeof(int32_t)), "the cube");
  int32_t* samples = zalloc_array<int32_t>(count);
  if (samples == nullptr) {
    errno = ENOMEM;
    fail_perror(kStatusFatal, "no memoria");
  }
  ConvertedCube converted;
  // The cube is built around the buffer before it is filled; the steps below go on writing through
  // samples.
  converted.cube = ImportedCube(samples, static_cast<int32_t>(view.rows), static_cast<int32_t>(view.columns),
                                static_cast<int32_t>(view.bands));
  const bool floating = view.type == SampleType::kFloat32 || view.type == SampleType::kFloat64;
  Truncation truncation;
  with_sample_type(view.type, [&](auto element) {
    using T = decltype(element);
    // Integer cubes take the truncating path under either rule and keep a factor of 1.
    if (floating && rule == FloatSamples::kScale) {
      scale_into<T>(view, samples, converted);
    } else {
      truncation = truncate_into<T>(view, samples);
    }
  });
  // Must follow the conversion, which writes every sample and would overwrite these zeros.
  mark_declared_no_data(view, samples, converted);
  // Values of 0.25 and 0.9 alone give the warning; one 1.5 among them becomes 1 and prevents it,
  // and a cube of plain zeros does not raise it.
  if (warn && truncation.fraction_lost && !truncation.nonzero_sample) {
    char text[512];
    std::snprintf(text, sizeof text,
                  "Warning: every sample of the %s cube truncated to 0 (its values lie between -1 and 1); scale the "
                  "data to integers first, e.g. multiply it by 10000.\n",
                  role);
    library_warning(text);
  }
  return converted;
}

void refuse_frame(int64_t rows, int64_t columns) {
  if (rows < 1 || columns < 1 || rows > kMostSide || columns > kMostSide) {
    fail_stderr(kStatusFailure, "velkaro: a registered frame of %lld x %lld cannot be made\n",
                static_cast<long long>(rows), static_cast<long long>(columns));
  }
}

void set_library_warning_handler(std::function<void(const std::string&)> handler) {
  std::lock_guard<std::mutex> lock(handler_mutex());
  warning_handler() = std::move(handler);
}

void library_warning(const std::string& text) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard<std::mutex> lock(handler_mutex());
    // The handler is copied under the lock and called after its release, so a handler may itself
    // install another without deadlocking on this mutex.
    handler = warning_handler();
  }
  if (handler) handler(text);
}

}  // namespace velkaro
