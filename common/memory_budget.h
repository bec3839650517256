// How much more memory the process may take, and an early, clear stop when a
// large allocation cannot fit.
//
// Schedulers bound a job by its address space (ulimit -v) or by the memory
// of its cgroup. Past the first, an allocation fails; past the second, the
// kernel kills the process without a word. Without either, the kernel also
// kills once the machine's memory runs out, since Linux grants allocations
// it cannot back. So before each large allocation the need is compared with
// the budget: what both limits leave, and what the machine can still give.
#pragma once

#include <cstdint>

// Bytes the process may still take: the address-space limit less the address
// space in use, and the cgroup's memory limit less its usage, whichever is
// smaller; INT64_MAX when neither limit is set.
int64_t memory_headroom();

// The address-space limit (RLIMIT_AS) in bytes, INT64_MAX when unlimited.
int64_t address_space_limit();

// What the machine can still give this process: the kernel's estimate of
// the memory available without swapping (MemAvailable), less what the
// process has been granted and not yet touched (private writable pages not
// yet resident), which will be taken from it. INT64_MAX when unreadable.
int64_t machine_headroom();

// What a large allocation is checked against: the least of the limits'
// headroom, the machine's and a cap set by `cap_memory_budget`.
int64_t memory_budget();

// Whether `bytes` fit the budget, as `bytes <= memory_budget()`: told first
// from a lower bound of it that needs no reading of /proc/self/smaps.
bool fits_memory_budget(int64_t bytes);

// Caps the budget at `bytes` for the rest of the process (a test harness
// whose own limits are tighter than the machine's); INT64_MAX removes it.
void cap_memory_budget(int64_t bytes);

// Stops with status 255 and one line on standard error that names `what`,
// the bytes it needs and the budget, when `bytes` exceed the budget:
// "velkaro: the reduction needs 26.8 GiB of memory, but this process can have 20.1 GiB".
void require_memory(int64_t bytes, const char* what);

// "1.5 GiB", "300 MiB", "12 KiB", "17 bytes": sizes as a user reads them.
// Writes into `text` (at least 32 bytes) and returns it.
const char* readable_size(int64_t bytes, char* text);
