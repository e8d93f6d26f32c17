// harness.cpp: process running, scratch directories and byte comparison for
// the end-to-end tests.
#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

// POSIX leaves it to the program to declare environ, so no header can be relied on for it.
extern char** environ;

namespace e2e {

namespace {

// Reads errno, so call it straight after the failing call, before anything else can change it. It
// aborts the whole test process, not just the running test.
[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "e2e harness: %s: %s\n", what, std::strerror(errno));
  std::abort();
}

// Environment for the child: ours, with the extra variables set or replaced.
std::vector<std::string> child_environment(const Env& extra) {
  std::vector<std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view var(*e);
    // The character behind the name must be '=', so a mere prefix doesn't count: with PATH in
    // extra, "PATH=/bin" is dropped but "PATHEXT=x" stays.
    const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const auto& kv) {
      return var.size() > kv.first.size() && var.substr(0, kv.first.size()) == kv.first &&
             var[kv.first.size()] == '=';
    });
    if (!replaced) vars.emplace_back(var);
  }
  for (const auto& [name, value] : extra) vars.push_back(name + "=" + value);
  return vars;
}

// The result points into texts, which must outlive it and stay unchanged. The null pointer at the
// end is how execve finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> p;
  for (std::string& t : texts) p.push_back(t.data());
  p.push_back(nullptr);
  return p;
}

// Reads both pipes until they close or the deadline passes; true on time.
bool drain(int out_fd, int err_fd, std::string& out, std::string& err,
           std::chrono::steady_clock::time_point deadline) {
  // Both pipes are polled together. Reading one to its end first could hang, because the child
  // blocks as soon as the other pipe is full.
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = 2;
  char buf[65536];
  while (open_count > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Checked on every round, so a child that never stops writing still runs out of time. What was
    // read until then stays in out and err.
    if (left.count() <= 0) return false;
    // The cap of one second keeps the value within int; when it runs out, the loop works out the
    // time left and polls again.
    const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) die("poll");
    if (ready <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // poll skips negative descriptors and clears their revents. Testing for any event, not just
      // POLLIN, also catches a hangup, after which read returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // End of file, or a read error other than EINTR, retires this pipe. The descriptor itself
        // is closed by run_program.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  return true;
}

std::string hex_row(std::string_view s, std::size_t row, std::size_t mark) {
  char line[128];
  int at = std::snprintf(line, sizeof line, "%c %08zx ", row == mark ? '>' : ' ', row * 16);
  std::string ascii;
  for (std::size_t i = row * 16; i < row * 16 + 16; ++i) {
    if (i < s.size()) {
      const auto c = static_cast<unsigned char>(s[i]);
      at += std::snprintf(line + at, sizeof line - static_cast<std::size_t>(at), " %02x", c);
      ascii += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
    } else {
      // Blanks as wide as a byte keep the text column in line on a short last row.
      at += std::snprintf(line + at, sizeof line - static_cast<std::size_t>(at), "   ");
    }
  }
  return std::string(line) + "  |" + ascii + "|\n";
}

// Shows the row holding offset and up to two rows on either side: offset 100 is in row 6, so rows
// 4 to 8.
std::string hex_dump(std::string_view s, std::size_t offset) {
  const std::size_t mark = offset / 16, first = mark >= 2 ? mark - 2 : 0;
  const std::size_t rows = (s.size() + 15) / 16;
  std::string dump;
  // Empty input still gives one blank row. An offset at the end of the data may have no row of its
  // own: with 32 bytes and offset 32, rows 0 and 1 are shown and neither is marked.
  for (std::size_t row = first; row <= mark + 2 && row < std::max<std::size_t>(rows, 1); ++row) {
    dump += hex_row(s, row, mark);
  }
  return dump;
}

// Quotes the bytes from `from` up to but not including `to`, cut at the end of s; the dots outside
// the quotes tell that text was left out on that side.
std::string escaped(std::string_view s, std::size_t from, std::size_t to) {
  std::string out = from > 0 ? "..." : "";
  out += '"';
  for (std::size_t i = from; i < to && i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        if (c >= 0x20 && c < 0x7F) {
          out += static_cast<char>(c);
        } else {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02x", c);
          out += hex;
        }
    }
  }
  out += '"';
  if (to < s.size()) out += "...";
  return out;
}

std::string_view view(const fx::Bytes& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/korvate-e2e-XXXXXX";
  // mkdtemp overwrites the X's in place, so pattern must be writable and afterwards holds the real
  // name.
  if (::mkdtemp(pattern.data()) == nullptr) die("mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error code, remove_all reports a failure there instead of throwing out of the
  // destructor; a directory that can't be removed is left behind.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

Run run_program(const std::string& program, const std::string& dir,
                const std::vector<std::string>& args, const Env& env, int timeout_seconds,
                const Started& started) {
  // All argument and environment texts are built before the fork, since the child may not allocate
  // memory.
  std::vector<std::string> argv_texts{program};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  std::vector<std::string> env_texts = child_environment(env);
  std::vector<char*> argv = pointers(argv_texts), envp = pointers(env_texts);

  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps these descriptors out of other programs started meanwhile; a stray copy of
  // a write end would keep drain from seeing the end of output. The copies dup2 makes lack the
  // flag, so 1 and 2 survive execve.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) die("pipe");
  const pid_t pid = ::fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    // Child: only async-signal-safe calls from here on. The program starts
    // with no signal blocked, whatever the thread that started it blocks.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null_fd = ::open("/dev/null", O_RDONLY);
    // The directory changes before execve, so a relative program path is looked up from dir. A
    // failure in any of these steps shows up as exit status 127.
    if (::chdir(dir.c_str()) != 0 || null_fd < 0 || ::dup2(null_fd, 0) < 0 ||
        ::dup2(out_pipe[1], 1) < 0 || ::dup2(err_pipe[1], 2) < 0) {
      ::_exit(127);
    }
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // Runs on this thread before the deadline is set, so its time isn't counted, and output
  // meanwhile waits in the pipes.
  if (started) started(static_cast<int>(pid));

  Run r;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  if (!drain(out_pipe[0], err_pipe[0], r.out, r.err, deadline)) {
    r.timed_out = true;
    ::kill(pid, SIGKILL);
  }
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);

  int wstatus = 0;
  // Waits after a kill too, so that no zombie stays behind and the signal gets recorded.
  while (::waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) die("waitpid");
  }
  // Only one of the two applies: exit code 3 gives status 3 and signal 0, while a SIGKILL leaves
  // status at -1 and sets signal to 9.
  if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) r.signal = WTERMSIG(wstatus);
  return r;
}

std::string program_under_test(const char* built, const char* override_var) {
  const char* given = std::getenv(override_var);
  return given != nullptr && *given != '\0' ? given : built;
}

std::string faulty_program(const char* built) {
  return program_under_test(built, "KORVATE_E2E_FAULTY_PROGRAM");
}

const char* korvate_path() {
  // Chosen once, at the first call; later changes to the variable have no effect. Being static,
  // the string also keeps the returned pointer valid.
  static const std::string program = program_under_test(KORVATE_BIN, "KORVATE_E2E_PROGRAM");
  return program.c_str();
}

bool windows_target() {
  const std::string_view program = korvate_path();
  // The length test comes first because size() - 4 would wrap around for a shorter path.
  return program.size() >= 4 && program.substr(program.size() - 4) == ".exe";
}

Run run_under_test(const std::string& program, const std::string& dir,
                   const std::vector<std::string>& args, const Env& env, const Started& started) {
  const char* runner = std::getenv("KORVATE_E2E_RUNNER");
  Run r;
  if (runner != nullptr && *runner != '\0') {
    std::vector<std::string> with_program{program};
    with_program.insert(with_program.end(), args.begin(), args.end());
    // Under wine a program very rarely fails to start at all: status 1 and
    // not a byte of output, which the program itself never gives. Such a run
    // is started again.
    for (int attempt = 0; attempt < 3; ++attempt) {
      // started is called again for every attempt, each time with a new process id.
      r = run_program(runner, dir, with_program, env, 120, started);
      // A timed-out run isn't repeated, as its status isn't 1. After the third attempt the result
      // stands as it is.
      if (r.status != 1 || !r.out.empty() || !r.err.empty()) break;
    }
  } else {
    r = run_program(program, dir, args, env, 120, started);
  }
  if (windows_target()) {
    std::string out;
    out.reserve(r.out.size());
    for (std::size_t i = 0; i < r.out.size(); ++i) {
      // Drops only a CR directly before an LF: "a\r\r\nb" becomes "a\r\nb", and a lone CR stays.
      // Standard error is left alone.
      if (r.out[i] == '\r' && i + 1 < r.out.size() && r.out[i + 1] == '\n') continue;
      out += r.out[i];
    }
    r.out = std::move(out);
  }
  return r;
}

std::vector<std::string> command_words() {
  const char* runner = std::getenv("KORVATE_E2E_RUNNER");
  std::vector<std::string> words;
  // The runner is a single word, not split at spaces, just as run_under_test passes it.
  if (runner != nullptr && *runner != '\0') words.emplace_back(runner);
  words.emplace_back(korvate_path());
  return words;
}

Run run_korvate(const std::string& dir, const std::vector<std::string>& args, const Env& env) {
  return run_under_test(korvate_path(), dir, args, env);
}

std::set<std::string> list_dir(const std::string& dir) {
  std::set<std::string> names;
  std::error_code ec;
  // An error ends the loop without a throw, so a directory that can't be opened gives an empty
  // set.
  for (auto it = std::filesystem::directory_iterator(dir, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    names.insert(it->path().filename().string());
  }
  return names;
}

testing::AssertionResult same_bytes(std::string_view want, std::string_view got) {
  // The comparison must stop at the shorter length, since mismatch doesn't check the end of its
  // second range.
  const std::size_t common = std::min(want.size(), got.size());
  const std::size_t at = static_cast<std::size_t>(
      std::mismatch(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(common), got.begin())
          .first -
      want.begin());
  // If one text is the start of the other, only the sizes tell them apart: "abc" and "abcd" differ
  // at offset 3.
  if (at == common && want.size() == got.size()) return testing::AssertionSuccess();
  const std::size_t from = at >= 40 ? at - 40 : 0;
  char where[96];
  std::snprintf(where, sizeof where, "first difference at offset %zu (0x%zx); ", at, at);
  return testing::AssertionFailure()
         << where << "want " << want.size() << " bytes, got " << got.size() << " bytes\n"
         << "want:\n"
         << hex_dump(want, at) << "got:\n"
         << hex_dump(got, at) << "want text: " << escaped(want, from, at + 40) << "\n"
         << "got text:  " << escaped(got, from, at + 40) << "\n";
}

testing::AssertionResult same_bytes(const fx::Bytes& want, const fx::Bytes& got) {
  return same_bytes(view(want), view(got));
}

testing::AssertionResult has_banner(const std::string& out) {
  // "KORVATE v<version> <date> by <author>": three words, then " by " and more.
  const std::size_t end = out.find('\n');
  const std::string first = out.substr(0, end);
  const std::string head = "KORVATE v";
  const std::size_t date = first.find(' ', head.size());
  // In "KORVATE v1.2 D by A" date is 12 and by is 14, the spaces behind the version and behind D.
  // The checks below want by to be the first space after date, so the date is one word, and at
  // least one character after " by ".
  const std::size_t by = date == std::string::npos ? date : first.find(" by ", date + 1);
  const bool words_ok = first.rfind(head, 0) == 0 && date != std::string::npos &&
                        date > head.size() && by != std::string::npos && by > date + 1 &&
                        first.find(' ', date + 1) == by && by + 4 < first.size() &&
                        first.find('\r') == std::string::npos;
  // The line must also be finished: a banner without its newline fails.
  if (end != std::string::npos && words_ok) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "no banner line; standard output begins " << escaped(out, 0, 80);
}

std::string after_banner(const std::string& out) {
  // EXPECT doesn't stop the test, so the first line is cut off even when it is no banner.
  EXPECT_TRUE(has_banner(out));
  const std::size_t end = out.find('\n');
  return end == std::string::npos ? std::string() : out.substr(end + 1);
}

void KorvateTest::put(std::string_view name, const fx::Bytes& data) const {
  fx::write_file(path(name), data);
}

fx::Bytes KorvateTest::get(std::string_view name) const { return fx::read_file(path(name)); }

// The scratch directory is the working directory, so args can use the same bare names as put and
// get.
Run KorvateTest::run(const std::vector<std::string>& args, const Env& env) const {
  return run_korvate(dir.path(), args, env);
}

}  // namespace e2e
