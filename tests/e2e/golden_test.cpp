// golden_test.cpp: the stored runs of golden/<case>/, each run in a scratch
// directory of its own and compared byte for byte with what it stored.
//
// A case folder holds what goes in, written by hand:
//   args          the arguments behind the program's name, one a line
//   env           (optional) NAME=VALUE lines set on top of the environment
//   input         the name of the builder of the input files (golden_inputs.h),
//   in/           or the input files themselves, copied in as they are
//   posix         (optional) why the case does not apply to a Windows program,
//                 which then skips it
// and what came out, written by GOLDEN_UPDATE=1:
//   stdout.exact  standard output behind the banner line (whose version and
//                 date change with every release; the line itself is checked)
//                 or, for a report over 256 KiB, stdout.hash: its size and hash
//   stderr.exact  standard error (stderr.hash likewise)
//   status        the exit status
//   files         every file in the directory afterwards, one a line, by name:
//                   NAME input             as the input left it
//                   NAME exact             the bytes of out/NAME
//                   NAME hash SIZE HASH    its size and FNV-1a hash (over 16 KiB)
//                   NAME/ dir              a directory
//                   NAME link TARGET       a symbolic link
//                   NAME special           a named pipe or the like
//                 "dated" behind exact or hash: a table whose header carries
//                 the day of the run, stored as zeros there.
//
//   GOLDEN_UPDATE=1 ctest -R golden   rewrites what came out; review the diff
//   GOLDEN_CASE=prefix                runs only the cases whose name starts so
// A case that differs leaves what its run gave in golden-got/<case>/ of the
// build directory, in the form above, to compare with the stored one.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "golden_inputs.h"
#include "golden_store.h"
#include "harness.h"

namespace {

namespace fs = std::filesystem;
using fx::Bytes;
using Date = std::array<std::uint8_t, 3>;  // year - 1900, month, day

const std::string kGoldenDir = KORVATE_GOLDEN_DIR;
const std::string kGotDir = KORVATE_GOLDEN_GOT;
constexpr std::size_t kExactFileBytes = 16 * 1024;
constexpr std::size_t kExactStreamBytes = 256 * 1024;

bool env_is(const char* name, const char* value) {
  const char* v = std::getenv(name);
  return v != nullptr && std::string(v) == value;
}

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

std::string read_text(const fs::path& p) { return fx::text(fx::read_file(p.string())); }

void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  fx::write_file(p.string(), fx::bytes(text));
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string view(const Bytes& b) { return {b.begin(), b.end()}; }

Date today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return {static_cast<std::uint8_t>(local.tm_year), static_cast<std::uint8_t>(local.tm_mon + 1),
          static_cast<std::uint8_t>(local.tm_mday)};
}

// Where a table keeps the day of its last update: year, month and day at 1 in
// the dBASE III/IV layout, month, day and year at 3 in dBASE II's.
std::array<std::size_t, 3> date_places(const Bytes& table) {
  if (table[0] == fx::kDbase2) return {5, 3, 4};
  return {1, 2, 3};
}

bool is_table_name(const std::string& name) {
  if (name.size() < 4) return false;
  std::string ext = name.substr(name.size() - 4);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".dbf";
}

// ---- One run in the stored form ----------------------------------------------

struct FileAfter {
  std::string how;       // "input", "exact", "hash", "dir", "link" or "special"
  std::string target{};  // of a link
  bool dated = false;
  Bytes bytes{};  // exact and hash: the file, the run's date zeroed
};

struct Result {
  std::string out, err;
  int status = -1;
  std::map<std::string, FileAfter> files;
};

std::string manifest(const Result& r) {
  std::string text;
  for (const auto& [name, f] : r.files) {
    text += name + (f.how == "dir" ? "/ " : " ") + f.how;
    if (f.how == "link") text += " " + f.target;
    if (f.how == "hash") {
      const std::string digest = golden::stream_digest(view(f.bytes));
      text += " " + digest.substr(0, digest.size() - 1);  // without its line end
    }
    if (f.dated) text += " dated";
    text += "\n";
  }
  return text;
}

void write_stream(const fs::path& dir, const std::string& name, const std::string& data) {
  fs::remove(dir / (name + ".exact"));
  fs::remove(dir / (name + ".hash"));
  if (data.size() > kExactStreamBytes) {
    write_text(dir / (name + ".hash"), golden::stream_digest(data));
  } else {
    write_text(dir / (name + ".exact"), data);
  }
}

// Writes what came out of a run into a case folder (or a folder of golden-got).
void write_result(const fs::path& dir, const Result& r) {
  write_stream(dir, "stdout", r.out);
  write_stream(dir, "stderr", r.err);
  write_text(dir / "status", std::to_string(r.status) + "\n");
  write_text(dir / "files", manifest(r));
  fs::remove_all(dir / "out");
  for (const auto& [name, f] : r.files) {
    if (f.how == "exact") {
      fs::create_directories((dir / "out" / name).parent_path());
      fx::write_file((dir / "out" / name).string(), f.bytes);
    }
  }
}

// Every entry under root by its path inside it ('/' between folders), never
// following a link.
std::map<std::string, fs::directory_entry> tree(const fs::path& root) {
  std::map<std::string, fs::directory_entry> all;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    all[it->path().lexically_relative(root).generic_string()] = *it;
  }
  return all;
}

// The regular files under root with their bytes.
std::map<std::string, Bytes> regular_files(const fs::path& root) {
  std::map<std::string, Bytes> files;
  for (const auto& [name, entry] : tree(root)) {
    if (entry.symlink_status().type() == fs::file_type::regular) {
      files[name] = fx::read_file(entry.path().string());
    }
  }
  return files;
}

// What the directory holds after the run, measured against what was put in.
std::map<std::string, FileAfter> files_after(const fs::path& root,
                                             const std::map<std::string, Bytes>& input,
                                             const Date& before, const Date& after) {
  std::map<std::string, FileAfter> files;
  for (const auto& [name, entry] : tree(root)) {
    FileAfter f;
    const fs::file_type type = entry.symlink_status().type();
    if (type != fs::file_type::regular) {
      f.how = type == fs::file_type::directory ? "dir"
              : type == fs::file_type::symlink ? "link"
                                               : "special";
      if (type == fs::file_type::symlink)
        f.target = fs::read_symlink(entry.path()).generic_string();
      files[name] = f;
      continue;
    }
    f.bytes = fx::read_file(entry.path().string());
    const auto in = input.find(name);
    if (in != input.end() && in->second == f.bytes) {
      f.how = "input";
      f.bytes.clear();
      files[name] = f;
      continue;
    }
    if (is_table_name(name) && f.bytes.size() >= 32) {
      const auto at = date_places(f.bytes);
      const Date got{f.bytes[at[0]], f.bytes[at[1]], f.bytes[at[2]]};
      if (got == before || got == after) {
        f.dated = true;
        for (const std::size_t i : at) f.bytes[i] = 0;
      }
    }
    f.how = f.bytes.size() > kExactFileBytes ? "hash" : "exact";
    files[name] = f;
  }
  return files;
}

// ---- One case ------------------------------------------------------------------

struct Case {
  std::string name;
  fs::path dir;
};

struct Outcome {
  std::vector<std::string> failures;  // empty: as stored
  bool updated = false;
  std::string skipped{};  // why the case was not run
};

std::vector<Case> all_cases() {
  std::vector<Case> cases;
  const std::string only = env_or_empty("GOLDEN_CASE");
  for (const auto& entry : fs::directory_iterator(kGoldenDir)) {
    if (!entry.is_directory()) continue;
    const std::string name = entry.path().filename().string();
    if (name.rfind(only, 0) == 0) cases.push_back({name, entry.path()});
  }
  std::sort(cases.begin(), cases.end(),
            [](const Case& a, const Case& b) { return a.name < b.name; });
  return cases;
}

void add(std::vector<std::string>& failures, const testing::AssertionResult& r,
         const std::string& what) {
  if (!r) failures.push_back(what + ": " + r.message());
}

// Puts the case's input into dir and returns it, by name.
bool put_input(const Case& c, const e2e::TempDir& dir, std::vector<std::string>& failures) {
  if (fs::exists(c.dir / "in")) {
    for (const auto& [name, entry] : tree(c.dir / "in")) {
      if (entry.is_directory()) {
        fs::create_directories(dir.file(name));
      } else {
        fs::copy_file(entry.path(), dir.file(name));
      }
    }
    return true;
  }
  const std::vector<std::string> input = lines_of(read_text(c.dir / "input"));
  if (input.size() != 1) {
    failures.push_back("needs an input file naming one builder, or an in/ folder");
    return false;
  }
  const auto builder = golden::inputs().find(input[0]);
  if (builder == golden::inputs().end()) {
    failures.push_back("no input builder named " + input[0]);
    return false;
  }
  builder->second(golden::InputDir(dir.path()));
  return true;
}

Outcome run_case(const Case& c, bool update) {
  Outcome o;
  if (fs::exists(c.dir / "posix") && e2e::windows_target()) {
    o.skipped = read_text(c.dir / "posix");
    return o;
  }
  const e2e::TempDir dir;
  if (!put_input(c, dir, o.failures)) return o;
  const std::map<std::string, Bytes> input = regular_files(dir.path());
  const std::vector<std::string> args = lines_of(read_text(c.dir / "args"));
  e2e::Env env;
  for (const std::string& line : lines_of(read_text(c.dir / "env"))) {
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) env.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  if (args.empty()) o.failures.push_back("args is missing or empty");

  const Date before = today();
  const e2e::Run run = e2e::run_korvate(dir.path(), args, env);
  const Date after = today();
  if (run.timed_out) o.failures.push_back("timed out");
  if (run.signal != 0) o.failures.push_back("ended by signal " + std::to_string(run.signal));
  add(o.failures, e2e::has_banner(run.out), "standard output");

  Result got;
  const std::size_t eol = run.out.find('\n');
  got.out = eol == std::string::npos ? std::string() : run.out.substr(eol + 1);
  got.err = run.err;
  got.status = run.status;
  got.files = files_after(dir.path(), input, before, after);

  if (update) {
    write_result(c.dir, got);
    o.updated = true;
    return o;
  }
  for (const char* stream : {"stdout", "stderr"}) {
    const std::string& data = std::string(stream) == "stdout" ? got.out : got.err;
    if (fs::exists(c.dir / (std::string(stream) + ".exact"))) {
      add(o.failures, e2e::same_bytes(read_text(c.dir / (std::string(stream) + ".exact")), data),
          stream);
    } else {
      add(o.failures,
          e2e::same_bytes(read_text(c.dir / (std::string(stream) + ".hash")),
                          golden::stream_digest(data)),
          std::string(stream) + " (size and hash)");
    }
  }
  add(o.failures, e2e::same_bytes(read_text(c.dir / "status"), std::to_string(got.status) + "\n"),
      "exit status");
  add(o.failures, e2e::same_bytes(read_text(c.dir / "files"), manifest(got)), "files");
  for (const auto& [name, f] : got.files) {
    const fs::path stored = c.dir / "out" / name;
    if (f.how != "exact") continue;
    if (fs::exists(stored)) {
      add(o.failures, e2e::same_bytes(fx::read_file(stored.string()), f.bytes), "file " + name);
    } else {
      o.failures.push_back("no " + stored.string());
    }
  }
  if (!o.failures.empty()) {
    fs::remove_all(fs::path(kGotDir) / c.name);
    write_result(fs::path(kGotDir) / c.name, got);
    for (const char* name : {"args", "env", "input"}) {
      if (fs::exists(c.dir / name)) fs::copy_file(c.dir / name, fs::path(kGotDir) / c.name / name);
    }
  }
  return o;
}

// The cases run side by side on a few threads; each is one process of the
// program in a directory of its own, and only this thread reports.
TEST(golden, EveryCaseGivesItsStoredRun) {
  const bool update = env_is("GOLDEN_UPDATE", "1");
  const std::vector<Case> cases = all_cases();
  ASSERT_FALSE(cases.empty()) << "no case in " << kGoldenDir;
  std::vector<Outcome> outcomes(cases.size());
  std::atomic<std::size_t> next{0};
  const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < workers; ++w) {
    threads.emplace_back([&] {
      for (std::size_t i = next++; i < cases.size(); i = next++) {
        outcomes[i] = run_case(cases[i], update);
      }
    });
  }
  for (std::thread& t : threads) t.join();

  std::size_t failed = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (outcomes[i].updated) std::cout << "rewrote " << cases[i].dir.string() << "\n";
    if (!outcomes[i].skipped.empty()) {
      std::cout << "skipped " << cases[i].name << ": " << outcomes[i].skipped;
    }
    if (outcomes[i].failures.empty()) continue;
    ++failed;
    for (const std::string& f : outcomes[i].failures) {
      ADD_FAILURE() << "case " << cases[i].name << ": " << f;
    }
  }
  if (failed > 0) {
    std::cout << failed << " of " << cases.size() << " cases differ; what they gave is in "
              << kGotDir << "/<case>/ (GOLDEN_UPDATE=1 stores it: review that diff)\n";
  }
}

}  // namespace
