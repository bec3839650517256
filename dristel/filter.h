// The k x k box smoothing of every band of a PV cube of the current size.
#pragma once

#include <cstdint>

namespace dristel {

void filtrado_medio(int32_t* cube, int k);

}  // namespace dristel
