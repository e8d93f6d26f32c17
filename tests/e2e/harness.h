// harness.h: end-to-end tests of the built program. Each test gets a fresh
// scratch directory, writes its input files there (fixtures.h), runs the
// program in it as a user would (no shell, standard input from /dev/null),
// and compares what came out byte for byte.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fixtures.h"

namespace e2e {

// A new directory under $TMPDIR (or /tmp), removed with all it holds when the
// object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

struct Run {
  int status = -1;         // exit status; -1 when the program did not exit by itself
  int signal = 0;          // the signal that ended it, or 0
  bool timed_out = false;  // killed after the time limit
  std::string out;         // all bytes written to standard output
  std::string err;         // all bytes written to standard error
};

using Env = std::vector<std::pair<std::string, std::string>>;

// Runs program with args (argv[0] is the program's path) in dir, with env set
// on top of this process's environment; kills it after timeout_seconds.
// started, if given, gets the process id once it runs (for a test on another
// thread that sends it a signal).
using Started = std::function<void(int pid)>;
Run run_program(const std::string& program, const std::string& dir,
                const std::vector<std::string>& args, const Env& env = {},
                int timeout_seconds = 120, const Started& started = {});
// The program under test: as built, or the one that the environment variable
// KORVATE_E2E_PROGRAM names (korvate.exe of the Windows build, say).
const char* korvate_path();
// A program of the build under test: `built` as built, or the program that the
// environment variable `override_var` names.
std::string program_under_test(const char* built, const char* override_var);
// The program with failure injection: built, or KORVATE_E2E_FAULTY_PROGRAM.
std::string faulty_program(const char* built);
// Runs a program under test. When KORVATE_E2E_RUNNER is set (to "wine64", say),
// it runs the program: "RUNNER program args...". The report of a Windows
// program is in text mode; its CR LF line ends on standard output become LF,
// so that it compares with the same texts as everywhere.
Run run_under_test(const std::string& program, const std::string& dir,
                   const std::vector<std::string>& args, const Env& env = {},
                   const Started& started = {});
Run run_korvate(const std::string& dir, const std::vector<std::string>& args, const Env& env = {});
// The words that start the program under test: the runner's, if any, then the
// program's path (for a shell that starts it itself).
std::vector<std::string> command_words();
// Whether the program under test is a Windows program (its name ends in
// ".exe"). Tests of what Windows does not have (POSIX permission bits,
// symbolic links, FIFOs) skip themselves there, saying why.
bool windows_target();

// Names of the entries of dir, without "." and "..".
std::set<std::string> list_dir(const std::string& dir);

// Succeeds when both are equal; otherwise says where the first difference is,
// with a hex dump of both around it and an escaped text version.
//   EXPECT_TRUE(e2e::same_bytes(want, r.out));
testing::AssertionResult same_bytes(std::string_view want, std::string_view got);
testing::AssertionResult same_bytes(const fx::Bytes& want, const fx::Bytes& got);

// The first line of standard output is the banner,
// "KORVATE v<version> <date> by <author>".
testing::AssertionResult has_banner(const std::string& out);
// Everything behind the banner line (the tagline comes next); adds a test
// failure when the banner is missing.
std::string after_banner(const std::string& out);

// A test with its own scratch directory:
//   TEST_F(KorvateTest, ...) { put("T.DBF", t.build()); Run r = run({"T"}); ... }
class KorvateTest : public testing::Test {
 protected:
  using Run = e2e::Run;  // hides testing::Test::Run inside the tests

  std::string path(std::string_view name) const { return dir.file(name); }
  void put(std::string_view name, const fx::Bytes& data) const;
  fx::Bytes get(std::string_view name) const;
  Run run(const std::vector<std::string>& args, const Env& env = {}) const;
  std::set<std::string> files() const { return list_dir(dir.path()); }

  TempDir dir;
};

}  // namespace e2e
