// Runs whose cubes enter the reduction with other bands than all of their
// own, or with different band counts: --ref-bands, --tgt-bands,
// --ref-wavelengths, --tgt-wavelengths and --cross-sensor.
//
// Both cubes are read before either is reduced, so that every band list is
// checked against its cube, every wavelength range against the file's band
// wavelengths (in the file's own units), and the component count known,
// before any reduction. The chosen bands are copied into a cube of their own for the
// reduction; the whole cube goes on to the assembly, so that the registered
// cube holds every band of the target. Under --cross-sensor each hand-off
// file keeps the min(8, reference bands, target bands) strongest components,
// the most the working images of the smaller cube can fill; without it both
// cubes (or selections) must have as many bands, and their files keep all
// components, as in a run without options.
#pragma once

#include <cstdint>
#include <vector>

#include "band_list.h"
#include "imported_cube.h"
#include "reduced_cube.h"
#include "wavelength_ranges.h"

namespace velkaro {

// The working images take at most this many components.
constexpr int32_t kCrossSensorComponents = 8;

// How the command line chooses the bands of one side: a band list, or
// wavelength ranges, or neither (every band).
struct BandChoice {
  const char* role;  // "reference" or "target"
  const char* bands_option;
  const std::vector<BandRun>& bands;
  const char* wavelengths_option;
  const WavelengthChoice& wavelengths;
};

// A cube of one side of the run, as read, and the bands that enter its
// reduction (all of them when the list is empty).
struct BandSide {
  ImportedCube cube;
  std::vector<int32_t> bands;

  int32_t band_count() const { return bands.empty() ? cube.bands() : static_cast<int32_t>(bands.size()); }
};

// The cube of `path` and the bands that `choice` lets enter its reduction,
// checked against it (and the file's band wavelengths) before any reduction.
BandSide read_band_side(const char* path, const BandChoice& choice);

// Reduces one side into `raw_path`, keeping `components` components each
// signed to follow the brightness, and gives back the whole cube for the
// assembly (its dimensions only when the reduction does not keep what it
// reduced). B, H and V are the rewritten file's afterwards.
ImportedCube reduce_band_side(BandSide side, const char* path, const char* raw_path, int32_t components);

// The bands of `cube` at the 0-based `indices` (ascending, within the cube),
// in a new BV cube of the same rows and columns.
ImportedCube cube_of_bands(const ImportedCube& cube, const std::vector<int32_t>& indices);

// The band list `runs` of the `role` ("reference", "target"), given by
// `option`, checked against a cube of `bands` bands, as 0-based indices; a
// list naming a band beyond the cube ends the run with status 1.
std::vector<int32_t> checked_band_indices(const char* role, const char* option, const std::vector<BandRun>& runs,
                                          int32_t bands);

// The sum of the bands at `indices` (every band when empty), pixel by pixel:
// the brightness that fixes the sign of each component.
std::vector<double> band_brightness(const ImportedCube& cube, const std::vector<int32_t>& indices);

// Rewrites the reduced cube of `raw_path` (PV) with its first `components`
// components only, each negated where it falls as `bright` (the pixels'
// brightness) rises: a decomposition fixes a component up to its sign, and
// the verification's correlation of the first components tells a turned
// sign from a match. B, H and V are the rewritten file's afterwards.
void keep_leading_components(const char* raw_path, int32_t components, const std::vector<double>& bright);

// keep_leading_components on a reduced cube in hand: its leading components
// (at most those it holds) signed the same way, the header telling
// `components` components as the rewritten file's does.
ReducedCube keep_leading_components(const ReducedCube& reduced, int32_t components, const std::vector<double>& bright);

// The components each hand-off file keeps: min(8, both band counts) under
// --cross-sensor, else the band count, which the two must share; a pair that
// does not ends the run with status 1.
int32_t components_kept(bool cross_sensor, int32_t reference_bands, int32_t target_bands);

}  // namespace velkaro
