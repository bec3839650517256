// The raw cube files of both programs: a 12-byte header (bands, width,
// height as host 32-bit words) followed by 32-bit samples.
//
// Every check made on reading is here once, with its message: a file that
// cannot be opened (standard output), a header or samples cut short, a
// negative word, a size beyond 64 bits or memory (standard error), each with
// status 255. Failing to create or complete a file ends the process with
// status 1.
#pragma once

#include <cstdint>
#include <cstdio>

#include "output_file.h"

struct RawHeader {
  int32_t bands;
  int32_t width;
  int32_t height;
};

FILE* open_raw_for_reading(const char* path);

// The three words in one read: a file too short to hold them has no
// dimensions to compare, so it is reported as missing data.
RawHeader read_raw_header(FILE* file);

void refuse_negative_words(const RawHeader& header);

// bands x width x height, refusing negative words and products beyond 64 bits
// before anything is allocated.
int64_t raw_header_samples(const RawHeader& header);

int32_t* allocate_raw_samples(int64_t count);

// One block read of `count` samples; bytes beyond them stay unread. A header
// can announce billions of samples in a file of a few bytes: a regular file
// too short for them is reported before anything is allocated.
int32_t* read_raw_samples(FILE* file, int64_t count);

// Adopts the file's header as B, H, V and returns its cube.
int32_t* read_raw_adopting_header(const char* path);

OutputFile open_raw_output(const char* path);
void write_raw_header(FILE* stream, const RawHeader& header);
// A file that could not be completed (disk full, write error) is not left
// under its name and is reported as a failure to write it.
void close_raw_output(OutputFile& out, const char* path);
