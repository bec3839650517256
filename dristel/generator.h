// dristel's run: reads a cube, smooths it when the scale shrinks it, turns and
// scales every band about the centre and writes the covered window to
// "./dristel_out.mat".
#pragma once

#include <cstdint>

namespace dristel {

// The whole run once the three arguments are there. The scale is read with
// strtod and the angle with strtol (base 10): only the leading number counts,
// and text that is not a number reads as 0. A scale of 0 or one that is not
// finite is refused (status 1) before the input is read.
// `output_path` picks the format by its extension (formats/output_format.h);
// GeoTIFF and ENVI outputs carry no georeferencing, since the generator
// moves the grid.
void run_generator(const char* mat_path, const char* scale_text, const char* angle_text,
                   const char* output_path = "./dristel_out.mat");

// The box width that keeps a shrink by `scale` from aliasing (9, 7, 5 or 3),
// or 0 for no smoothing (scale >= 1 or not a number).
int smoothing_width(double scale);

// A zero-filled cube of the current size; "no memoria" and status 255 when
// the allocation is refused.
int32_t* new_output_cube();

}  // namespace dristel
