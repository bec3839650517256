// Faults of the machine, met as a user meets them: a full filesystem, a
// memory limit, a signal from a scheduler. Every case checks the status, the
// message and its stream, that nothing stands under a name whose file failed,
// and that no temporary file is left.
//
// velkaro runs in a sandbox: a mount namespace of its own with a private
// /tmp (so that its fixed names there are its own) and, where a case asks, a
// working directory on a filesystem of a given size. That takes root, as CI
// has; elsewhere those cases are skipped, and a file-size limit stands in
// for the full disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "death_support.h"
#include "failure.h"
#include "mat_cube.h"
#include "memory_budget.h"
#include "test_support.h"

namespace {

using test_support::Cube;
using test_support::run_program;
using test_support::TempDir;

constexpr int64_t kPage = 4096;
constexpr int64_t kRoomyTmp = int64_t{256} << 20;
constexpr auto kRunTimeout = std::chrono::seconds(120);

struct Sandbox {
  int64_t tmp_bytes = kRoomyTmp;  // size of the private /tmp
  int64_t work_bytes = 0;         // size of the working directory's filesystem; 0: the directory as it is
  int64_t address_space = 0;      // RLIMIT_AS in bytes; 0: none
  int threads = 0;                // OMP_NUM_THREADS; 0: unset
};

// What a sandboxed run left: status (128 + signal number for a signal), both
// streams, and the names and sizes in /tmp and in the working directory.
struct SandboxRun {
  int status = -1;
  std::string out;
  std::string err;
  std::map<std::string, int64_t> tmp;
  std::map<std::string, int64_t> work;
};

// Called every millisecond while velkaro runs, with its process id; returns
// the signal to send it now, or 0.
using Moment = std::function<int(pid_t)>;

// A folder outside /tmp, which the sandbox replaces: beside the test binary.
class LocalDir : public TempDir {
 public:
  LocalDir() : TempDir(".") {}
};

bool sandbox_available() {
  if (geteuid() != 0) return false;
  const pid_t child = fork();
  if (child == 0) _exit(unshare(CLONE_NEWNS) == 0 ? 0 : 1);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

std::string listing(const std::string& dir, char tag) {
  std::string text;
  for (const std::string& name : test_support::directory_entries(dir)) {
    struct stat info;
    const int64_t size = lstat((dir + "/" + name).c_str(), &info) == 0 ? info.st_size : -1;
    text += std::string(1, tag) + " " + std::to_string(size) + " " + name + "\n";
  }
  return text;
}

void mount_tmpfs(const std::string& where, int64_t bytes) {
  const std::string options = "size=" + std::to_string((bytes + kPage - 1) / kPage * kPage);
  if (mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) != 0) _exit(90);
}

[[noreturn]] void exec_velkaro(const Sandbox& box, const std::string& work, const std::vector<std::string>& args,
                               int out_fd, int err_fd) {
  dup2(out_fd, STDOUT_FILENO);
  dup2(err_fd, STDERR_FILENO);
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  if (chdir(work.c_str()) != 0) _exit(92);
  if (box.address_space > 0) {
    const rlimit limit{static_cast<rlim_t>(box.address_space), static_cast<rlim_t>(box.address_space)};
    setrlimit(RLIMIT_AS, &limit);
  }
  if (box.threads > 0) setenv("OMP_NUM_THREADS", std::to_string(box.threads).c_str(), 1);
  std::vector<char*> argv;
  const std::string binary = test_support::velkaro_binary();
  argv.push_back(const_cast<char*>(binary.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  execv(binary.c_str(), argv.data());
  _exit(93);
}

// The namespace's first process: mounts, starts velkaro, tells its pid,
// waits for it and reports its status and what the two folders hold, before
// the namespace and its filesystems go.
[[noreturn]] void sandbox_leader(const Sandbox& box, const std::string& work, const std::vector<std::string>& args,
                                 int out_fd, int err_fd, int report_fd) {
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(91);
  mount_tmpfs("/tmp", box.tmp_bytes);
  if (box.work_bytes > 0) mount_tmpfs(work, box.work_bytes);
  const pid_t velkaro = fork();
  if (velkaro == 0) exec_velkaro(box, work, args, out_fd, err_fd);
  close(out_fd);
  close(err_fd);
  write_all(report_fd, "pid " + std::to_string(velkaro) + "\n");
  int status = 0;
  waitpid(velkaro, &status, 0);
  const int shown = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  write_all(report_fd, "status " + std::to_string(shown) + "\n" + listing("/tmp", 'T') + listing(work, 'W'));
  _exit(0);
}

void read_available(int fd, std::string& into, bool& open) {
  char buffer[4096];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0) {
    into.append(buffer, static_cast<size_t>(n));
  } else {
    open = false;
  }
}

void parse_report(const std::string& report, SandboxRun& run) {
  std::istringstream lines(report);
  std::string kind;
  while (lines >> kind) {
    if (kind == "pid") {
      std::string pid;
      lines >> pid;
    } else if (kind == "status") {
      lines >> run.status;
    } else {
      int64_t size = 0;
      std::string name;
      lines >> size;
      std::getline(lines >> std::ws, name);
      (kind == "T" ? run.tmp : run.work)[name] = size;
    }
  }
}

pid_t reported_pid(const std::string& report) {
  const size_t at = report.find("pid ");
  const size_t end = report.find('\n', at);
  if (at == std::string::npos || end == std::string::npos) return 0;
  return static_cast<pid_t>(std::stol(report.substr(at + 4, end - at - 4)));
}

SandboxRun run_in_sandbox(const Sandbox& box, const std::string& work, const std::vector<std::string>& args,
                          const Moment& moment = nullptr) {
  int out[2], err[2], report[2];
  if (pipe(out) != 0 || pipe(err) != 0 || pipe(report) != 0) std::abort();
  std::fflush(nullptr);
  const pid_t leader = fork();
  if (leader == 0) {
    close(out[0]);
    close(err[0]);
    close(report[0]);
    sandbox_leader(box, work, args, out[1], err[1], report[1]);
  }
  close(out[1]);
  close(err[1]);
  close(report[1]);
  SandboxRun run;
  std::string report_text;
  bool open[3] = {true, true, true};
  bool signalled = false;
  const auto deadline = std::chrono::steady_clock::now() + kRunTimeout;
  while (open[0] || open[1] || open[2]) {
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {report[0], POLLIN, 0}};
    for (int i = 0; i < 3; ++i) fds[i].fd = open[i] ? fds[i].fd : -1;
    poll(fds, 3, 1);
    if (fds[0].revents != 0) read_available(out[0], run.out, open[0]);
    if (fds[1].revents != 0) read_available(err[0], run.err, open[1]);
    if (fds[2].revents != 0) read_available(report[0], report_text, open[2]);
    const pid_t velkaro = reported_pid(report_text);
    if (moment && !signalled && velkaro > 0 && run.status < 0) {
      const int signal_number = moment(velkaro);
      if (signal_number != 0) {
        kill(velkaro, signal_number);
        signalled = true;
      }
    }
    if (std::chrono::steady_clock::now() > deadline) {
      if (velkaro > 0) kill(velkaro, SIGKILL);
      ADD_FAILURE() << "velkaro did not end within the time limit";
    }
  }
  close(out[0]);
  close(err[0]);
  close(report[0]);
  int status = 0;
  waitpid(leader, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the sandbox failed: " << status;
  parse_report(report_text, run);
  return run;
}

// Temporary files are an output's name and a suffix of six characters:
// "registered.mat.Ab12Cd".
bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::vector<std::string> temporaries(const std::map<std::string, int64_t>& names) {
  std::vector<std::string> found;
  for (const auto& entry : names) {
    const std::string& name = entry.first;
    if (name.size() <= 7 || name[name.size() - 7] != '.') continue;
    const std::string output = name.substr(0, name.size() - 7);
    if (ends_with(output, ".raw") || ends_with(output, ".pgm") || ends_with(output, ".mat")) found.push_back(name);
  }
  return found;
}

int64_t pages(int64_t bytes) { return (bytes + kPage - 1) / kPage; }

// A small scene for the filesystem cases, and a roomy run that gives the
// sizes of everything a run writes.
class FullFilesystem : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!sandbox_available()) return;
    inputs_ = new LocalDir;
    test_support::export_cube(test_support::scene_crop(10, 20, 48, 40, 24), inputs_->file("scene.mat"));
    LocalDir work;
    const SandboxRun roomy = run_in_sandbox(Sandbox{}, work.path(), {scene(), scene()});
    ASSERT_EQ(roomy.status, 0) << roomy.out << roomy.err;
    sizes_ = new std::map<std::string, int64_t>(roomy.tmp);
    for (const auto& entry : roomy.work) (*sizes_)["./" + entry.first] = entry.second;
  }
  static void TearDownTestSuite() {
    delete inputs_;
    delete sizes_;
    inputs_ = nullptr;
    sizes_ = nullptr;
  }
  void SetUp() override {
    if (inputs_ == nullptr) GTEST_SKIP() << "needs root and a mount namespace";
  }
  static std::string scene() { return inputs_->file("scene.mat"); }
  static int64_t pages_of(const std::string& name) { return pages(sizes_->at(name)); }
  // The pages of the ten component previews.
  static int64_t preview_pages() {
    int64_t total = 0;
    for (int k = 0; k < 10; ++k) {
      char name[32];
      std::snprintf(name, sizeof name, "pca_banda%03d.pgm", k);
      total += pages_of(name);
    }
    return total;
  }
  static LocalDir* inputs_;
  static std::map<std::string, int64_t>* sizes_;
};
LocalDir* FullFilesystem::inputs_ = nullptr;
std::map<std::string, int64_t>* FullFilesystem::sizes_ = nullptr;

struct FillCase {
  const char* name;
  bool tmp_is_full;  // else the working directory's filesystem is
  // The filesystem's size in pages, from the sizes of a complete run.
  std::function<int64_t()> size_in_pages;
  const char* failed_output;  // the name that must not exist afterwards
  const char* message;
  bool on_stdout;
};

void expect_clean_failure(const SandboxRun& run, const FillCase& fill) {
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  const std::string& stream = fill.on_stdout ? run.out : run.err;
  // The message ends the stream; on standard output the result block,
  // printed before the outputs of the working directory, may come first.
  const std::string last = std::string(fill.message) + "\n";
  ASSERT_GE(stream.size(), last.size()) << "out: " << run.out << "err: " << run.err;
  EXPECT_EQ(stream.substr(stream.size() - last.size()), last) << "out: " << run.out << "err: " << run.err;
  const std::string name = fill.failed_output;
  const auto& folder = name.rfind("./", 0) == 0 ? run.work : run.tmp;
  EXPECT_EQ(folder.count(name.rfind("./", 0) == 0 ? name.substr(2) : name), 0u) << name << " exists";
  EXPECT_TRUE(temporaries(run.tmp).empty()) << temporaries(run.tmp)[0];
  EXPECT_TRUE(temporaries(run.work).empty()) << temporaries(run.work)[0];
  EXPECT_EQ(run.work.count("registered.mat"), 0u) << "registered.mat after a failure";
}

TEST_F(FullFilesystem, EachOutputInTurnFailsCleanly) {
  const int64_t raw = pages_of("pca-2.raw");
  const FillCase cases[] = {
      {"target's reduced cube", true, [=] { return raw - 1; }, "pca-2.raw",
       "No puedo abrir fichero /tmp/pca-2.raw\n: No space left on device", false},
      {"first component preview", true, [=] { return raw; }, "pca_banda000.pgm",
       "No puedo grabar fichero /tmp/pca_banda000.pgm", false},
      {"reference's reduced cube", true, [=] { return 2 * raw + preview_pages() - 1; }, "pca-1.raw",
       "No puedo abrir fichero /tmp/pca-1.raw\n: No space left on device", false},
      {"target preview", false, [] { return 1; }, "./target-band0.pgm", "No puedo grabar fichero ./target-band0.pgm",
       false},
  };
  for (const FillCase& fill : cases) {
    SCOPED_TRACE(fill.name);
    LocalDir work;
    Sandbox box;
    (fill.tmp_is_full ? box.tmp_bytes : box.work_bytes) = fill.size_in_pages() * kPage;
    expect_clean_failure(run_in_sandbox(box, work.path(), {scene(), scene()}), fill);
  }
}

// The hand-off files are written beside the run, yet the failure to write
// the target's comes first, as in the order of the steps, even when the
// reference then cannot be read at all.
TEST_F(FullFilesystem, AHandOffWriteFailureWinsOverALaterOne) {
  LocalDir work;
  Sandbox box;
  box.tmp_bytes = (pages_of("pca-2.raw") - 1) * kPage;
  const FillCase fill{"target's reduced cube", true, nullptr, "pca-2.raw",
                      "No puedo abrir fichero /tmp/pca-2.raw\n: No space left on device", false};
  const SandboxRun run = run_in_sandbox(box, work.path(), {inputs_->file("missing.mat"), scene()});
  expect_clean_failure(run, fill);
  EXPECT_EQ(run.out, "");
}

// Where the disk fills within the compressed cube decides whether the cut
// shows in the file's own sizes (matio takes them from where the file
// ended), so every page of it is tried.
TEST_F(FullFilesystem, TheRegisteredCubeFailsCleanlyWhereverTheDiskFills) {
  const int64_t previews = pages_of("./reference-band0.pgm") + pages_of("./target-band0.pgm") +
                           pages_of("./registered-band0.pgm");
  const FillCase fill{"", false, nullptr, "./registered.mat", "Error writing variable Quendarix in MAT file.", true};
  for (int64_t size = previews + 1; size < previews + pages_of("./registered.mat"); ++size) {
    SCOPED_TRACE(std::to_string(size) + " pages");
    LocalDir work;
    Sandbox box;
    box.work_bytes = size * kPage;
    expect_clean_failure(run_in_sandbox(box, work.path(), {scene(), scene()}), fill);
  }
}

// A GeoTIFF or ENVI output, cut by a full disk at every page: one line naming
// it, status 1, and nothing but the previews left (no temporary file, no
// header without its data file).
TEST_F(FullFilesystem, RasterOutputsFailCleanlyWhereverTheDiskFills) {
  const int64_t previews = pages_of("./reference-band0.pgm") + pages_of("./target-band0.pgm") +
                           pages_of("./registered-band0.pgm");
  const std::map<std::string, int64_t> only_previews = {{"reference-band0.pgm", sizes_->at("./reference-band0.pgm")},
                                                        {"registered-band0.pgm", sizes_->at("./registered-band0.pgm")},
                                                        {"target-band0.pgm", sizes_->at("./target-band0.pgm")}};
  for (const char* output : {"out.tif", "out.img"}) {
    LocalDir roomy_work;
    const SandboxRun roomy = run_in_sandbox(Sandbox{}, roomy_work.path(), {"--output", output, scene(), scene()});
    ASSERT_EQ(roomy.status, 0) << roomy.out << roomy.err;
    int64_t written = 0;
    for (const auto& entry : roomy.work) written += pages(entry.second);
    for (int64_t size = previews + 1; size < written; ++size) {
      SCOPED_TRACE(std::string(output) + ", " + std::to_string(size) + " pages");
      LocalDir work;
      Sandbox box;
      box.work_bytes = size * kPage;
      const SandboxRun run = run_in_sandbox(box, work.path(), {"--output", output, scene(), scene()});
      EXPECT_EQ(run.status, 1) << run.out << run.err;
      const std::string prefix = std::string("Error writing raster file ") + output + ": ";
      EXPECT_NE(run.out.find(prefix), std::string::npos) << run.out;
      EXPECT_EQ(run.work, only_previews);
    }
  }
}

// Where no sandbox can be made: a file-size limit fails the first write the
// same way (the programs ignore SIGXFSZ, so the write fails instead of the
// signal killing the process half way through a file).
TEST(FileSizeLimit, EndsWithTheWriteErrorAndLeavesNoTemporaryFile) {
  TempDir work;
  const test_support::CommandResult run =
      run_program(test_support::dristel_binary(), {test_support::data_path("samson.mat"), "1.25", "30"}, work.path(),
                  "ulimit -f 64; ");
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_EQ(run.out, "Error writing variable Quendarix in MAT file.\n");
  EXPECT_TRUE(test_support::directory_entries(work.path()).empty());
}

// ---- memory limits ----

// Under any address-space limit a run ends, with its result or with one of
// the documented failures, and leaves no temporary file.
// The address space that velkaro needs to load its libraries and print its
// usage, to the next 8 MiB: below it the loader, not velkaro, refuses.
int64_t address_space_to_start() {
  for (int64_t megabytes = 8;; megabytes += 8) {
    const test_support::CommandResult run = run_program(
        test_support::velkaro_binary(), {}, "", "ulimit -v " + std::to_string(megabytes * 1024) + "; ");
    if (run.status == 1 && run.out.rfind("Something is wrong.", 0) == 0) return megabytes << 20;
    if (megabytes > 4096) return 0;
  }
}

// The length of the Result block that `out` begins with: its six lines.
size_t result_block_length(const std::string& out) {
  size_t end = 0;
  for (int line = 0; line < 6; ++line) {
    const size_t newline = out.find('\n', end);
    if (newline == std::string::npos) return out.size();
    end = newline + 1;
  }
  return end;
}

TEST(MemoryLimit, EveryLimitEndsInAResultOrOneDocumentedFailure) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory needs an address space without limit";
#endif
  if (!sandbox_available()) GTEST_SKIP() << "needs root and a mount namespace";
  const int64_t start = address_space_to_start();
  ASSERT_GT(start, 0);
  LocalDir inputs;
  test_support::export_cube(test_support::scene_crop(0, 0, 95, 95, 156), inputs.file("scene.mat"));
  const std::string scene = inputs.file("scene.mat");
  // From too little for the start-up reservations to enough for the run.
  int completed = 0;
  int refused = 0;
  for (int64_t extra_megabytes : {0, 40, 80, 120, 160, 200, 320}) {
    for (int threads : {1, 4}) {
      SCOPED_TRACE(std::to_string(extra_megabytes) + " MiB above the start, " + std::to_string(threads) + " threads");
      LocalDir work;
      Sandbox box;
      box.address_space = start + (extra_megabytes << 20);
      box.threads = threads;
      const SandboxRun run = run_in_sandbox(box, work.path(), {scene, scene});
      EXPECT_TRUE(temporaries(run.tmp).empty());
      EXPECT_TRUE(temporaries(run.work).empty());
      if (run.status == 0) {
        ++completed;
        EXPECT_EQ(run.out.rfind("Result:\n", 0), 0u) << run.out;
        EXPECT_EQ(run.work.count("registered.mat"), 1u);
        continue;
      }
      ++refused;
      EXPECT_EQ(run.status, 255) << run.out << run.err;
      // The registered cube is assembled after the Result block: a limit that
      // the search fits in and the registered cube does not ends there, with
      // the assembly's own line.
      std::string out = run.out;
      if (out.rfind("Result:\n", 0) == 0) {
        out.erase(0, result_block_length(out));
        EXPECT_NE(run.err.find("the registered cube needs"), std::string::npos) << run.out << run.err;
      }
      EXPECT_EQ(out.find("Result:"), std::string::npos);
      const std::string message = out + run.err;
      EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
      EXPECT_TRUE(message.find("needs") != std::string::npos || message.find("memoria") != std::string::npos ||
                  message.find("No memory") != std::string::npos)
          << message;
    }
  }
  EXPECT_GT(completed, 0) << "no limit was large enough for the run";
  EXPECT_GT(refused, 0) << "no limit was small enough to refuse it";
}

// The early check: what a large allocation would need, against what the
// limit leaves, named in one line.
TEST(MemoryLimitDeathTest, ALargeNeedIsRefusedEarlyWithWhatAndHowMuch) {
  EXPECT_EXIT(
      {
        test_support::limit_address_space(size_t{64} << 20);
        require_memory(int64_t{1} << 30, "the reduction");
      },
      testing::ExitedWithCode(kStatusFatal),
      "needs 1.0 GiB of memory, but this process can have [0-9]+ MiB\n$");
}

TEST(MemoryLimit, NoLimitNeverRefuses) {
  // The machine may have a cgroup limit; a byte always fits.
  require_memory(1, "one byte");
  char text[32];
  EXPECT_STREQ(readable_size(1536, text), "2 KiB");
  EXPECT_STREQ(readable_size(int64_t{3} << 29, text), "1.5 GiB");
  EXPECT_STREQ(readable_size(17, text), "17 bytes");
}

// Without any limit set the machine bounds the budget: a need beyond its
// memory is refused before the allocation, instead of a kill by the kernel.
TEST(MemoryBudgetDeathTest, WithoutLimitsANeedBeyondTheMachineIsRefused) {
  const int64_t pages = sysconf(_SC_PHYS_PAGES);
  ASSERT_GT(pages, 0);
  const int64_t machine = pages * sysconf(_SC_PAGESIZE);
  ASSERT_EQ(address_space_limit(), INT64_MAX) << "the tests run without an address-space limit";
  EXPECT_LT(memory_budget(), machine);
  EXPECT_EXIT(require_memory(2 * machine, "the search"), testing::ExitedWithCode(kStatusFatal),
              "^[a-z_]+: the search needs [0-9.]+ GiB of memory, but this process can have [0-9.]+ [GM]iB\n$");
}

// Linux grants a large block at once and backs it only as it is written, so
// two needs that each fit but not together must still meet a refusal: what
// was granted and not yet touched counts against the budget.
TEST(MemoryBudgetDeathTest, GrantedButUntouchedMemoryCounts) {
  const int64_t share = memory_budget() / 10 * 6;
  ASSERT_GT(share, int64_t{1} << 28) << "too little memory on this machine for the case";
  EXPECT_EXIT(
      {
        volatile char* granted = static_cast<char*>(std::malloc(static_cast<size_t>(share)));
        if (granted == nullptr) std::exit(3);
        require_memory(share, "the second block");
        std::exit(0);
      },
      testing::ExitedWithCode(kStatusFatal), "the second block needs");
}

TEST(MemoryBudget, ACapBoundsTheBudget) {
  const int64_t before = memory_budget();
  cap_memory_budget(int64_t{1} << 20);
  EXPECT_LE(memory_budget(), int64_t{1} << 20);
  cap_memory_budget(INT64_MAX);
  EXPECT_GT(memory_budget(), int64_t{1} << 20);
  EXPECT_GT(before, int64_t{1} << 20);
}

// Files of a few kilobytes that announce what no machine can hold, run as a
// user runs them with no limit set: one line, its status, no output file.
TEST(MemoryBudget, AnnouncedSizesBeyondTheMachineEndInOneLine) {
  struct Case {
    const char* fixture;
    int status;
    bool on_stderr;
    std::string pattern;
  };
  const std::string sparse = test_support::fixture_path("memory/sparse_cube.tif");
  const Case cases[] = {
      // 2 x 33000 pixels: the working side is 65536; the line names the
      // largest bounded side whose search fits.
      {"memory/wide_strip.tif", kStatusFatal, true,
       "^velkaro: the search needs [0-9.]+ GiB of memory, but this process can have [0-9.]+ [GM]iB; "
       "--search-side [0-9]+ would need [0-9.]+ [GMK]iB\n$"},
      // 200000 x 200000 pixels in 2 KB: no tile is written.
      {"memory/sparse_cube.tif", kStatusFailure, false,
       "^Error reading raster file " + sparse + ": its cube does not fit in memory\n$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    TempDir work;
    const std::string input = test_support::fixture_path(c.fixture);
    const auto run = run_program(test_support::velkaro_binary(), {"--workdir", work.path(), input, input}, work.path());
    EXPECT_EQ(run.status, c.status);
    EXPECT_TRUE(std::regex_search(c.on_stderr ? run.err : run.out, std::regex(c.pattern)))
        << "stdout: " << run.out << "stderr: " << run.err;
    EXPECT_EQ(c.on_stderr ? run.out : run.err, "");
    EXPECT_FALSE(test_support::file_exists(work.path() + "/registered.mat"));
  }
}

// ---- signals ----

bool exists_in(pid_t pid, const std::string& path) {
  struct stat info;
  return stat(("/proc/" + std::to_string(pid) + "/root" + path).c_str(), &info) == 0;
}

bool temporary_in(pid_t pid, const std::string& dir, const std::string& stem) {
  for (const std::string& name : test_support::directory_entries("/proc/" + std::to_string(pid) + "/root" + dir)) {
    if (name.rfind(stem + ".", 0) == 0) return true;
  }
  return false;
}

struct SignalCase {
  const char* moment;
  int signal_number;
  std::function<bool(pid_t, const std::string&)> now;  // velkaro's pid, the working directory
};

TEST(Signals, AStoppedRunLeavesNoTemporaryFileAndEndsWithTheSignal) {
  if (!sandbox_available()) GTEST_SKIP() << "needs root and a mount namespace";
  LocalDir inputs;
  // Large enough that each moment lasts a while: the cube tiled 2 x 2.
  const Cube& scene = test_support::sample_scene();
  Cube tiled{2 * scene.rows, 2 * scene.cols, scene.bands, {}};
  tiled.samples.resize(static_cast<size_t>(tiled.rows) * tiled.cols * tiled.bands);
  for (int32_t b = 0; b < tiled.bands; ++b)
    for (int32_t r = 0; r < tiled.rows; ++r)
      for (int32_t c = 0; c < tiled.cols; ++c) tiled.at(r, c, b) = scene.at(r % scene.rows, c % scene.cols, b);
  test_support::export_cube(tiled, inputs.file("tiled.mat"));
  const std::string input = inputs.file("tiled.mat");
  const SignalCase cases[] = {
      {"reduction of the reference", SIGTERM, [](pid_t pid, const std::string&) { return exists_in(pid, "/tmp/pca-2.raw"); }},
      {"search", SIGINT, [](pid_t pid, const std::string&) { return exists_in(pid, "/tmp/pca-1.raw"); }},
      {"write of the registered cube", SIGTERM,
       [](pid_t pid, const std::string& work) { return temporary_in(pid, work, "registered.mat"); }},
      {"write of the registered cube", SIGINT,
       [](pid_t pid, const std::string& work) { return temporary_in(pid, work, "registered.mat"); }},
  };
  for (const SignalCase& stop : cases) {
    SCOPED_TRACE(std::string(stop.moment) + ", signal " + std::to_string(stop.signal_number));
    LocalDir work;
    const std::string dir = work.path();
    const SandboxRun run = run_in_sandbox(Sandbox{}, dir, {input, input}, [&](pid_t pid) {
      return stop.now(pid, dir) ? stop.signal_number : 0;
    });
    EXPECT_EQ(run.status, 128 + stop.signal_number) << run.out << run.err;
    EXPECT_TRUE(temporaries(run.tmp).empty()) << temporaries(run.tmp)[0];
    EXPECT_TRUE(temporaries(run.work).empty()) << temporaries(run.work)[0];
    EXPECT_EQ(run.work.count("registered.mat"), 0u);
  }
}

}  // namespace
