#include "output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Temporary files not yet published. They are removed at exit, and on
// SIGINT, SIGTERM and SIGHUP (an interrupted run, a scheduler's time limit, a
// closed terminal), so that a failure or a stop between creation and rename
// leaves no stray file. The table is fixed and its names are plain arrays so
// that the signal handler can read it without allocating; a slot is marked
// in use before its name is created, so a signal at any moment finds every
// file that exists. Files are created on more than one thread (the hand-off
// files are written beside the search): a slot is marked while its file is
// being created, and the handler waits for other threads' creations to end
// before it removes the files, while a creation that begins once a signal has
// come gives up.
constexpr int kPendingSlots = 32;
struct PendingSlot {
  volatile sig_atomic_t in_use;
  std::atomic<int> creating;
  std::atomic<long> creator;  // the creating thread's id
  char name[PATH_MAX];
};
PendingSlot pending_slots[kPendingSlots];
std::mutex pending_mutex;
std::atomic<int> stopping{0};

long thread_id() { return static_cast<long>(syscall(SYS_gettid)); }

// The slot for a new temporary name built from `path`, filled with the
// mkstemp template; nullptr when the name is too long or the table is full.
PendingSlot* claim_slot(const char* path) {
  const size_t length = std::strlen(path);
  if (length + sizeof ".XXXXXX" > sizeof pending_slots[0].name) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(pending_mutex);
  for (PendingSlot& slot : pending_slots) {
    if (slot.in_use) continue;
    std::memcpy(slot.name, path, length);
    std::memcpy(slot.name + length, ".XXXXXX", sizeof ".XXXXXX");
    slot.in_use = 1;
    return &slot;
  }
  errno = EMFILE;
  return nullptr;
}

void forget(const std::string& name) {
  std::lock_guard<std::mutex> lock(pending_mutex);
  for (PendingSlot& slot : pending_slots) {
    if (slot.in_use && name == slot.name) {
      slot.in_use = 0;
      return;
    }
  }
}

// Async-signal-safe: lock-free atomics and nanosleep. Another thread that
// is creating a file finishes within microseconds; the wait is bounded all
// the same (two seconds), so that a stalled thread cannot hold the stop.
void wait_for_other_creations() {
  const long self = thread_id();
  const struct timespec pause = {0, 1000000};
  for (PendingSlot& slot : pending_slots) {
    for (int waited = 0; waited < 2000 && slot.creating.load() != 0 && slot.creator.load() != self; ++waited) {
      nanosleep(&pause, nullptr);
    }
  }
}

// Async-signal-safe: unlink only.
void remove_pending_files_now() {
  for (PendingSlot& slot : pending_slots) {
    if (slot.in_use) unlink(slot.name);
  }
}

void remove_pending_files() {
  std::lock_guard<std::mutex> lock(pending_mutex);
  remove_pending_files_now();
  for (PendingSlot& slot : pending_slots) slot.in_use = 0;
}

// Removes the files in progress, then lets the signal end the process as it
// would have: the status a shell or scheduler sees stays the signal's.
void remove_pending_and_die(int signal_number) {
  stopping.store(1);
  wait_for_other_creations();
  remove_pending_files_now();
  struct sigaction default_action;
  std::memset(&default_action, 0, sizeof default_action);
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal_number, &default_action, nullptr);
  raise(signal_number);
}

void install_cleanup_handlers() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = remove_pending_and_die;
  sigfillset(&action.sa_mask);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction previous;
    // A signal that the caller's parent set to be ignored stays ignored.
    if (sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(signal_number, &action, nullptr);
  }
  // A file-size limit then fails the write (EFBIG), which is reported and
  // cleaned up like a full disk, instead of killing the process mid-file.
  signal(SIGXFSZ, SIG_IGN);
}

// mkstemp creates mode 0600; give the file the mode a plain fopen would.
void apply_default_mode(int fd) {
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, static_cast<mode_t>(0666) & ~mask);
}

// An existing regular file that the user may not write keeps its protection:
// replacing it by rename would otherwise ignore its permissions.
bool existing_file_is_protected(const char* path) {
  struct stat info;
  if (lstat(path, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return access(path, W_OK) != 0;
}

int create_temporary(const char* path, std::string& temp_path) {
  if (existing_file_is_protected(path)) {
    errno = EACCES;
    return -1;
  }
  static std::once_flag cleanup_registered;
  std::call_once(cleanup_registered, [] {
    std::atexit(remove_pending_files);
    install_cleanup_handlers();
  });
  PendingSlot* slot = claim_slot(path);
  if (slot == nullptr) return -1;
  slot->creator.store(thread_id());
  slot->creating.store(1);
  // A signal has come: the process is ending, and its handler may already
  // have removed the files it found.
  if (stopping.load() != 0) {
    slot->creating.store(0);
    slot->in_use = 0;
    errno = EINTR;
    return -1;
  }
  // mkstemp writes the name it creates into the slot itself.
  const int fd = mkstemp(slot->name);
  slot->creating.store(0);
  if (fd < 0) {
    const int saved = errno;
    slot->in_use = 0;
    errno = saved;
    return -1;
  }
  apply_default_mode(fd);
  temp_path.assign(slot->name);
  return fd;
}

// Whether everything written reached the file: the stream's position after
// the flush is the number of bytes meant, and the file must hold them all.
bool file_holds_what_was_written(FILE* stream) {
  const off_t meant = ftello(stream);
  struct stat info;
  if (meant < 0 || fstat(fileno(stream), &info) != 0) return false;
  if (info.st_size != meant) {
    errno = EIO;
    return false;
  }
  return true;
}

}  // namespace

bool open_output(OutputFile& out, const char* path) {
  out.path = path;
  const int fd = create_temporary(path, out.temp_path);
  if (fd < 0) return false;
  out.stream = fdopen(fd, "wb+");
  if (out.stream == nullptr) {
    const int saved = errno;
    close(fd);
    discard_output(out.temp_path);
    errno = saved;
    return false;
  }
  return true;
}

bool close_output(OutputFile& out, Durability durability) {
  return finish_output(out, durability) && publish_output(out.temp_path, out.path.c_str());
}

bool finish_output(OutputFile& out, Durability durability) {
  FILE* stream = out.stream;
  out.stream = nullptr;
  // errno still holds the reason of a failed fwrite, which set the error flag.
  bool written = std::fflush(stream) == 0 && !std::ferror(stream) && file_holds_what_was_written(stream);
  if (written && durability == Durability::kSynced) written = fsync(fileno(stream)) == 0;
  const int saved = errno;
  const bool closed = std::fclose(stream) == 0;
  if (!written || !closed) {
    const int failure = written ? errno : saved;
    discard_output(out.temp_path);
    errno = failure != 0 ? failure : EIO;
    return false;
  }
  return true;
}

bool sync_file(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  const int saved = errno;
  close(fd);
  errno = saved;
  return synced;
}

bool reserve_output(const char* path, std::string& temp_path) {
  const int fd = create_temporary(path, temp_path);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool publish_output(const std::string& temp_path, const char* path) {
  if (std::rename(temp_path.c_str(), path) != 0) {
    const int saved = errno;
    discard_output(temp_path);
    errno = saved;
    return false;
  }
  forget(temp_path);
  return true;
}

void discard_output(const std::string& temp_path) {
  unlink(temp_path.c_str());
  forget(temp_path);
}
