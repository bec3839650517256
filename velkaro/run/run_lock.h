// One velkaro run at a time on a machine.
//
// The stages hand their data to each other through fixed names under /tmp
// ("/tmp/pca-1.raw", "/tmp/pca-2.raw" and the component previews), so two
// runs at once would read each other's reduced cubes. Every run holds an
// exclusive advisory lock on "/tmp/velkaro.lock" from start to end; a second
// run waits for the first to finish.
#pragma once

namespace velkaro {

// Blocks until the lock is held; it is released when the process ends.
// Fails with a clear message, status 1, when the lock file cannot be used.
void hold_run_lock();

}  // namespace velkaro
