// The reference's MAT cube read on a thread of its own while the target is
// read and reduced: from the start of the run, so that the two inflate at
// once, or, for a file that inflates on all threads, while the target's
// reduction is in its serial sums.
#pragma once

#include "imported_cube.h"

namespace velkaro {

// Starts reading the cube of `path` beside the main flow where that cannot
// change what the run shows: the fast build, more than one thread allowed,
// no memory limit in force (with one, the two cubes might not both fit where
// one after the other would), and a regular version-5 MAT file (no helper
// process, nothing consumed from a pipe). Otherwise the cube is read in turn.
// A file whose first element is a compressed stream of pieces (chunked_inflate.h)
// waits for read_beside_serial_sums.
void start_early_read(const char* path);
// Starts the read that waits for the serial sums of the target's reduction,
// on the threads those sums leave idle; nothing when no read waits.
void read_beside_serial_sums();
// Returns once the read started early has ended (or failed, the failure held
// for take_early_read), at once when none was started. The reduction waits
// for it before it allocates its second sample array: a read that inflates
// a whole element holds that element beside the cube it makes, which beside
// both sample arrays would raise the run's peak of memory by the element.
void wait_until_early_read_ends();
// The cube read early, its dimensions not made current; an empty cube when no
// read was started. A failure of the read ends the run here, after the
// hand-off files due before it, with the message and status the read would
// have given in turn; its warning about fractional data is printed here.
ImportedCube take_early_read();

}  // namespace velkaro
