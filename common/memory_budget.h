// How much more memory the process may take, and an early, clear stop when a
// large allocation cannot fit.
//
// Schedulers bound a job by its address space (ulimit -v) or by the memory
// of its cgroup. Past the first, an allocation fails; past the second, the
// kernel kills the process without a word. So before each large allocation
// the need is compared with what both limits leave.
#pragma once

#include <cstdint>

// Bytes the process may still take: the address-space limit less the address
// space in use, and the cgroup's memory limit less its usage, whichever is
// smaller; INT64_MAX when neither limit is set.
int64_t memory_headroom();

// The address-space limit (RLIMIT_AS) in bytes, INT64_MAX when unlimited.
int64_t address_space_limit();

// Stops with status 255 and one line on standard error that names `what`,
// the bytes it needs and the bytes left, when `bytes` exceed the headroom.
// Without limits it never stops.
void require_memory(int64_t bytes, const char* what);

// "1.5 GiB", "300 MiB", "12 KiB", "17 bytes": sizes as a user reads them.
// Writes into `text` (at least 32 bytes) and returns it.
const char* readable_size(int64_t bytes, char* text);
