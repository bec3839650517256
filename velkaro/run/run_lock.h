// One velkaro run at a time in a work directory.
//
// The stages hand their data to each other through fixed names in the work
// directory (/tmp by default: "/tmp/pca-1.raw", "/tmp/pca-2.raw" and the
// component previews), so two runs at once in one directory would read each
// other's reduced cubes. Every run holds an exclusive advisory lock on
// "velkaro.lock" there ("/tmp/velkaro.lock") from start to end; a second run
// in the same directory waits for the first to finish.
#pragma once

namespace velkaro {

// Blocks until the lock is held; it is released when the process ends.
// Fails with a clear message, status 1, when the lock file cannot be used.
void hold_run_lock();

}  // namespace velkaro
