// Output files that appear under their name only when complete.
//
// Every file the programs write is first created fresh beside its final name
// (a new name, created exclusively, so a link planted there is never
// followed), written, and then renamed onto the name. The rename replaces
// whatever stood at the name, a symbolic link included, without touching what
// the link pointed to; a reader never sees a half-written file. A temporary
// file that was never published is removed when the process exits, and when
// SIGINT, SIGTERM or SIGHUP ends it. Once the first file is created, SIGXFSZ
// is ignored, so that a file-size limit fails the write like a full disk.
#pragma once

#include <cstdio>
#include <string>

struct OutputFile {
  FILE* stream = nullptr;
  std::string path;       // the final name
  std::string temp_path;  // where the data goes until close_output
};

// Creates the temporary file and opens it as a binary stream. On failure
// returns false with errno set and leaves nothing behind.
bool open_output(OutputFile& out, const char* path);

// Whether a file must reach the disk before it takes its name: a result that
// must survive whole does; previews and hand-off files that the same run
// reads back at once need not pay for it.
enum class Durability { kSynced, kUnsynced };

// Flushes the stream, checks that the file holds every byte written to it,
// syncs it to the disk when asked, closes it and renames it onto its final
// name. On any failure removes the temporary file and returns false with
// errno set.
bool close_output(OutputFile& out, Durability durability = Durability::kUnsynced);

// close_output without the rename: on success the complete file waits under
// its temporary name for publish_output.
bool finish_output(OutputFile& out, Durability durability = Durability::kUnsynced);

// fsync of a file that a library wrote by name; false with errno set.
bool sync_file(const std::string& path);

// For libraries that open files by name themselves: creates an empty
// temporary file beside `path` and stores its name. False with errno set on
// failure.
bool reserve_output(const char* path, std::string& temp_path);

// Renames a reserved temporary file onto `path`; on failure removes it and
// returns false with errno set.
bool publish_output(const std::string& temp_path, const char* path);

// Removes a reserved temporary file that will not be published.
void discard_output(const std::string& temp_path);
