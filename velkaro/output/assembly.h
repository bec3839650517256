// The registered cube: the target laid into the reference frame, every band
// turned, scaled and shifted by the search's result, with previews of band 0.
#pragma once

#include <cstdint>

#include "imported_cube.h"
#include "similarity_warp.h"

namespace velkaro {

// The reference's frame, into which the target is laid.
struct Frame {
  int32_t rows;
  int32_t cols;
};

// Writes the preview of the reference's band 0 ("./reference-band0.pgm",
// scaled by that band's own range) and gives its frame. Band 0 is all that
// is read of the cube, which is freed on return; it must be kept.
Frame save_reference_preview(ImportedCube reference_band0);
// `target` is the whole target cube (kept), freed once it is laid into the
// frame; the frame grows to the target's size where that is larger.
void assemble_registered_cube(Frame reference_frame, ImportedCube target, double scale, double angle, int DY, int DX);
// The same cube, each band of the target resampled in one step by the
// continuous `similarity` (warp_band: bicubica, zero outside the target), in
// place of the whole-pixel warp and shift. The target is freed on return.
void assemble_resampled_cube(Frame reference_frame, ImportedCube target, const Similarity& similarity);

// How the two assemblies fill the registered cube `registered` (rows x cols
// x bands of zeros, the frame of warp_frame), nothing written or shown but
// progress: the target laid centred into the frame, then every band turned,
// scaled and shifted by the grid answer, `scratch` one band (the target is
// freed once laid); or each band of the target resampled by `similarity`.
void lay_and_warp_bands(ImportedCube& target, int32_t* registered, int32_t* scratch, int32_t rows, int32_t cols,
                        double scale, double angle, int DY, int DX);
void resample_bands(const ImportedCube& target, int32_t* registered, const WarpFrame& frame,
                    const Similarity& similarity);
// Bands [first_band, first_band + band_count) of the target resampled into
// `registered`, which holds those bands alone.
void resample_bands(const ImportedCube& target, int32_t* registered, const WarpFrame& frame,
                    const Similarity& similarity, int64_t first_band, int64_t band_count);

// The two forms of the band warps, both in every build: each band of the
// rows x cols x bands cube `registered` turned, scaled and shifted in place,
// `scratch` (one band) holding the warped band meanwhile. The straightforward
// form goes band after band with the straightforward warp; the fast one
// spreads the bands over the threads. The assembly runs the build's form.
namespace reference {
void warp_and_shift_bands(int32_t* registered, int32_t* scratch, int32_t rows, int32_t cols, int32_t bands,
                          double scale, double angle, int DY, int DX);
}  // namespace reference
namespace fast {
void warp_and_shift_bands(int32_t* registered, int32_t* scratch, int32_t rows, int32_t cols, int32_t bands,
                          double scale, double angle, int DY, int DX);
}  // namespace fast

}  // namespace velkaro
