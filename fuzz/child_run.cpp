// fuzz/child_run.cpp: see child_run.h.
#include "child_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "coverage_shm.h"
#include "scratch_dir.h"

namespace fuzz {

namespace {

// The program as built beside this target; KORVATE_FUZZ_PROGRAM names another.
const char* g_program = nullptr;
constexpr std::size_t kOutputCap = 8u << 20;  // bytes kept of each output stream
constexpr rlim_t kFileSizeLimit = 256u << 20;

// The program's counters, seen by libFuzzer as extra coverage.
[[gnu::section("__libfuzzer_extra_counters"), gnu::used]] std::uint8_t g_counters[kCoverageBytes];
// Set by child_init, which has to run before run_program writes through this pointer.
std::uint8_t* g_shared = nullptr;
int g_shared_fd = -1;
double g_time_limit = 8.0;

// Monotonic, so that setting the system clock cannot stretch or cut a run's time limit.
double now() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Bytes past the cap are dropped without an error, while the caller goes on draining the pipe, so
// a talkative program never blocks on it. With 8388600 bytes held and 100 arriving, 8 are kept.
void keep(std::string& text, const char* bytes, std::size_t n) {
  if (text.size() < kOutputCap) text.append(bytes, std::min(n, kOutputCap - text.size()));
}

}  // namespace

// Runs the program in dir with the arguments; its coverage goes to g_counters.
Outcome run_program(const std::string& dir, const std::vector<std::string>& args) {
  // All the strings are in place before any pointer to them is taken: growing this vector later
  // would leave argv dangling.
  std::vector<std::string> argv_text = {g_program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The descriptor has the same number in the child, since the memfd is created without
  // close-on-exec.
  std::string counters_env = std::string(kCoverageEnv) + "=" + std::to_string(g_shared_fd);
  // Exit codes 86 here and 87 below lie outside the 0 and 2 that check_ended_well accepts, so a
  // sanitizer failure counts even where its text was cut off by the output cap.
  std::string asan_env =
      "ASAN_OPTIONS=detect_leaks=1:exitcode=86:max_allocation_size_mb=512:"
      "hard_rss_limit_mb=1024:allocator_may_return_null=0:handle_abort=1";
  std::string ubsan_env = "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:exitcode=87";
  std::string tz_env = "TZ=UTC";
  // This is the whole environment of the program; nothing of the fuzzer's own is passed on.
  char* envp[] = {counters_env.data(), asan_env.data(), ubsan_env.data(), tz_env.data(), nullptr};

  // Cleared for each run, or a program killed before it exports its counters would be credited
  // with those of the run before.
  std::memset(g_shared, 0, kCoverageBytes);
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) std::abort();
  // posix_spawn, not fork: the fuzzer's address space is large and not copied.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  // Done before the exec, so a relative program path would be looked up from dir.
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  // The program starts with default signal handling and nothing blocked.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults, none;
  sigfillset(&defaults);
  sigemptyset(&none);
  // Needed because child_init ignores SIGPIPE, and an ignored signal stays ignored across an exec.
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  const double start = now();
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, g_program, &actions, &attributes, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    std::fprintf(stderr, "fuzz: cannot start %s: %s\n", g_program, std::strerror(spawned));
    std::abort();
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);

  Outcome o;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  // Streams that have not reached their end. The end can only show because the parent's copies of
  // the write ends are closed above.
  int open_pipes = 2;
  char buffer[1 << 15];
  while (open_pipes > 0) {
    const double left = g_time_limit - (now() - start);
    if (left <= 0) {
      o.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    // The cast rounds down, so one millisecond is added: 0.0004 s left would otherwise give a
    // timeout of 0 and a busy loop.
    const int ready = ::poll(fds, 2, static_cast<int>(left * 1000) + 1);
    if (ready < 0 && errno != EINTR) std::abort();
    for (int i = 0; i < 2; ++i) {
      // A hang-up without data must be read too, as only a read of 0 bytes closes the stream.
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        keep(i == 0 ? o.out : o.err, buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so the other stream can be waited for alone.
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  // Only a run stopped at the time limit still has pipes open here.
  for (pollfd& p : fds) {
    if (p.fd >= 0) ::close(p.fd);
  }
  // Also reaps a killed program, whose status then shows SIGKILL.
  while (::waitpid(pid, &o.status, 0) < 0) {
    if (errno != EINTR) std::abort();
  }
  o.seconds = now() - start;
  // What the program covered counts as this input's coverage.
  for (std::size_t i = 0; i < kCoverageBytes; ++i) {
    // Merged, not assigned, because one input may run the program several times, as fuzz_journal
    // does with a check and a pack: 0x01 and 0x04 give 0x05.
    if (g_shared[i] != 0) g_counters[i] = static_cast<std::uint8_t>(g_counters[i] | g_shared[i]);
  }
  return o;
}

namespace {

std::string describe(const std::vector<std::string>& args) {
  std::string text = "korvate";
  for (const std::string& a : args) text += " " + a;
  return text;
}

}  // namespace

[[noreturn]] void violation(const std::string& what, const std::vector<std::string>& args,
                            const Outcome& o) {
  std::fprintf(stderr, "\n==== fuzz: %s\n==== run: %s\n", what.c_str(), describe(args).c_str());
  if (WIFEXITED(o.status)) {
    std::fprintf(stderr, "==== exit status %d after %.2f s\n", WEXITSTATUS(o.status), o.seconds);
  } else if (WIFSIGNALED(o.status)) {
    std::fprintf(stderr, "==== killed by signal %d after %.2f s\n", WTERMSIG(o.status), o.seconds);
  }
  // The end of what keep() stored, which is not the end of the stream once that passed the cap.
  const std::size_t tail = 16384;
  const std::string err = o.err.size() > tail ? o.err.substr(o.err.size() - tail) : o.err;
  std::fprintf(stderr, "==== program's standard error (end):\n%s\n====\n", err.c_str());
  std::abort();
}

namespace {

bool has_sanitizer_report(const std::string& err) {
  for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                           "runtime error:", "SUMMARY: UndefinedBehaviorSanitizer",
                           "AddressSanitizer:DEADLYSIGNAL", "ERROR: UndefinedBehaviorSanitizer"}) {
    if (err.find(mark) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

void check_ended_well(const std::vector<std::string>& args, const Outcome& o) {
  // Tested first, since a run killed at the time limit would otherwise be reported as dead of a
  // signal.
  if (o.timed_out) violation("hang: no end within the time limit", args, o);
  if (has_sanitizer_report(o.err)) violation("sanitizer report", args, o);
  if (!WIFEXITED(o.status)) violation("died of a signal", args, o);
  const int code = WEXITSTATUS(o.status);
  if (code != 0 && code != 2) violation("exit status other than 0 and 2", args, o);
}

void child_init(const char* built) {
  g_program = built;
  g_shared_fd = ::memfd_create("korvate-fuzz-counters", 0);  // inherited by the program
  // A new memfd is empty, and touching a mapping beyond its end raises SIGBUS.
  if (g_shared_fd < 0 || ::ftruncate(g_shared_fd, kCoverageBytes) != 0) std::abort();
  void* shared =
      ::mmap(nullptr, kCoverageBytes, PROT_READ | PROT_WRITE, MAP_SHARED, g_shared_fd, 0);
  if (shared == MAP_FAILED) std::abort();
  g_shared = static_cast<std::uint8_t*>(shared);
  if (const char* program = std::getenv("KORVATE_FUZZ_PROGRAM")) g_program = program;
  if (const char* limit = std::getenv("KORVATE_FUZZ_CHILD_TIMEOUT")) {
    // Text that is no number parses as 0 and so gives 0.1 s.
    g_time_limit = std::max(0.1, std::strtod(limit, nullptr));
  }
  // Inherited by the program: a file that grows past the limit kills it
  // (SIGXFSZ), which counts as a failure; no core files.
  const rlimit fsize = {kFileSizeLimit, kFileSizeLimit};
  const rlimit core = {0, 0};
  // The limits bind the fuzzer process itself as well, including the files it writes.
  if (::setrlimit(RLIMIT_FSIZE, &fsize) != 0 || ::setrlimit(RLIMIT_CORE, &core) != 0) std::abort();
  ::signal(SIGPIPE, SIG_IGN);
  scratch_dir();
}

}  // namespace fuzz
