#include "probe.h"

#include <fcntl.h>
#include <matio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "import73.h"
#include "refusal.h"
#include "v5_stream.h"

namespace mat_internal {

bool regular_file_size(const char* path, int64_t& size) {
  struct stat info;
  if (stat(path, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) return false;
  size = static_cast<int64_t>(info.st_size);
  return true;
}

unsigned header_version(const char* path) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return 0;
  unsigned char marks[4];
  const bool read = std::fseek(file, kMat5HeaderBytes - 4, SEEK_SET) == 0 && std::fread(marks, 1, 4, file) == 4;
  std::fclose(file);
  if (!read) return 0;
  const bool little = marks[2] == 'I' && marks[3] == 'M';
  const bool big = marks[2] == 'M' && marks[3] == 'I';
  const unsigned version = little ? (marks[1] << 8 | marks[0]) : (marks[0] << 8 | marks[1]);
  return (little || big) && (version == kVersion5 || version == kVersion73) ? version : 0;
}

// The byte order follows from the type word, which is at most 4052 when read
// in the right one (M = 0 little-endian, 1 big-endian).
bool v4_name_fits(const char* path, int64_t file_size) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  unsigned char header[20];
  const bool read = std::fread(header, 1, sizeof header, file) == sizeof header;
  std::fclose(file);
  if (!read) return true;  // too short to be taken for a variable
  auto word = [&](int index, bool big_endian) {
    return static_cast<int32_t>(read_word(header + 4 * index, big_endian));
  };
  int32_t type = word(0, false);
  if (type < 0 || type > 4052) {
    type = word(0, true);
    if (type < 0 || type > 4052) return true;  // not a variable header: matio refuses the file itself
  }
  if (type / 1000 > 1) return true;
  const bool big_endian = type / 1000 == 1;
  const int64_t name_length = word(4, big_endian);
  return name_length >= 0 && name_length <= file_size - static_cast<int64_t>(sizeof header);
}

bool first_element_end(const char* path, int64_t& end) {
  ElementStream s;
  Mat5Tag tag;
  if (open_at_first_element(s, path, tag) != FirstTag::kRead) return false;
  end = kMat5HeaderBytes + tag.extent();
  return true;
}

bool first_element_fits(const char* path, int64_t file_size) {
  if (file_size == kMat5HeaderBytes) return true;  // a header alone: no variable
  int64_t end = 0;
  return first_element_end(path, end) && end <= file_size;
}

// The child prints nothing and only ends; when it does not end normally the
// file is refused, and otherwise the same read, now known to be survivable,
// is made by the caller. The child leaves by _exit, so that no exit handler
// of this process runs twice; its status tells what it read.
constexpr int kReadWhole = 0;
constexpr int kReadChunkLayout = 3;

int read_in_child(const char* path, int64_t file_size, bool chunks_may_do) {
  int outcome = kReadWhole;
  if (mat_t* mat = Mat_Open(path, MAT_ACC_RDONLY)) {
    if (matvar_t* info = Mat_VarReadNextInfo(mat)) {
      int64_t count = 0;
      if (info->name != nullptr && header_refusal(info, file_size, &count) == nullptr) {
        const int64_t bands = info->rank == 3 ? static_cast<int64_t>(info->dims[2]) : 1;
        if (chunks_may_do && !info->isComplex &&
            mat73_chunks_readable(path, info->name, info->class_type, static_cast<int64_t>(info->dims[0]),
                                  static_cast<int64_t>(info->dims[1]), bands)) {
          outcome = kReadChunkLayout;
        } else {
          Mat_VarFree(Mat_VarRead(mat, info->name));
        }
      }
      Mat_VarFree(info);
    }
    Mat_Close(mat);
  }
  return outcome;
}

Mat73Trial try_mat73_read(const char* path, int64_t file_size, bool chunks_may_do) {
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = fork();
  if (child < 0) return Mat73Trial::kWholeReadSurvives;  // no child to try it in: read it directly
  if (child == 0) {
    // Whatever a crash in the library would print (a sanitizer's report)
    // stays off the user's terminal: the refusal says it.
    const int null_device = open("/dev/null", O_WRONLY);
    if (null_device >= 0) {
      dup2(null_device, STDOUT_FILENO);
      dup2(null_device, STDERR_FILENO);
    }
    _exit(read_in_child(path, file_size, chunks_may_do));
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return Mat73Trial::kWholeReadSurvives;
  }
  if (!WIFEXITED(status)) return Mat73Trial::kCrashes;
  switch (WEXITSTATUS(status)) {
    case kReadWhole: return Mat73Trial::kWholeReadSurvives;
    case kReadChunkLayout: return Mat73Trial::kChunksReadable;
    default: return Mat73Trial::kCrashes;
  }
}

}  // namespace mat_internal
