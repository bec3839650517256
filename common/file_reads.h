// Reads at a given place in a file, whole.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>

// `bytes` bytes of the open file from `offset` into `out`, however many
// reads they take; false where the file ends first or a read fails.
inline bool read_whole_at(int descriptor, int64_t offset, int64_t bytes, unsigned char* out) {
  for (int64_t done = 0; done < bytes;) {
    const ssize_t got =
        pread(descriptor, out + done, static_cast<size_t>(bytes - done), static_cast<off_t>(offset + done));
    if (got <= 0) return false;
    done += got;
  }
  return true;
}
