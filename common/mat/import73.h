// MAT 7.3 variables read chunk by chunk on all threads.
//
// matio reads a 7.3 variable through HDF5, which inflates its chunks one
// after the other on one thread and hands over the whole stored array, which
// the import then converts: for a cube of gigabytes, most of a run. Where
// the variable is a chunked dataset of its class's own little-endian type,
// every chunk stored and deflated (or stored as it is), the chunks are read
// from the file, inflated and converted into the cube by the threads, one
// chunk a thread at a time, and the stored array is never held whole. The
// cube and the truncation seen are matio's. Any other variable (another
// filter, a chunk never written, a contiguous or compound dataset, a damaged
// chunk) is left to matio, which gives its own verdict.
#pragma once

#include <matio.h>

#include <cstdint>

#include "sample_type.h"
#include "samples.h"

namespace mat_internal {

// Whether read_mat73_chunks can read that variable: its layout, read
// through HDF5 as that reader reads it, without its samples.
bool mat73_chunks_readable(const char* path, const char* name, matio_classes array_class, int64_t rows,
                           int64_t cols, int64_t bands);

// The BV cube of the rows x cols x bands variable `name` of class
// `array_class` in the 7.3 file `path`, or nullptr where it is left to
// matio (also where the cube's memory is not there). Its samples are 32-bit,
// unless `own_type` is given and the class is an 8- or 16-bit integer one:
// then they stay in the class's type, which *own_type tells (and which
// converts to the 32-bit samples exactly).
void* read_mat73_chunks(const char* path, const char* name, matio_classes array_class, int64_t rows, int64_t cols,
                        int64_t bands, Truncation& truncation, CubeSampleType* own_type = nullptr);

}  // namespace mat_internal
