// An HDF5 file driver that keeps write failures from HDF5 itself.
//
// A write that fails under HDF5's own drivers (a full disk, a file size
// limit) leaves the file open with its state half torn down: its close fails,
// and HDF5's cleanup at exit then crashes on it. Under this driver every
// write of HDF5's reports success; the first one that fails is remembered and
// the later ones are dropped, so HDF5 closes the file cleanly and the writer
// abandons it afterwards. Reads, positions and sizes are those of the POSIX
// calls, as in HDF5's default driver.
#pragma once

#include <hdf5.h>

namespace mat_internal {

// A file access property list that opens files with this driver, to be
// closed with H5Pclose; negative when HDF5 refuses it.
hid_t checked_file_access();

// Forgets the failures seen so far.
void forget_write_failures();
// Whether a write or a resize of a file opened with this driver failed
// since the failures were last forgotten.
bool write_failed();

}  // namespace mat_internal
