// A run under an address-space limit (ulimit -v, as schedulers impose).
//
// Threads and the linear-algebra library reserve address space of their own:
// a stack per thread, a malloc arena per thread, and the library's 128 MiB
// work area at its first call. Under a tight limit those reservations used to
// fail deep inside a library, which then ended the process with a status of
// its own or waited forever. Without a limit nothing here does anything.
#pragma once

namespace velkaro {

// Under an address-space limit: one malloc arena for all threads, the
// linear-algebra work area reserved now (or a clear stop with status 255 when
// it cannot be), and no more threads than a quarter of what is left can give
// stacks to, all started now. Results do not depend on the thread count.
void adapt_to_process_limits();

}  // namespace velkaro
