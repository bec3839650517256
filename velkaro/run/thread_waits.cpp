// How long an idle OpenMP thread spins before it sleeps.
//
// libgomp lets a thread that waits at the end of a parallel loop spin for
// 300,000 rounds before it sleeps. The search runs hundreds of short loops;
// beside one other busy process, a team of as many threads as cores has one
// thread descheduled at almost every loop's end, and the others spin through
// its time slice instead of leaving it their cores: a 512 x 512 run took two
// to five times as long beside a single busy process. A few thousand rounds
// keep a quiet machine's speed and lose almost nothing under load.
//
// The runtime reads GOMP_SPINCOUNT once, with getenv, as it starts before
// main; a setenv made before then is undone when the C library starts. So the
// program's own getenv, which the runtime's call binds to, answers that one
// name with the program's default while neither it nor OMP_WAIT_POLICY is
// set; a user's own setting stands, and every other name reads the
// environment as the C library's getenv does. Results do not depend on how
// threads wait.
#include <unistd.h>

#include <cstring>

namespace {

char kSpinRounds[] = "3000";

char* environment_value(const char* name) {
  const size_t length = std::strlen(name);
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, name, length) == 0 && (*entry)[length] == '=') return *entry + length + 1;
  }
  return nullptr;
}

}  // namespace

extern "C" char* getenv(const char* name) noexcept {
  if (name == nullptr || *name == '\0') return nullptr;
  char* value = environment_value(name);
  if (value == nullptr && std::strcmp(name, "GOMP_SPINCOUNT") == 0 && environment_value("OMP_WAIT_POLICY") == nullptr) {
    return kSpinRounds;
  }
  return value;
}
