#include "early_read.h"

#include <sys/stat.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "background_writes.h"
#include "compress/chunked_inflate.h"
#include "failure.h"
#include "memory_budget.h"
#include "parallel.h"
#include "readmat_libmatio.h"
#include "thread_share.h"

namespace velkaro {

namespace {

struct EarlyRead {
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false;
  bool done = false;
  // A read waiting for the serial stage of the target's reduction.
  bool deferred = false;
  // The threads the read may take.
  int threads = 1;
  std::string path;
  CubeDimensions size;
  int32_t* samples = nullptr;
  std::string warning;
  std::string class_name;
  HeldFailure failure;
};

// Never destroyed: the reading thread may still use it while the process exits.
EarlyRead& early() {
  static EarlyRead* const instance = new EarlyRead;
  return *instance;
}

#if !defined(VELKARO_STRAIGHTFORWARD)

void wake_the_waiter() {
  EarlyRead& e = early();
  { std::lock_guard<std::mutex> lock(e.mutex); }
  e.changed.notify_all();
}

void* read_early(void*) {
  EarlyRead& e = early();
  hold_failures_on_this_thread(&e.failure, wake_the_waiter);
  grant_threads_to_this_thread(e.threads);
  int32_t* samples = importMATFile_detached(e.path.c_str(), e.size, e.warning, e.class_name);
  {
    std::lock_guard<std::mutex> lock(e.mutex);
    e.samples = samples;
    e.done = true;
  }
  e.changed.notify_all();
  return nullptr;
}

#endif

// Also run before any failure of the main flow, so that the process never
// ends while the read is under way.
void wait_for_early_read() {
  EarlyRead& e = early();
  std::unique_lock<std::mutex> lock(e.mutex);
  e.changed.wait(lock, [&] { return !e.started || e.done || e.failure.held.load(); });
}

#if !defined(VELKARO_STRAIGHTFORWARD)

bool version5_header(const unsigned char* header) {
  if (header[126] == 'I' && header[127] == 'M') return header[124] == 0x00 && header[125] == 0x01;
  if (header[126] == 'M' && header[127] == 'I') return header[124] == 0x01 && header[125] == 0x00;
  return false;
}

enum class EarlyReading {
  kInTurn,
  // On one thread, from the start of the run: a stream that inflates only as
  // one overlaps the whole reduction of the target.
  kFromTheStart,
  // On the cores that the target's serial sums leave idle: a stream of
  // pieces inflates a piece a thread, and read from the start it would
  // compete for the cores with the target's own read.
  kBesideSerialSums,
};

// A regular file whose 128-byte header is that of a version-5 MAT file is
// read early; when its first element is a compressed stream of pieces, only
// once the target's reduction is in its serial sums.
EarlyReading early_reading_of(const char* path) {
  struct stat status;
  if (stat(path, &status) != 0 || !S_ISREG(status.st_mode)) return EarlyReading::kInTurn;
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return EarlyReading::kInTurn;
  constexpr size_t kHeaderBytes = 128;
  constexpr size_t kTagBytes = 8;
  std::vector<unsigned char> start(kHeaderBytes + kTagBytes + chunked_zlib::kPiecesProbeBytes);
  const size_t got = std::fread(start.data(), 1, start.size(), file);
  std::fclose(file);
  if (got < kHeaderBytes || !version5_header(start.data())) return EarlyReading::kInTurn;
  if (got <= kHeaderBytes + kTagBytes) return EarlyReading::kFromTheStart;
  const bool pieces = chunked_zlib::begins_like_pieces(start.data() + kHeaderBytes + kTagBytes,
                                                       static_cast<int64_t>(got - kHeaderBytes - kTagBytes));
  return pieces ? EarlyReading::kBesideSerialSums : EarlyReading::kFromTheStart;
}

// The reader's stack holds the walk of the file and zlib's state.
constexpr size_t kReaderStack = size_t{8} << 20;


#endif

}  // namespace

void start_early_read(const char* path) {
#if defined(VELKARO_STRAIGHTFORWARD)
  (void)path;
#else
  if (fast::thread_count() < 2 || memory_headroom() != INT64_MAX) return;
  const EarlyReading reading = early_reading_of(path);
  if (reading == EarlyReading::kInTurn) return;
  EarlyRead& e = early();
  e.path = path;
  add_failure_prelude(wait_for_early_read);
  std::lock_guard<std::mutex> lock(e.mutex);
  if (reading == EarlyReading::kBesideSerialSums) {
    e.deferred = true;
    return;
  }
  e.threads = 1;
  e.started = fast::start_detached_thread(read_early, kReaderStack);
#endif
}

void read_beside_serial_sums() {
#if !defined(VELKARO_STRAIGHTFORWARD)
  EarlyRead& e = early();
  std::lock_guard<std::mutex> lock(e.mutex);
  if (!e.deferred) return;
  e.deferred = false;
  // The main thread keeps one core for the sums.
  e.threads = fast::thread_count() - 1;
  e.started = fast::start_detached_thread(read_early, kReaderStack);
#endif
}

void wait_until_early_read_ends() { wait_for_early_read(); }

ImportedCube take_early_read() {
  EarlyRead& e = early();
  wait_for_early_read();
  // A read left waiting (a reduction without serial sums) is made in turn.
  e.deferred = false;
  if (!e.started) return ImportedCube();
  e.started = false;
  if (e.failure.held.load()) {
    finish_background_writes();
    report_held_failure(e.failure);
  }
  // A variable scaled by the floating-point rule is left to the read in turn,
  // which keeps its mask and factor.
  if (e.samples == nullptr) return ImportedCube();
  if (!e.warning.empty()) {
    // In turn, the warning would have followed the target's hand-off files.
    finish_background_writes();
    std::fflush(stdout);
    std::fputs(e.warning.c_str(), stderr);
    std::fflush(stderr);
  }
  note_imported_class_name(e.class_name.c_str());
  return ImportedCube(std::exchange(e.samples, nullptr), e.size.rows, e.size.cols, e.size.bands);
}

}  // namespace velkaro
