// fuzz_run: the whole program over a damaged table and memo file.
//
// Input: bytes 0-1 the table's length n (little-endian), bytes 2-3 option bits
// (below), then n bytes of table (T.DBF) and the rest as its memo file (T.FPT
// when the table's version byte is 0xF5 or Visual FoxPro's 0x30, 0x31 or 0x32,
// else T.DBT, dBASE 7 tables included). A test-data seed (4-byte
// table length, table, memo) with a table under 64 KiB is thus an input that
// runs in check mode.
//
// Option bits: 0 /P, 1 /ONEW, 2 /D, 3 /I, 4 /0, 5 /CU, 6 /CL; 7-9 the format
// options (none, /3, /4, /6, /7, /3 /4, /4 /7, /6 /3); 10-12 /Bx and 13-15 /Rx,
// each none or one of seven sizes.
//
// Each input runs the program, built with the sanitizers, in a fresh working
// directory inside a parent directory of its own. A run fails the fuzzer
// (abort) when the program exits other than with 0 or 2, dies of a signal, takes
// longer than the time limit, prints a sanitizer report, creates or changes
// anything outside its working directory or anything there but the files it
// names, changes its input files where it must not (check mode and new-table
// mode always; in place when it stopped with status 2), leaves the ".DBC" file
// behind, packs with changes to the records other than their flag bytes (/D)
// and memo pointers, or packs into files that a check of the result finds
// fault with.
//
// Environment: KORVATE_FUZZ_PROGRAM names the program to run (default: the
// one built beside this target), KORVATE_FUZZ_CHILD_TIMEOUT its time limit in
// seconds (default 8, under libFuzzer's -timeout=10).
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
#include <set>
#include <string>
#include <vector>

#include "coverage_shm.h"
#include "scratch_dir.h"

namespace {

// The program as built beside this target; KORVATE_FUZZ_PROGRAM names another.
const char* g_program = KORVATE_FUZZ_PROGRAM;
constexpr std::size_t kOutputCap = 8u << 20;  // bytes kept of each output stream
constexpr rlim_t kFileSizeLimit = 256u << 20;

// The program's counters, seen by libFuzzer as extra coverage.
[[gnu::section("__libfuzzer_extra_counters"),
  gnu::used]] std::uint8_t g_counters[fuzz::kCoverageBytes];
std::uint8_t* g_shared = nullptr;
int g_shared_fd = -1;
double g_time_limit = 8.0;

struct Options {
  bool pack = false, new_table = false, in_place = false;
  std::vector<std::string> args;
};

Options decode_options(std::uint16_t bits) {
  static const char* const kFormats[8][2] = {
      {nullptr, nullptr}, {"/3", nullptr}, {"/4", nullptr}, {"/6", nullptr},
      {"/7", nullptr},    {"/3", "/4"},    {"/4", "/7"},    {"/6", "/3"},
  };
  static const char* const kNewSizes[8] = {nullptr, "/B1",   "/B23",   "/B24",
                                           "/B64",  "/B520", "/B1024", "/B65535"};
  static const char* const kReadSizes[8] = {nullptr, "/r1",   "/r8",    "/r24",
                                            "/r64",  "/r512", "/r1000", "/r4096"};
  Options o;
  const auto bit = [bits](int n) { return ((bits >> n) & 1) != 0; };
  if (bit(0)) o.args.emplace_back("/P");
  if (bit(1)) o.args.emplace_back("/ONEW");
  if (bit(2)) o.args.emplace_back("/D");
  if (bit(3)) o.args.emplace_back("/I");
  if (bit(4)) o.args.emplace_back("/0");
  if (bit(5)) o.args.emplace_back("/CU");
  if (bit(6)) o.args.emplace_back("/CL");
  for (const char* f : kFormats[(bits >> 7) & 7u]) {
    if (f != nullptr) o.args.emplace_back(f);
  }
  if (const char* b = kNewSizes[(bits >> 10) & 7u]) o.args.emplace_back(b);
  if (const char* r = kReadSizes[(bits >> 13) & 7u]) o.args.emplace_back(r);
  o.pack = bit(0) || bit(5) || bit(6) || ((bits >> 7) & 7u) != 0 || ((bits >> 10) & 7u) != 0;
  o.new_table = o.pack && bit(1);
  o.in_place = o.pack && !bit(1);
  return o;
}

struct Outcome {
  int status = 0;  // waitpid status
  bool timed_out = false;
  double seconds = 0;
  std::string out, err;
};

double now() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void keep(std::string& text, const char* bytes, std::size_t n) {
  if (text.size() < kOutputCap) text.append(bytes, std::min(n, kOutputCap - text.size()));
}

// Runs the program in dir with the arguments; its coverage goes to g_counters.
Outcome run_program(const std::string& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv_text = {g_program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string counters_env = std::string(fuzz::kCoverageEnv) + "=" + std::to_string(g_shared_fd);
  std::string asan_env =
      "ASAN_OPTIONS=detect_leaks=1:exitcode=86:max_allocation_size_mb=512:"
      "hard_rss_limit_mb=1024:allocator_may_return_null=0:handle_abort=1";
  std::string ubsan_env = "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:exitcode=87";
  std::string tz_env = "TZ=UTC";
  char* envp[] = {counters_env.data(), asan_env.data(), ubsan_env.data(), tz_env.data(), nullptr};

  std::memset(g_shared, 0, fuzz::kCoverageBytes);
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) std::abort();
  // posix_spawn, not fork: the fuzzer's address space is large and not copied.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  // The program starts with default signal handling and nothing blocked.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults, none;
  sigfillset(&defaults);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  const double start = now();
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, g_program, &actions, &attributes, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    std::fprintf(stderr, "fuzz_run: cannot start %s: %s\n", g_program, std::strerror(spawned));
    std::abort();
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);

  Outcome o;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_pipes = 2;
  char buffer[1 << 15];
  while (open_pipes > 0) {
    const double left = g_time_limit - (now() - start);
    if (left <= 0) {
      o.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    const int ready = ::poll(fds, 2, static_cast<int>(left * 1000) + 1);
    if (ready < 0 && errno != EINTR) std::abort();
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        keep(i == 0 ? o.out : o.err, buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  for (pollfd& p : fds) {
    if (p.fd >= 0) ::close(p.fd);
  }
  while (::waitpid(pid, &o.status, 0) < 0) {
    if (errno != EINTR) std::abort();
  }
  o.seconds = now() - start;
  // What the program covered counts as this input's coverage.
  for (std::size_t i = 0; i < fuzz::kCoverageBytes; ++i) {
    if (g_shared[i] != 0) g_counters[i] = static_cast<std::uint8_t>(g_counters[i] | g_shared[i]);
  }
  return o;
}

std::string describe(const std::vector<std::string>& args) {
  std::string text = "korvate";
  for (const std::string& a : args) text += " " + a;
  return text;
}

[[noreturn]] void violation(const std::string& what, const std::vector<std::string>& args,
                            const Outcome& o) {
  std::fprintf(stderr, "\n==== fuzz_run: %s\n==== run: %s\n", what.c_str(), describe(args).c_str());
  if (WIFEXITED(o.status)) {
    std::fprintf(stderr, "==== exit status %d after %.2f s\n", WEXITSTATUS(o.status), o.seconds);
  } else if (WIFSIGNALED(o.status)) {
    std::fprintf(stderr, "==== killed by signal %d after %.2f s\n", WTERMSIG(o.status), o.seconds);
  }
  const std::size_t tail = 16384;
  const std::string err = o.err.size() > tail ? o.err.substr(o.err.size() - tail) : o.err;
  std::fprintf(stderr, "==== program's standard error (end):\n%s\n====\n", err.c_str());
  std::abort();
}

bool has_sanitizer_report(const std::string& err) {
  for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                           "runtime error:", "SUMMARY: UndefinedBehaviorSanitizer",
                           "AddressSanitizer:DEADLYSIGNAL", "ERROR: UndefinedBehaviorSanitizer"}) {
    if (err.find(mark) != std::string::npos) return true;
  }
  return false;
}

void check_ended_well(const std::vector<std::string>& args, const Outcome& o) {
  if (o.timed_out) violation("hang: no end within the time limit", args, o);
  if (has_sanitizer_report(o.err)) violation("sanitizer report", args, o);
  if (!WIFEXITED(o.status)) violation("died of a signal", args, o);
  const int code = WEXITSTATUS(o.status);
  if (code != 0 && code != 2) violation("exit status other than 0 and 2", args, o);
}

// The value of a statistics line such as "\t     # of memos: 12", or "".
std::string statistic(const std::string& out, const char* label) {
  const std::size_t at = out.rfind(label);
  if (at == std::string::npos) return "";
  const std::size_t end = out.find('\n', at);
  return out.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

bool lists_problem(const std::string& out) {
  for (const char* label : {"Deleted  \n", "Lost     \n", "Too big  \n", "Hex code \n"}) {
    if (out.find(label) != std::string::npos) return true;
  }
  return false;
}

struct Snapshot {
  std::vector<std::uint8_t> table, memo;
};

using Bytes = std::vector<std::uint8_t>;

bool is_visual_foxpro(std::uint8_t version) { return version >= 0x30 && version <= 0x32; }
bool is_dbase7(std::uint8_t version) { return version == 0x04 || version == 0x8C; }

// Where a table keeps what a pack may change: the flag byte of each record and
// the memo pointers, and in the header the version byte, the date, the
// production MDX flag and the terminator. Read from the table's bytes as the
// program reads them; ok is false when they do not describe a readable table.
struct TableLayout {
  bool ok = false;
  bool dbase2 = false;
  bool visual_foxpro = false;  // 4-byte binary pointers; the header is the table's own
  bool dbase7 = false;         // 48-byte descriptors from 68; the header is the table's own
  std::size_t header_size = 0, record_size = 0, terminator_at = 0;
  std::uint32_t count = 0;
  std::vector<std::pair<std::size_t, std::size_t>> memo_spans;  // [start, end) in a record
};

TableLayout table_layout(const Bytes& t) {
  TableLayout l;
  if (t.empty()) return l;
  l.dbase2 = t[0] == 2;
  l.visual_foxpro = is_visual_foxpro(t[0]);
  l.dbase7 = is_dbase7(t[0]);
  const std::size_t block = l.dbase2 ? 8 : 32;
  const std::size_t head = l.dbase2 ? 8 : l.dbase7 ? 68 : 32;
  const std::size_t descriptor = l.dbase2 ? 16 : l.dbase7 ? 48 : 32;
  if (t.size() < block) return l;
  std::size_t fields = 0;
  if (l.dbase2) {
    l.count = fuzz::le16(t.data() + 1);
    l.record_size = fuzz::le16(t.data() + 6);
    l.header_size = 521;
    fields = 32;
  } else {
    l.count = static_cast<std::uint32_t>(t[4] | t[5] << 8 | t[6] << 16) |
              static_cast<std::uint32_t>(t[7]) << 24;
    l.header_size = fuzz::le16(t.data() + 8);
    l.record_size = fuzz::le16(t.data() + 10);
    fields = l.header_size < head ? 0 : (l.header_size - head) / descriptor;
  }
  std::size_t offset = 1, i = 0;
  for (; i < fields; ++i) {
    const std::size_t at = head + descriptor * i;
    if (at + descriptor > t.size()) return l;
    if (t[at] == 0x00 || t[at] == 0x0D) break;
    const char type = static_cast<char>(t[at + (l.dbase7 ? 32 : 11)]);
    std::size_t length = l.dbase2 ? t[at + 12] : l.dbase7 ? t[at + 33] : t[at + 16];
    if (!l.dbase2 && !l.dbase7 && type == 'C') length |= std::size_t{t[at + 17]} << 8;
    // Memo fields, and the fields of pictures and objects, which live in the
    // memo file too.
    const bool object = l.visual_foxpro ? (type == 'G' || type == 'W') && length == 4
                                        : (type == 'G' || type == 'P' || type == 'B') &&
                                              (length == 10 || length == 4);
    if (type == 'M' || object) l.memo_spans.emplace_back(offset, offset + length);
    offset += length;
  }
  l.terminator_at = head + descriptor * i;
  l.ok = true;
  return l;
}

// A memo pointer as a pack leaves it: blanks, or a block number right-aligned
// (any 4 bytes in a field 4 bytes wide).
bool written_pointer(const TableLayout& l, const std::uint8_t* p, std::size_t n) {
  if (n == 4) return true;
  if (l.visual_foxpro) return false;
  std::size_t i = 0;
  while (i < n && p[i] == ' ') ++i;
  if (i == n) return true;
  for (; i < n; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
  }
  return true;
}

// Whether byte j of a record may differ after a pack, and how: the flag byte
// only becomes ' ' (with /D), a memo pointer only as written_pointer says.
std::string record_change_fault(const TableLayout& l, const std::uint8_t* before,
                                const std::uint8_t* after, bool disregard) {
  for (std::size_t j = 0; j < l.record_size; ++j) {
    if (before[j] == after[j]) continue;
    if (j == 0) {
      if (!(disregard && after[0] == ' ')) return "the flag byte of a record changed";
      continue;
    }
    const auto span = std::find_if(l.memo_spans.begin(), l.memo_spans.end(),
                                   [j](const auto& s) { return j >= s.first && j < s.second; });
    if (span == l.memo_spans.end()) return "a byte outside the memo pointers changed";
    if (!written_pointer(l, after + span->first, span->second - span->first)) {
      return "a memo pointer was written in another form";
    }
  }
  return "";
}

// The changes that an in-place pack made to its table, or what is wrong with them.
std::string in_place_fault(const Bytes& before, const Bytes& after, bool disregard) {
  const TableLayout l = table_layout(before);
  if (!l.ok) return "";
  if (after.size() != before.size()) return "the table changed its size";
  const std::size_t header_end = std::min(before.size(), l.header_size);
  for (std::size_t j = 0; j < header_end; ++j) {
    if (before[j] == after[j]) continue;
    const bool date = l.dbase2 ? (j >= 3 && j <= 5) : (j >= 1 && j <= 3);
    // Visual FoxPro and dBASE 7 tables keep their version byte, Visual
    // FoxPro its flags too; every header gets its terminator.
    const bool own_version = !l.visual_foxpro && !l.dbase7;
    const bool owned = (own_version && j == 0) || (!l.dbase2 && !l.visual_foxpro && j == 28) ||
                       (j == l.terminator_at && after[j] == 0x0D);
    if (date || owned) continue;
    return "header byte " + std::to_string(j) + " changed";
  }
  for (std::size_t r = 0; r < l.count; ++r) {
    const std::size_t at = l.header_size + r * l.record_size;
    if (at + l.record_size > before.size()) break;
    const std::string fault =
        record_change_fault(l, before.data() + at, after.data() + at, disregard);
    if (!fault.empty()) return fault + " (record " + std::to_string(r + 1) + ")";
  }
  return "";
}

// The records of a new table against those of the input.
std::string new_table_fault(const Bytes& input, const Bytes& output, bool disregard) {
  const TableLayout in = table_layout(input), out = table_layout(output);
  if (!in.ok) return "";
  if (!out.ok || out.record_size != in.record_size) return "the new table has another layout";
  if ((in.visual_foxpro || in.dbase7) && in.header_size >= 32) {
    // The version byte, bytes 8-31 and the header behind them are the
    // input's, but for the terminator behind the last descriptor.
    if (output.size() < in.header_size || input.size() < in.header_size || output[0] != input[0]) {
      return "the new table's header differs from the input's";
    }
    for (std::size_t j = 8; j < in.header_size; ++j) {
      if (input[j] != output[j] && !(j == in.terminator_at && output[j] == 0x0D)) {
        return "the new table's header differs from the input's";
      }
    }
  }
  for (std::size_t r = 0; r < in.count; ++r) {
    const std::size_t from = in.header_size + r * in.record_size;
    const std::size_t to = out.header_size + r * out.record_size;
    if (from + in.record_size > input.size()) break;
    if (to + out.record_size > output.size()) return "the new table lacks records";
    const std::string fault =
        record_change_fault(in, input.data() + from, output.data() + to, disregard);
    if (!fault.empty()) return fault + " (record " + std::to_string(r + 1) + ")";
  }
  return "";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  g_shared_fd = ::memfd_create("korvate-fuzz-counters", 0);  // inherited by the program
  if (g_shared_fd < 0 || ::ftruncate(g_shared_fd, fuzz::kCoverageBytes) != 0) std::abort();
  void* shared =
      ::mmap(nullptr, fuzz::kCoverageBytes, PROT_READ | PROT_WRITE, MAP_SHARED, g_shared_fd, 0);
  if (shared == MAP_FAILED) std::abort();
  g_shared = static_cast<std::uint8_t*>(shared);
  if (const char* program = std::getenv("KORVATE_FUZZ_PROGRAM")) g_program = program;
  if (const char* limit = std::getenv("KORVATE_FUZZ_CHILD_TIMEOUT")) {
    g_time_limit = std::max(0.1, std::strtod(limit, nullptr));
  }
  // Inherited by the program: a file that grows past the limit kills it
  // (SIGXFSZ), which counts as a failure; no core files.
  const rlimit fsize = {kFileSizeLimit, kFileSizeLimit};
  const rlimit core = {0, 0};
  if (::setrlimit(RLIMIT_FSIZE, &fsize) != 0 || ::setrlimit(RLIMIT_CORE, &core) != 0) std::abort();
  ::signal(SIGPIPE, SIG_IGN);
  fuzz::scratch_dir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::size_t table_size = std::min<std::size_t>(fuzz::le16(data), size - 4);
  const Options options = decode_options(fuzz::le16(data + 2));
  const std::uint8_t* table = data + 4;
  const std::uint8_t* memo = table + table_size;
  const std::size_t memo_size = size - 4 - table_size;
  const bool fox = table_size > 0 && (table[0] == 0xF5 || is_visual_foxpro(table[0]));
  const std::string memo_name = fox ? "T.FPT" : "T.DBT";

  const std::string parent = fuzz::scratch_dir() + "/run";
  const std::string work = parent + "/w";
  fuzz::remove_tree(parent);
  if (::mkdir(parent.c_str(), 0755) != 0 || ::mkdir(work.c_str(), 0755) != 0 ||
      !fuzz::write_file(work + "/T.DBF", table, table_size) ||
      !fuzz::write_file(work + "/" + memo_name, memo, memo_size)) {
    std::perror("fuzz_run: scratch files");
    std::abort();
  }
  const std::vector<std::string> parent_before = fuzz::list_dir(parent);
  const std::vector<std::string> work_before = fuzz::list_dir(work);

  std::vector<std::string> args = {"T"};
  args.insert(args.end(), options.args.begin(), options.args.end());
  const Outcome o = run_program(work, args);
  check_ended_well(args, o);
  const bool completed = WEXITSTATUS(o.status) == 0;

  if (fuzz::list_dir(parent) != parent_before) {
    violation("something was created beside the working directory", args, o);
  }
  const std::vector<std::string> work_after = fuzz::list_dir(work);
  static const std::set<std::string> kNamed = {"T.DBF",   "T.DBT",   "T.FPT",
                                               "NEW.DBF", "NEW.DBT", "NEW.FPT"};
  for (const std::string& name : work_after) {
    if (kNamed.count(name) == 0) violation("left the file " + name + " behind", args, o);
    if (!options.new_table && name.rfind("NEW.", 0) == 0) {
      violation("created " + name + " without /O", args, o);
    }
  }
  if (!options.pack && work_after != work_before) {
    violation("check mode changed the directory", args, o);
  }

  const bool input_must_stay = !options.in_place || !completed;
  if (input_must_stay) {
    Snapshot now;
    if (!fuzz::read_file(work + "/T.DBF", &now.table) ||
        !fuzz::read_file(work + "/" + memo_name, &now.memo)) {
      violation("an input file is gone", args, o);
    }
    if (now.table != std::vector<std::uint8_t>(table, table + table_size)) {
      violation("the table was changed", args, o);
    }
    if (now.memo != std::vector<std::uint8_t>(memo, memo + memo_size)) {
      violation("the memo file was changed", args, o);
    }
  }

  // A completed pack changes nothing in the records but their flag bytes (with
  // /D) and memo pointers.
  if (options.pack && completed) {
    const bool disregard =
        std::find(options.args.begin(), options.args.end(), "/D") != options.args.end();
    const Bytes input(table, table + table_size);
    Bytes output;
    if (!fuzz::read_file(work + (options.new_table ? "/NEW.DBF" : "/T.DBF"), &output)) {
      violation("the packed table cannot be read", args, o);
    }
    const std::string fault = options.new_table ? new_table_fault(input, output, disregard)
                                                : in_place_fault(input, output, disregard);
    if (!fault.empty()) violation("pack: " + fault, args, o);
  }

  // A completed pack leaves files in which a check finds every memo sound and
  // the same memos, with the same data, as the pack moved.
  if (options.pack && completed) {
    const std::vector<std::string> check_args = {options.new_table ? "NEW" : "T"};
    const Outcome c = run_program(work, check_args);
    check_ended_well(check_args, c);
    if (WEXITSTATUS(c.status) != 0) violation("the packed files do not pass a check", args, c);
    if (lists_problem(c.out)) violation("the packed files hold problem memos", args, c);
    for (const char* label : {"# of memos:", "Total raw data:"}) {
      if (statistic(c.out, label) != statistic(o.out, label)) {
        violation(std::string("a check of the packed files counts another ") + label + " (" +
                      statistic(o.out, label) + " / " + statistic(c.out, label) + ")",
                  args, c);
      }
    }
  }
  return 0;
}
