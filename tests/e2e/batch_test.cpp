// batch_test.cpp: a directory of tables in one run. A folder of generated
// tables (sound, damaged, refused, without memo fields, without its memo
// file, in use by another run, found through a link; beside a subdirectory,
// a directory and a named pipe whose names end in ".DBF", and a text file)
// runs as one batch with each set of options. Each table's part of the
// batch's output is byte for byte the output of that table's run alone with
// the same options, and every file the batch leaves is the one that table's
// run alone leaves. A batch of many tables that stop halfway shows that a
// run that stops lets go of everything it held.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "pack_support.h"

namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

const std::string kTagline = "-- Converts/packs dBASE IV/III+ memo files\n\n";

std::string table_line(std::size_t k, std::size_t n) {
  char line[64];
  std::snprintf(line, sizeof line, "\t%16s %zu of %zu\n", "Table:", k, n);
  return (k > 1 ? "\n" : "") + std::string(line);
}

std::string summary(const std::vector<std::pair<std::string, std::string>>& rows) {
  char line[256];
  std::snprintf(line, sizeof line, "\n\t%16s %zu\n", "Tables:", rows.size());
  std::string text = line;
  for (const auto& [name, outcome] : rows) {
    std::snprintf(line, sizeof line, "\t%16s %s\n", (name + ":").c_str(), outcome.c_str());
    text += line;
  }
  return text;
}

// Everything under root, by relative name: a file's bytes, and what the other
// entries are (links are not followed).
Files snapshot(const std::string& root) {
  Files all;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(e.path(), root).generic_string();
    if (e.is_symlink()) {
      all[name] = "link to " + fs::read_symlink(e.path()).generic_string();
    } else if (e.is_regular_file()) {
      all[name] = fx::text(fx::read_file(e.path().string()));
    } else {
      all[name] = e.is_directory() ? "directory" : "other";
    }
  }
  return all;
}

// The tables of the folder: the input, and what each one's run gives.
struct Folder {
  std::map<std::string, fx::Bytes> files;  // under DATA/
  bool links = false;                      // 0.DBF and 0.DBT link to A's files
  bool pipe = false;                       // P.DBF is a named pipe
};

Folder make_folder() {
  Folder f;
  const pk::Sample sound = pk::make_sample(fx::kDbase4Memo, 512, pk::standard_records());
  f.files["A.DBF"] = sound.table.build();
  f.files["A.DBT"] = sound.memo.build();
  // One pointer past the end of the memo file: a check lists it as Lost, a
  // pack stops at it (with /D it clears it).
  pk::Sample damaged = pk::make_sample(fx::kDbase3Memo, 512, pk::standard_records());
  damaged.table.rows[1].values[pk::kNotes] = fx::ptr(999);
  f.files["B.DBF"] = damaged.table.build();
  f.files["B.DBT"] = damaged.memo.build();
  // No memo fields.
  fx::Table plain;
  plain.version = fx::kDbase3;
  plain.fields = {{"NAME", 'C', 8}};
  plain.rows = {{' ', {"ALPHA"}}, {' ', {"BETA"}}};
  f.files["C.DBF"] = plain.build();
  // A memo field 8 bytes wide: refused after the table's lines.
  fx::Table narrow = sound.table;
  narrow.fields[pk::kMore].length = 8;
  for (fx::Row& r : narrow.rows) r.values[pk::kMore].clear();
  f.files["D.DBF"] = narrow.build();
  f.files["D.DBT"] = sound.memo.build();
  // Its memo file is gone.
  f.files["E.DBF"] = sound.table.build();
  // In use: another run packs it in place meanwhile.
  f.files["L.DBF"] = sound.table.build();
  f.files["L.DBT"] = sound.memo.build();
  // A FoxPro table in lower case: found after the upper-case names.
  const pk::Sample fox = pk::make_sample(fx::kFoxMemo, 64, pk::standard_records());
  f.files["e.dbf"] = fox.table.build();
  f.files["e.fpt"] = fox.memo.build();
  // Not tables: a text file, a subdirectory's table, a directory.
  f.files["NOTES.TXT"] = fx::bytes("not a table\r\n");
  f.files["SUB/A.DBF"] = sound.table.build();
  f.files["SUB/A.DBT"] = sound.memo.build();
  f.links = !e2e::windows_target();
  f.pipe = !e2e::windows_target();
  return f;
}

// The table names of the folder in the order of a batch.
std::vector<std::string> tables_of(const Folder& f) {
  std::vector<std::string> names;
  if (f.links) names.emplace_back("0.DBF");
  for (const char* name : {"A.DBF", "B.DBF", "C.DBF", "D.DBF", "E.DBF", "L.DBF", "e.dbf"}) {
    names.emplace_back(name);
  }
  return names;
}

// A run of the folder's own program that packs L.DBF in place and stands
// still after its first file operation, holding the table's lock.
class LockHolder {
 public:
  explicit LockHolder(const std::string& root) : pause_(side_.file("PAUSED")) {
    thread_ = std::thread([this, root] {
      e2e::run_under_test(e2e::faulty_program(KORVATE_FAULTY_BIN), root, {"DATA/L.DBF", "/P"},
                          {{"KORVATE_PAUSE_AFTER", "1"}, {"KORVATE_PAUSE_FILE", pause_}});
      done_ = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done_ && !fs::exists(pause_) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(fs::exists(pause_)) << "the pack that holds the lock did not stand still";
  }
  // Lets the pack go on and waits for its end.
  ~LockHolder() {
    std::error_code ignored;
    fs::remove(pause_, ignored);
    thread_.join();
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

 private:
  e2e::TempDir side_;
  std::string pause_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

struct BatchCase {
  std::string name;
  std::string directory;  // the table argument
  std::vector<std::string> options;
  std::string output;  // /O's directory, as given
  bool held = false;   // L.DBF is in use by another run
  // How each table's run ends, in the order of tables_of.
  std::vector<std::string> outcomes;
};

void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.name; }

// In the outcomes below, %d stands for the directory as given.
const std::string kInUse = "stopped: Error in opening file: %dL.DBF in use by another run";

class batch : public testing::TestWithParam<BatchCase> {
 protected:
  // A new folder with the input in DATA/ (and OUT/ for a pack with /O).
  std::unique_ptr<e2e::TempDir> fresh(const Folder& f, bool with_output) const {
    auto root = std::make_unique<e2e::TempDir>();
    for (const auto& [name, bytes] : f.files) {
      fs::create_directories(fs::path(root->file("DATA/" + name)).parent_path());
      fx::write_file(root->file("DATA/" + name), bytes);
    }
    fs::create_directory(root->file("DATA/X.DBF"));
    if (f.links) {
      fs::create_symlink("A.DBF", root->file("DATA/0.DBF"));
      fs::create_symlink("A.DBT", root->file("DATA/0.DBT"));
    }
    if (f.pipe) {
      EXPECT_EQ(::mkfifo(root->file("DATA/P.DBF").c_str(), 0644), 0);
    }
    if (with_output) fs::create_directory(root->file("OUT"));
    return root;
  }
  // Runs args in a fresh folder (with L.DBF held when the case says so):
  // the run, and everything in the folder afterwards.
  std::pair<e2e::Run, Files> run_fresh(const Folder& f,
                                       const std::vector<std::string>& args) const {
    const BatchCase& c = GetParam();
    const auto root = fresh(f, !c.output.empty());
    e2e::Run r;
    {
      std::optional<LockHolder> holder;
      if (c.held) holder.emplace(root->path());
      r = e2e::run_korvate(root->path(), args);
    }
    return {r, snapshot(root->path())};
  }
};

// Each table's part of the batch is that table's run alone; the files the
// batch leaves are those the tables' runs alone leave, each its own.
TEST_P(batch, EachTableRunsAsItsOwnRun) {
  const BatchCase& c = GetParam();
  const Folder f = make_folder();
  const std::vector<std::string> tables = tables_of(f);
  ASSERT_EQ(c.outcomes.size(), tables.size());

  // The folder as it stands when no table of it is run (the pack that holds
  // L.DBF has packed it by then).
  const Files untouched = run_fresh(f, {"DATA/NO-SUCH"}).second;
  std::string want_out = kTagline;
  std::string want_err;
  Files want_files = untouched;
  std::vector<std::pair<std::string, std::string>> rows;
  bool stopped = false;
  for (std::size_t k = 0; k < tables.size(); ++k) {
    const std::string& table = tables[k];
    SCOPED_TRACE(table);
    std::vector<std::string> args{c.directory + table};
    args.insert(args.end(), c.options.begin(), c.options.end());
    if (!c.output.empty()) args.push_back("/O" + c.output + table);
    const auto [alone, files] = run_fresh(f, args);
    const std::string out = e2e::after_banner(alone.out);
    ASSERT_EQ(out.substr(0, kTagline.size()), kTagline);
    want_out += table_line(k + 1, tables.size()) + out.substr(kTagline.size());
    std::string outcome = c.outcomes[k];
    if (const std::size_t at = outcome.find("%d"); at != std::string::npos) {
      outcome.replace(at, 2, c.directory);
    }
    rows.emplace_back(table, outcome);
    if (outcome.starts_with("stopped: ")) {
      stopped = true;
      // The run alone ends with the report, which the summary repeats
      // without its bell; the batch puts a line end behind it.
      std::string report = outcome.substr(9);
      report.insert(report.find(": ") + 2, "\a");
      EXPECT_EQ(alone.status, 2);
      EXPECT_TRUE(alone.err.ends_with(report)) << alone.err;
      want_err += alone.err + "\n";
    } else if (outcome == "no memo") {
      // Alone it stops with the report of a table without memo fields;
      // the batch prints its lines but no report.
      EXPECT_EQ(alone.status, 2);
      EXPECT_TRUE(e2e::same_bytes(
          pk::report("Error in parameter passed", "", "no memo fields in file"), alone.err));
    } else {
      EXPECT_EQ(alone.status, 0) << alone.err;
      want_err += alone.err;
    }
    // What this table's run changed, made or removed.
    for (const auto& [name, bytes] : files) {
      const auto before = untouched.find(name);
      if (before == untouched.end() || before->second != bytes) want_files[name] = bytes;
    }
    for (const auto& [name, bytes] : untouched) {
      if (!files.contains(name)) want_files.erase(name);
    }
  }
  want_out += summary(rows);

  std::vector<std::string> args{c.directory};
  args.insert(args.end(), c.options.begin(), c.options.end());
  if (!c.output.empty()) args.push_back("/O" + c.output);
  const auto [run, files] = run_fresh(f, args);
  EXPECT_TRUE(e2e::has_banner(run.out));
  EXPECT_TRUE(e2e::same_bytes(want_out, e2e::after_banner(run.out)));
  EXPECT_TRUE(e2e::same_bytes(want_err, run.err));
  EXPECT_EQ(run.status, stopped ? 2 : 0);
  EXPECT_EQ(files, want_files);
}

std::vector<std::string> outcomes_of(const std::vector<std::string>& common, bool links) {
  std::vector<std::string> all = common;
  if (!links) all.erase(all.begin());
  return all;
}

std::vector<BatchCase> batch_cases() {
  const bool links = !e2e::windows_target();
  const std::string lost_stop = "stopped: Error must stop:  errors found in file(s)";
  const std::string narrow = "stopped: Error in parameter passed:  memo field not 10 bytes wide";
  const std::string no_memo_file = "stopped: Error in opening file: %dE.DBT ";
  // e.dbf beside E.DBF: where names differ in letter case only, the memo file
  // may be the other table's, and a pack in place would rewrite it.
  const bool case_twins = !e2e::windows_target();
  const std::string twin_in_place =
      case_twins ? "stopped: Error in parameter passed:  another table shares the memo file" : "ok";
  std::vector<BatchCase> cases;
  // 0 (a link to A), A, B, C, D, E, L, e
  cases.push_back(
      {"check",
       "DATA/",
       {},
       "",
       true,
       outcomes_of({"ok", "ok", "1 problem", "no memo", narrow, "E.DBT", kInUse, "ok"}, links)});
  cases.push_back(
      {"check_listing_every_memo_in_any_letter_case",
       "data/",
       {"/I"},
       "",
       false,
       outcomes_of({"ok", "ok", "1 problem", "no memo", narrow, "E.DBT", "ok", "ok"}, links)});
  cases.push_back(
      {"new_tables_into_a_directory",
       "DATA/",
       {"/P"},
       "OUT/",
       true,
       outcomes_of({"ok", "ok", lost_stop, "no memo", narrow, "E.DBT", kInUse, "ok"}, links)});
  cases.push_back(
      {"new_tables_with_D_and_backslashes",
       "DATA\\",
       {"/P", "/D", "/4"},
       "OUT\\",
       false,
       outcomes_of({"ok", "ok", "1 problem", "no memo", narrow, "E.DBT", "ok", "ok"}, links)});
  cases.push_back({"in_place",
                   "DATA/",
                   {"/P"},
                   "",
                   true,
                   outcomes_of({"stopped: Error in parameter passed:  linked file needs /O", "ok",
                                lost_stop, "no memo", narrow, "E.DBT", kInUse, twin_in_place},
                               links)});
  for (BatchCase& c : cases) {
    for (std::string& o : c.outcomes) {
      if (o == "E.DBT") o = no_memo_file;
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(cases, batch, testing::ValuesIn(batch_cases()),
                         [](const testing::TestParamInfo<BatchCase>& c) { return c.param.name; });

// Tables that stop halfway through their packs, more than a run may have
// files open at once, and a sound one behind them: each run that stops has
// let go of its files and its lock, so the next one starts as if alone.
class batch_of_stops : public e2e::KorvateTest {};

TEST_F(batch_of_stops, LeaveNothingHeldForTheNextTable) {
  pk::Sample damaged = pk::make_sample(fx::kDbase4Memo, 512, pk::standard_records());
  damaged.table.rows[4].values[pk::kNotes] = fx::ptr(999);
  const pk::Sample sound = pk::make_sample(fx::kDbase4Memo, 512, pk::standard_records());
  std::map<std::string, fx::Bytes> input;
  std::vector<std::pair<std::string, std::string>> rows;
  for (int i = 1; i <= 24; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "T%02d", i);
    input["DATA/" + std::string(name) + ".DBF"] = damaged.table.build();
    input["DATA/" + std::string(name) + ".DBT"] = damaged.memo.build();
    rows.emplace_back(std::string(name) + ".DBF",
                      "stopped: Error must stop:  errors found in file(s)");
  }
  input["DATA/Z.DBF"] = sound.table.build();
  input["DATA/Z.DBT"] = sound.memo.build();
  rows.emplace_back("Z.DBF", "ok");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"DATA", "/P"}, std::vector<std::string>{"DATA", "/P", "/OOUT"}}) {
    SCOPED_TRACE(args.back());
    for (const std::string& name : files()) fs::remove_all(path(name));
    for (const auto& [name, bytes] : input) {
      fs::create_directories(fs::path(path(name)).parent_path());
      put(name, bytes);
    }
    fs::create_directory(path("OUT"));
    const Run r = run(args);
    EXPECT_EQ(r.status, 2);
    const std::string out = e2e::after_banner(r.out);
    EXPECT_TRUE(out.ends_with(summary(rows))) << out;
    // The sound table alone, as its own run gives it.
    const bool in_place = args.size() == 2;
    Files want;
    for (const auto& [name, bytes] : input) want[name] = fx::text(bytes);
    want["DATA"] = "directory";
    want["OUT"] = "directory";
    const Files got = snapshot(dir.path());
    for (const auto& [name, bytes] : got) {
      if (name.find("Z.") != std::string::npos) want[name] = bytes;
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(got.contains("OUT/Z.DBF"), !in_place);
    if (in_place) {
      EXPECT_NE(got.at("DATA/Z.DBT"), fx::text(sound.memo.build())) << "Z was packed";
    }
  }
}

}  // namespace

namespace {

// What ends a batch before its first table: the banner, the report, and not
// a byte changed; the run of a table of the directory's name is that table's.
struct Refusal {
  std::string name;
  std::vector<std::string> args;
  std::string item;
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class batch_refused : public e2e::KorvateTest, public testing::WithParamInterface<Refusal> {};

TEST_P(batch_refused, BeforeAnythingIsOpened) {
  const Refusal& c = GetParam();
  const pk::Sample sound = pk::make_sample(fx::kDbase4Memo, 512, pk::standard_records());
  fs::create_directories(path("DATA/SUB"));
  fs::create_directories(path("EMPTY/SUB"));
  fs::create_directory(path("EMPTY/X.DBF"));
  put("EMPTY/NOTES.TXT", fx::bytes("no table\r\n"));
  put("EMPTY/SUB/A.DBF", sound.table.build());
  put("DATA/A.DBF", sound.table.build());
  put("DATA/A.DBT", sound.memo.build());
  put("FILE", fx::bytes("a file\r\n"));
  const Files before = snapshot(dir.path());
  const Run r = run(c.args);
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(e2e::same_bytes(kTagline, e2e::after_banner(r.out)));
  EXPECT_TRUE(e2e::same_bytes(pk::report("Error in parameter passed", "", c.item), r.err));
  EXPECT_EQ(snapshot(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    cases, batch_refused,
    testing::Values(
        Refusal{"output_missing", {"DATA", "/P", "/OOUT"}, "/O names no directory"},
        Refusal{"output_a_file", {"DATA", "/P", "/OFILE"}, "/O names no directory"},
        Refusal{"output_the_tables_directory",
                {"DATA", "/3", "/Odata/SUB/.."},
                "/O names the tables' own directory"},
        Refusal{"no_tables_only_other_entries", {"EMPTY", "/P"}, "no tables in directory"},
        Refusal{"output_before_no_tables", {"EMPTY", "/P", "/OMISSING"}, "/O names no directory"},
        Refusal{"option_first", {"DATA", "/P", "/X", "/OOUT"}, "/X"}),
    [](const testing::TestParamInfo<Refusal>& c) { return c.param.name; });

// A table of the directory's name keeps its meaning; without /O's pack, /O
// names nothing and is not looked at.
class batch_named : public e2e::KorvateTest {};

TEST_F(batch_named, ATableOfTheNameIsRunAlone) {
  const pk::Sample sound = pk::make_sample(fx::kDbase4Memo, 512, pk::standard_records());
  put("DATA.DBF", sound.table.build());
  put("DATA.DBT", sound.memo.build());
  fs::create_directory(path("DATA"));
  put("DATA/A.DBF", sound.table.build());
  put("DATA/A.DBT", sound.memo.build());
  const Run alone = run({"DATA"});
  EXPECT_EQ(alone.status, 0) << alone.err;
  EXPECT_NE(alone.out.find("DBF name: DATA.DBF\n"), std::string::npos);
  EXPECT_EQ(alone.out.find("Table:"), std::string::npos);
  // The directory's tables, with /O ignored as a check ignores it.
  fs::remove(path("DATA.DBF"));
  const Run batch = run({"DATA", "/OMISSING"});
  EXPECT_EQ(batch.status, 0) << batch.err;
  EXPECT_TRUE(batch.out.ends_with(summary({{"A.DBF", "ok"}}))) << batch.out;
}

}  // namespace
