// Support for the fuzz targets: the programs end the process on every
// failure, which would end a fuzzing run at its first rejected input.
//
// A call runs with the failure helpers throwing (failure.h): the harness
// catches the velkaro::Error, tells it as the program would and returns its
// status. The targets are also linked with
//   -Wl,--wrap=exit,--wrap=fopen,--wrap=fclose,--wrap=calloc,--wrap=malloc,--wrap=free
// so that, while a call runs under `call_until_exit`, exit() jumps back to
// the harness instead of ending the process, and the streams and heap blocks
// that the failed call still held are released. LeakSanitizer therefore
// still checks every path: a block lost on a path that returns normally is
// reported, one held when the process would have ended is not.
//
// The memory budget of the readers (memory_budget.h) is capped at 1 GiB, below
// libFuzzer's limit on one allocation, so that a refusal, not the allocation
// of an announced cube, is what the fuzzer sees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// Runs `call`; returns -1 when it returned normally, else the status of its
// failure (thrown, or passed to exit()).
int call_until_exit(void (*call)(void*), void* context);

// Writes `size` bytes to a fresh file (the same name on every call of the
// process) and returns its path.
const std::string& write_input_file(const uint8_t* data, size_t size);

}  // namespace fuzz
