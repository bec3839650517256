// dristel's PGM previews of one band of a PV cube of the current size, scaled
// by the band's own range (double form), to "/tmp/banda%03d.pgm".
#pragma once

#include <cstdint>

#include "cube.h"

namespace dristel {

void save_banda_pgm(const int32_t* cube, int band);
// Only the window is written (it must lie inside the cube), scaled by the
// range of the whole band.
void save_banda_pgm_limit(const int32_t* cube, int band, const Window& window);

}  // namespace dristel
