// The first variable's element of a version-5 file, walked before matio
// reads it.
//
// matio trusts the sub-elements of a version-5 variable. It allocates what
// a dimensions element announces (gigabytes for a tag of a few bytes),
// follows the nested elements of cells and structures, leaves samples of a
// type it does not know as whatever the allocator returned, and reads a
// compressed stream that ends before the samples do (a complete zlib stream
// of a matrix cut short) as zeros. The element is therefore walked here
// first, twice: before matio reads the header (array flags, dimensions and
// name must lie inside the matrix, and the class must be numeric), and
// before it reads the data (the real part must be of a numeric type and hold
// every sample inside the matrix). The second walk of a compressed element
// can read the samples into the cube on its way (see DirectRead); where it
// does not, it says so, and matio reads them.
#pragma once

#include <cstdint>

#include "v5_stream.h"

namespace mat_internal {

struct DirectRead;

// The element at the start of the data of a version-5 file: a matrix, or a
// compressed element holding one. Walks the array flags, dimensions and
// name; then, unless `count` is negative, the real part, which must hold
// `count` samples. With `direct`, an inflated real part is read into a new
// cube rather than passed over, where that gives matio's cube; otherwise the
// walk ends, once the real part's tag is checked, with kLeftToMatio.
ElementCheck check_first_element(const char* path, int64_t count, DirectRead* direct = nullptr);

}  // namespace mat_internal
