/*
 * Picks the bands of a cube that enter its reduction and afterwards trims the reduced cube to its
 * leading components, each turned to rise with the pixels' brightness. read_band_side settles the
 * choice as a list of indices, where an empty list stands for every band; reduce_band_side then
 * measures brightness, runs the reduction into a raw file and rewrites that file. Two sample
 * layouts meet here: source cubes store one whole band after another, reduced cubes store all
 * components of a pixel together. The file-based path also works through the global B, which
 * changes from the old component count to the new one on the way.
 */
#include "band_sets.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "cube.h"
#include "failure.h"
#include "memory_budget.h"
#include "pca.h"
#include "raster_metadata.h"
#include "raw_cube.h"

namespace velkaro {

namespace {

// The band list of `choice` checked against a cube of `bands` bands, as indices.
std::vector<int32_t> listed_bands(const BandChoice& choice, int32_t bands) {
  return checked_band_indices(choice.role, choice.bands_option, choice.bands, bands);
}

// The centre wavelengths of the bands of `path`, one a band, in the file's
// units (`units`, "" when it names none). A file without them, or without one
// for some band, ends the run.
std::vector<double> band_wavelengths(const BandChoice& choice, const char* path, int32_t bands, std::string& units) {
  const formats::RasterMetadata metadata = formats::read_raster_metadata(path);
  // NaN marks a band without a centre. Bands beyond those the metadata lists are not visited by
  // the loop and so count as missing too.
  std::vector<double> centres(static_cast<size_t>(bands), std::nan(""));
  for (size_t b = 0; b < centres.size() && b < metadata.bands.size(); ++b) {
    parse_band_wavelength(metadata.bands[b].wavelength, centres[b]);
  }
  const auto missing = std::find_if(centres.begin(), centres.end(), [](double c) { return std::isnan(c); });
  const bool none = std::all_of(centres.begin(), centres.end(), [](double c) { return std::isnan(c); });
  // Tested before the single missing band, because with no wavelengths at all `missing` points at
  // the first band and the message would wrongly suggest that only band 1 lacks one.
  if (none) {
    fail_stderr(kStatusFailure, "velkaro: %s needs the bands' wavelengths, but the %s %s gives none\n",
                choice.wavelengths_option, choice.role, path);
  }
  if (missing != centres.end()) {
    // The iterator distance is 0-based, so a gap at index 4 is reported as band 5.
    fail_stderr(kStatusFailure, "velkaro: %s needs the bands' wavelengths, but the %s %s gives none for band %lld\n",
                choice.wavelengths_option, choice.role, path, static_cast<long long>(missing - centres.begin()) + 1);
  }
  // The first band's units stand for the whole file; those of the other bands are not compared.
  units = metadata.bands.empty() ? std::string() : metadata.bands[0].wavelength_units;
  return centres;
}

// The bands of `path` whose centres lie in the ranges of `choice`; none ends
// the run with the span the file's wavelengths cover, in its units.
std::vector<int32_t> bands_by_wavelength(const BandChoice& choice, const char* path, int32_t bands) {
  std::string units;
  const std::vector<double> centres = band_wavelengths(choice, path, bands, units);
  std::vector<int32_t> chosen = bands_in_ranges(centres, choice.wavelengths.ranges);
  if (chosen.empty()) {
    // band_wavelengths has already ended the run for an empty list or a NaN, so both iterators
    // point at real numbers and the comparison is a proper ordering.
    const auto span = std::minmax_element(centres.begin(), centres.end());
    const std::string in_units = units.empty() ? std::string(", in units it does not name") : " " + units;
    fail_stderr(kStatusFailure, "velkaro: %s %s chooses no band of the %s %s: its wavelengths run from %g to %g%s\n",
                choice.wavelengths_option, choice.wavelengths.text.c_str(), choice.role, path, *span.first,
                *span.second, in_units.c_str());
  }
  return chosen;
}

}  // namespace

// With neither choice given the list stays empty, which later means every band. A wavelength
// choice that matches nothing ends the run inside bands_by_wavelength, so it cannot come back as
// an empty list and be taken for the full cube. If both choices were given, the wavelengths would
// replace the list.
BandSide read_band_side(const char* path, const BandChoice& choice) {
  BandSide side{ImportedCube::import(path), {}};
  if (!choice.bands.empty()) side.bands = listed_bands(choice, side.cube.bands());
  if (choice.wavelengths.given()) {
    side.bands = bands_by_wavelength(choice, path, side.cube.bands());
  }
  return side;
}

ImportedCube reduce_band_side(BandSide side, const char* path, const char* raw_path, int32_t components) {
  // Must come first: the cube is moved away in both branches below. The brightness covers just the
  // bands that enter the reduction.
  const std::vector<double> bright = band_brightness(side.cube, side.bands);
  ImportedCube whole;
  if (side.bands.empty()) {
    whole = pca_keeping(path, raw_path, std::move(side.cube));
  } else {
    // The reduction gets a copy of the chosen bands and what it hands back is dropped, since the
    // assembly needs the cube with all its bands.
    pca_keeping(path, raw_path, cube_of_bands(side.cube, side.bands));
    whole = std::move(side.cube);
  }
  // Works on the file the reduction has just written, so it has to follow both branches.
  keep_leading_components(raw_path, components, bright);
  return whole;
}

// Comparing the greatest band alone is enough for the upper limit: "1-60,75" on a cube of 70 bands
// fails on 75. The lower limit rests on the runs starting from 1.
std::vector<int32_t> checked_band_indices(const char* role, const char* option, const std::vector<BandRun>& runs,
                                          int32_t bands) {
  const int32_t highest = highest_band(runs);
  if (highest > bands) {
    fail_stderr(kStatusFailure, "velkaro: %s names band %d, but the %s has %d band%s\n", option, highest, role, bands,
                bands == 1 ? "" : "s");
  }
  return band_indices(runs);
}

std::vector<double> band_brightness(const ImportedCube& cube, const std::vector<int32_t>& indices) {
  // Widened before the product, as 50000 x 50000 pixels already exceed the 32-bit range.
  const int64_t pixels = static_cast<int64_t>(cube.rows()) * cube.cols();
  std::vector<double> sums;
  try {
    sums.assign(static_cast<size_t>(pixels), 0.0);
  } catch (const std::bad_alloc&) {
    fail_stdout(kStatusFatal, "no memoria\n");
  }
  const int32_t count = indices.empty() ? cube.bands() : static_cast<int32_t>(indices.size());
  for (int32_t i = 0; i < count; ++i) {
    const int64_t band = indices.empty() ? i : indices[i];
    // Bands lie one after another, so in a cube of 100 x 200 pixels band index 3 starts at sample
    // 60000.
    const int32_t* samples = cube.samples() + band * pixels;
    // Doubles keep the sum from overflowing as 32-bit samples add up. No division by the band
    // count is needed, since only the sign of a covariance with these sums is used.
    for (int64_t p = 0; p < pixels; ++p) sums[p] += static_cast<double>(samples[p]);
  }
  return sums;
}

ImportedCube cube_of_bands(const ImportedCube& cube, const std::vector<int32_t>& indices) {
  const int64_t band_size = static_cast<int64_t>(cube.rows()) * cube.cols();
  const int64_t count = static_cast<int64_t>(indices.size());
  require_memory(band_size * count * static_cast<int64_t>(sizeof(int32_t)), "the selected bands");
  int32_t* samples = zalloc_array<int32_t>(band_size * count);
  if (samples == nullptr) {
    errno = ENOMEM;
    fail_perror(kStatusFatal, "no memoria");
  }
  // Output bands follow the order of `indices`: {2, 5} puts source band 2 at position 0 and band 5
  // at position 1. A band is contiguous, so one memcpy moves it whole.
  for (int64_t i = 0; i < count; ++i) {
    std::memcpy(samples + i * band_size, cube.samples() + indices[i] * band_size,
                static_cast<size_t>(band_size) * sizeof(int32_t));
  }
  return ImportedCube(samples, cube.rows(), cube.cols(), static_cast<int32_t>(count));
}

namespace {

// Whether component k of the PV cube (`all` components a pixel) falls where
// the brightness rises: the sign of their covariance, summed in pixel order.
bool follows_brightness(const int32_t* cube, int64_t pixels, int64_t all, int64_t k, const std::vector<double>& bright) {
  double mean = 0.0;
  for (int64_t p = 0; p < pixels; ++p) mean += bright[p];
  mean /= static_cast<double>(pixels);
  double covariance = 0.0;
  // Centring the brightness alone suffices: its deviations sum to zero, so the component's own
  // mean would cancel out. For brightness 1, 2, 3 and component 5, 0, -5 the mean is 2 and the sum
  // is -5 + 0 - 5 = -10, so the component is to be negated.
  for (int64_t p = 0; p < pixels; ++p) covariance += static_cast<double>(cube[p * all + k]) * (bright[p] - mean);
  // A covariance of zero, as with a constant brightness, counts as following, and the component
  // keeps its sign.
  return covariance >= 0.0;
}

// The signs of the first `components` components of a PV cube of `all`
// components a pixel: -1 where one falls as the brightness rises.
std::vector<int32_t> component_signs(const int32_t* cube, int64_t pixels, int64_t all, int64_t components,
                                     const std::vector<double>& bright) {
  std::vector<int32_t> sign(static_cast<size_t>(components), 1);
  for (int64_t k = 0; k < components; ++k) {
    if (!follows_brightness(cube, pixels, all, k, bright)) sign[k] = -1;
  }
  return sign;
}

// Component k of pixel p of `from` (`all` a pixel) to p*components + k of
// `to`, times its sign. Forward, so `to` may be `from`: a sample never moves
// beyond where it was. A negated sample saturates at the 32-bit range.
void signed_leading_components(const int32_t* from, int32_t* to, int64_t pixels, int64_t all, int64_t components,
                               const std::vector<int32_t>& sign) {
  for (int64_t p = 0; p < pixels; ++p) {
    for (int64_t k = 0; k < components; ++k) {
      // The product is taken in 64 bits because negating -2147483648 gives 2147483648, which the
      // line below caps at 2147483647. The lower end needs no cap: a factor of 1 or -1 cannot go
      // below the 32-bit minimum.
      const int64_t value = static_cast<int64_t>(from[p * all + k]) * sign[k];
      to[p * components + k] = static_cast<int32_t>(std::min<int64_t>(value, INT32_MAX));
    }
  }
}

}  // namespace

void keep_leading_components(const char* raw_path, int32_t components, const std::vector<double>& bright) {
  int32_t* cube = read_raw_pca(raw_path);
  const int64_t pixels = cube_pixels();
  // The old component count is the stride of the samples in memory and must be saved before B is
  // overwritten. `components` may not exceed it, for the in-place move would then write ahead of
  // what it has read.
  const int64_t all = B;
  // The signs are an argument and so are complete before the first sample moves; computing them
  // during the compaction would read overwritten components.
  signed_leading_components(cube, cube, pixels, all, components, component_signs(cube, pixels, all, components, bright));
  B = components;
  // After the compaction the kept samples fill the front of the buffer, and only that part is
  // saved.
  save_raw(cube, raw_path, pixels * components);
  std::free(cube);
}

ReducedCube keep_leading_components(const ReducedCube& reduced, int32_t components, const std::vector<double>& bright) {
  const int64_t pixels = static_cast<int64_t>(reduced.header.width) * reduced.header.height;
  const int64_t all = reduced.components;
  // The request is capped at what the cube holds, which the file version above does not do. The
  // input stays untouched, as the samples go into a new array.
  const int64_t kept = std::min<int64_t>(components, all);
  require_memory(pixels * kept * static_cast<int64_t>(sizeof(int32_t)), "the reduction");
  int32_t* leading = zalloc_array<int32_t>(pixels * kept);
  if (leading == nullptr) {
    errno = ENOMEM;
    fail_perror(kStatusFatal, "no memoria");
  }
  const int32_t* samples = reduced.samples.get();
  signed_leading_components(samples, leading, pixels, all, kept, component_signs(samples, pixels, all, kept, bright));
  ReducedCube signed_cube;
  // The header takes the requested count while `components` takes the stored one: asking for 8 of
  // a cube with 5 gives a header of 8 and a stride of 5. Readers of the samples must step by
  // `components`.
  signed_cube.header = RawHeader{components, reduced.header.width, reduced.header.height};
  signed_cube.components = static_cast<int32_t>(kept);
  // The deleter is std::free, as for the buffer of the file version; the default would call delete
  // on it.
  signed_cube.samples = std::shared_ptr<const int32_t>(leading, std::free);
  return signed_cube;
}

// Across sensors, 200 and 120 bands keep 8 components, while 200 and 4 keep 4. Otherwise the two
// counts are equal once the check has passed, so either can be returned.
int32_t components_kept(bool cross_sensor, int32_t reference_bands, int32_t target_bands) {
  if (cross_sensor) return std::min({kCrossSensorComponents, reference_bands, target_bands});
  if (reference_bands != target_bands) {
    fail_stderr(kStatusFailure,
                "velkaro: the reference enters the reduction with %d band%s and the target with %d: without "
                "--cross-sensor both need as many\n",
                reference_bands, reference_bands == 1 ? "" : "s", target_bands);
  }
  return reference_bands;
}

}  // namespace velkaro
