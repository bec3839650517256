// A picture to judge a registration at a glance: a checkerboard of the
// reference's band 0 and the registered band 0, each scaled to its own 2-98 %
// range, as an 8-bit grey PNG of the reference's size.
#pragma once

#include <cstdint>
#include <vector>

namespace velkaro {

// The side of the checkerboard's tiles: about eight tiles along the longer side.
int32_t quicklook_tile_side(int32_t rows, int32_t cols);

// reference: rows_r x cols_r; registered: band 0 of a rows x cols cube whose
// pixels marked in `outside` (rows x cols, or nullptr) carry no target data
// and take no part in its range. Written through GDAL's PNG driver, under its
// name only when complete; a failure prints one line on standard output and
// ends the process with status 1.
void write_quicklook(const char* path, const int32_t* reference, int32_t rows_r, int32_t cols_r,
                     const int32_t* registered, const uint8_t* outside, int32_t rows, int32_t cols);

namespace quicklook_detail {
// The 2nd and 98th percentiles of the samples, by rank in the sorted list.
void percentile_range(std::vector<int32_t> samples, double& low, double& high);
}  // namespace quicklook_detail

}  // namespace velkaro
