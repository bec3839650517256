#include "memory_budget.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cctype>
#include <sstream>
#include <fstream>
#include <limits>
#include <string>

#include "failure.h"

namespace {

constexpr int64_t kUnlimited = std::numeric_limits<int64_t>::max();

int64_t address_space_in_use() {
  std::ifstream statm("/proc/self/statm");
  int64_t pages = 0;
  if (!(statm >> pages)) return 0;
  return pages * static_cast<int64_t>(sysconf(_SC_PAGESIZE));
}

// A number from a cgroup file, kUnlimited for "max" or an unreadable file.
int64_t cgroup_value(const std::string& path) {
  std::ifstream file(path);
  std::string word;
  if (!(file >> word) || word == "max") return kUnlimited;
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(word.c_str(), &end, 10);
  if (errno != 0 || end == word.c_str() || value < 0) return kUnlimited;
  return value;
}

// A value of a cgroup's memory.stat, 0 when it is not there.
int64_t stat_value(const std::string& path, const std::string& key) {
  std::ifstream file(path);
  std::string name;
  int64_t value = 0;
  while (file >> name >> value) {
    if (name == key) return value;
  }
  return 0;
}

// The memory controller of one cgroup version: its folder below the mount,
// and the names of its files.
struct MemoryController {
  std::string root;    // where the controller is mounted
  std::string folder;  // this process's cgroup, below root
  const char* limit_file;
  const char* usage_file;
  const char* cache_key;  // page cache, which the kernel reclaims before it fails
};

// This process's memory cgroup, version 2 ("0::/path") or version 1
// ("N:memory:/path"); an empty folder when there is none.
MemoryController memory_controller() {
  std::ifstream file("/proc/self/cgroup");
  std::string line;
  MemoryController unified{"/sys/fs/cgroup", "", "memory.max", "memory.current", "file"};
  while (std::getline(file, line)) {
    const size_t first = line.find(':');
    const size_t second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (controllers == "memory") {
      return {"/sys/fs/cgroup/memory", "/sys/fs/cgroup/memory" + path, "memory.limit_in_bytes",
              "memory.usage_in_bytes", "total_cache"};
    }
    if (controllers.empty()) unified.folder = "/sys/fs/cgroup" + path;
  }
  return unified;
}

// What the cgroup's memory limit leaves: of this cgroup and of every one
// above it, the least. Page cache counts as usage there, but it is given
// back before an allocation fails, so it is not counted.
int64_t cgroup_headroom() {
  const MemoryController controller = memory_controller();
  std::string folder = controller.folder;
  while (folder.size() > controller.root.size() && folder.back() == '/') folder.pop_back();
  int64_t headroom = kUnlimited;
  while (folder.size() > controller.root.size()) {
    const int64_t limit = cgroup_value(folder + "/" + controller.limit_file);
    // Version 1 writes "no limit" as a number near 2^63.
    if (limit < (int64_t{1} << 62)) {
      const int64_t used = cgroup_value(folder + "/" + controller.usage_file);
      const int64_t cache = stat_value(folder + "/memory.stat", controller.cache_key);
      const int64_t left = used == kUnlimited ? limit : limit - (used - cache);
      headroom = std::min(headroom, left);
    }
    folder.erase(folder.rfind('/'));
  }
  return headroom < 0 ? 0 : headroom;
}

}  // namespace

int64_t address_space_limit() {
  rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kUnlimited;
  if (limit.rlim_cur > static_cast<rlim_t>(kUnlimited)) return kUnlimited;
  return static_cast<int64_t>(limit.rlim_cur);
}

namespace {

std::atomic<int64_t> budget_cap{kUnlimited};

// The value of a "Name:   value kB" line of a /proc file, whose name takes
// `name_length` characters with its colon, in bytes; -1 when it is no number.
int64_t kilobytes_of(const std::string& line, size_t name_length) {
  char* end = nullptr;
  errno = 0;
  const long long kilobytes = std::strtoll(line.c_str() + name_length, &end, 10);
  if (errno != 0 || end == line.c_str() + name_length || kilobytes < 0) return -1;
  return static_cast<int64_t>(kilobytes) * 1024;
}

// The line "Name: value kB" of a /proc file, in bytes; -1 when it is not there.
int64_t proc_kilobytes(const char* path, const char* name) {
  std::ifstream file(path);
  std::string line;
  const std::string key = std::string(name) + ":";
  while (std::getline(file, line)) {
    if (line.compare(0, key.size(), key) == 0) return kilobytes_of(line, key.size());
  }
  return -1;
}

// One mapping of /proc/self/smaps, as far as the budget reads it.
struct Mapping {
  bool private_anonymous_writable = false;
  bool no_reserve = false;  // MAP_NORESERVE: the kernel promised nothing for it
  int64_t size = 0;
  int64_t resident = 0;
};

// Granted and not yet resident: private anonymous writable memory that the
// kernel has promised (so not MAP_NORESERVE, as sanitizers map their shadow)
// and not yet backed.
int64_t granted_not_resident(const Mapping& m) {
  if (!m.private_anonymous_writable || m.no_reserve || m.resident < 0 || m.size <= m.resident) return 0;
  return m.size - m.resident;
}

// What the process was granted and has not touched. Linux maps a large
// block at once and backs it only as it is written, so the machine has not
// yet given it: it will be taken from what is available.
int64_t untouched_grants() {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  Mapping mapping;
  int64_t pending = 0;
  while (std::getline(smaps, line)) {
    if (line.empty()) continue;
    if (std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') != std::string::npos &&
        line.find(':') > line.find(' ')) {
      // "start-end perms offset dev inode [path]" opens a mapping.
      pending += granted_not_resident(mapping);
      mapping = Mapping();
      std::istringstream header(line);
      std::string range, perms, offset, device;
      long long inode = -1;
      header >> range >> perms >> offset >> device >> inode;
      mapping.private_anonymous_writable = perms.size() == 4 && perms[1] == 'w' && perms[3] == 'p' && inode == 0;
    } else if (line.compare(0, 5, "Size:") == 0) {
      mapping.size = kilobytes_of(line, 5);
    } else if (line.compare(0, 4, "Rss:") == 0) {
      mapping.resident = kilobytes_of(line, 4);
    } else if (line.compare(0, 8, "VmFlags:") == 0) {
      mapping.no_reserve = (" " + line.substr(8) + " ").find(" nr ") != std::string::npos;
    }
  }
  return pending + granted_not_resident(mapping);
}

}  // namespace

int64_t machine_headroom() {
  const int64_t available = proc_kilobytes("/proc/meminfo", "MemAvailable");
  if (available < 0) return kUnlimited;
  const int64_t pending = untouched_grants();
  return available > pending ? available - pending : 0;
}

void cap_memory_budget(int64_t bytes) { budget_cap.store(bytes < 0 ? 0 : bytes); }

int64_t memory_budget() {
  return std::min({memory_headroom(), machine_headroom(), budget_cap.load()});
}

int64_t memory_headroom() {
  int64_t headroom = cgroup_headroom();
  const int64_t limit = address_space_limit();
  if (limit != kUnlimited) {
    const int64_t left = limit - address_space_in_use();
    if (left < headroom) headroom = left < 0 ? 0 : left;
  }
  return headroom;
}

const char* readable_size(int64_t bytes, char* text) {
  constexpr double kKiB = 1024.0;
  const double value = static_cast<double>(bytes);
  if (bytes >= int64_t{1} << 30) {
    std::snprintf(text, 32, "%.1f GiB", value / (kKiB * kKiB * kKiB));
  } else if (bytes >= int64_t{1} << 20) {
    std::snprintf(text, 32, "%.0f MiB", value / (kKiB * kKiB));
  } else if (bytes >= int64_t{1} << 10) {
    std::snprintf(text, 32, "%.0f KiB", value / kKiB);
  } else {
    std::snprintf(text, 32, "%" PRId64 " bytes", bytes);
  }
  return text;
}

namespace {

// Whether `bytes` fit a lower bound of the budget that needs no reading of
// /proc/self/smaps, which takes a millisecond or more in a process of many
// mappings (a Python interpreter's) at every request: what the process was
// granted and has not touched lies within its private writable mappings,
// VmData and VmStk. Where the need fits the bound, it fits the budget; where
// it does not, the budget is read in full.
bool fits_below_the_budget(int64_t bytes) {
  const int64_t available = proc_kilobytes("/proc/meminfo", "MemAvailable");
  const int64_t data = proc_kilobytes("/proc/self/status", "VmData");
  const int64_t stack = proc_kilobytes("/proc/self/status", "VmStk");
  if (available < 0 || data < 0 || stack < 0) return false;
  return bytes <= std::min({memory_headroom(), available - data - stack, budget_cap.load()});
}

}  // namespace

bool fits_memory_budget(int64_t bytes) { return fits_below_the_budget(bytes) || bytes <= memory_budget(); }

void require_memory(int64_t bytes, const char* what) {
  if (fits_below_the_budget(bytes)) return;
  const int64_t budget = memory_budget();
  if (bytes <= budget) return;
  char needed[32];
  char left[32];
  fail_stderr(kStatusFatal, "%s: %s needs %s of memory, but this process can have %s\n",
              program_invocation_short_name, what, readable_size(bytes, needed), readable_size(budget, left));
}
