// pack_lock_test.cpp: runs that meet on one table, and names that meet. A run
// holds a lock on its table from the moment it opens it to its end: shared
// for a check and for the input of a new table's pack, exclusive for an
// in-place pack. A run that meets a lock in its way stops at once, before it
// prints or touches anything. An in-place pack of a table that bears the name
// of its memo file, scratch file or journal stops before it makes anything;
// a name with ':' is packed like any other on POSIX systems.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <utility>

#include "golden_store.h"
#include "pack_support.h"

namespace {

using fx::kDbase3Memo;
using fx::kDbase4Memo;
using fx::kFoxMemo;
using pk::PackPlan;

const std::string kInUse = pk::report("Error in opening file", "T.DBF", "in use by another run");
// A run that stops before it reads the table prints the banner and the line
// below it, nothing else.
const std::string kTagline = "-- Converts/packs dBASE IV/III+ memo files\n\n";
const std::string kNamedLikeMemo =
    pk::report("Error in parameter passed", "", "table named like its memo file");

PackPlan plan(const std::string& out_name = "", std::uint8_t kind = kDbase4Memo) {
  return pk::plan_for(pk::make_sample(kind, 512, pk::standard_records()), {"/P"}, out_name,
                      {kind, 512});
}

class pack_lock : public pk::PackTest {
 protected:
  std::map<std::string, fx::Bytes> snapshot() const {
    std::map<std::string, fx::Bytes> all;
    for (const std::string& name : files()) all[name] = get(name);
    return all;
  }
  // A run that met a lock: the banner and nothing else on standard output,
  // the report on standard error, and not a byte changed in the directory.
  void expect_refused(const std::vector<std::string>& args) const {
    SCOPED_TRACE(args.size() == 1 ? args[0] : args[0] + " " + args[1]);
    const std::map<std::string, fx::Bytes> before = snapshot();
    const Run r = run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(e2e::same_bytes(kTagline, e2e::after_banner(r.out)));
    EXPECT_TRUE(e2e::same_bytes(kInUse, r.err));
    EXPECT_EQ(snapshot(), before);
  }
};

// A file lock that another process holds, as flock(1) takes it in a script.
class HeldLock {
 public:
  HeldLock(const std::string& file, bool exclusive)
      : fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0) << file;
    EXPECT_EQ(::flock(fd_, exclusive ? LOCK_EX : LOCK_SH), 0);
  }
  ~HeldLock() { ::close(fd_); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

 private:
  int fd_;
};

// Which runs go on beside a lock that another process holds on the table.
TEST_F(pack_lock, ALockHeldOutsideKeepsOutTheRunsItMust) {
  if (e2e::windows_target()) GTEST_SKIP() << "flock() locks are POSIX locks";
  struct Case {
    bool held_exclusive;
    std::string out_name;  // empty: in place
    bool pack;
    bool refused;
  };
  const Case cases[] = {
      {false, "", false, false},    // check beside check
      {false, "OUT", true, false},  // a new table's input is only read
      {false, "", true, true},      // in place beside a check
      {true, "", false, true},     {true, "OUT", true, true}, {true, "", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.held_exclusive ? "exclusive" : "shared") + " lock held, " +
                 (!c.pack              ? "check"
                  : c.out_name.empty() ? "in place"
                                       : "new table"));
    for (const std::string& name : files()) std::filesystem::remove(path(name));
    const PackPlan p = plan(c.out_name);
    put_input(p);
    const HeldLock held(path("T.DBF"), c.held_exclusive);
    std::vector<std::string> args{"T"};
    if (c.pack) args.push_back("/P");
    if (!c.out_name.empty()) args.push_back("/O" + c.out_name);
    if (c.refused) {
      expect_refused(args);
    } else if (c.pack) {
      expect_completed(p, pack(p),
                       c.out_name.empty() ? "pack-IV_with_P_in_place" : "pack-IV_with_P_new_table");
    } else {
      const std::map<std::string, fx::Bytes> before = snapshot();
      const Run r = run(args);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(snapshot(), before);
    }
  }
}

// A script holds the lock with flock(1) around a command of its own; a run of
// the program started under it meets that lock as any other.
TEST_F(pack_lock, FlockOneKeepsTheProgramOutAsDocumented) {
  const char* flock_command = "/usr/bin/flock";
  if (e2e::windows_target() || !std::filesystem::exists(flock_command)) {
    GTEST_SKIP() << "needs flock(1) and a POSIX program";
  }
  const PackPlan p = plan();
  put_input(p);
  const std::map<std::string, fx::Bytes> before = snapshot();
  const auto under = [&](const char* how, const std::vector<std::string>& args) {
    std::vector<std::string> words{how, "T.DBF", e2e::korvate_path()};
    words.insert(words.end(), args.begin(), args.end());
    return e2e::run_program(flock_command, dir.path(), words);
  };
  for (const auto& [how, args] :
       {std::pair<const char*, std::vector<std::string>>{"-x", {"T"}}, {"-s", {"T", "/P"}}}) {
    SCOPED_TRACE(how);
    const Run r = under(how, args);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(e2e::same_bytes(kInUse, r.err));
    EXPECT_EQ(snapshot(), before);
  }
  const Run shared = under("-s", {"T"});
  EXPECT_EQ(shared.status, 0) << shared.err;
  EXPECT_EQ(snapshot(), before);
}

// The lock is on the file that the name finds, in whatever letter case, and
// it is had before the table's header is read: an empty table file that
// another run holds is in use, not damaged.
TEST_F(pack_lock, TheLockIsOnTheFileFoundBeforeAnythingIsRead) {
  if (e2e::windows_target()) GTEST_SKIP() << "flock() locks are POSIX locks";
  const PackPlan p = plan();
  put("t.dbf", p.table.build());
  put("t.dbt", p.memo.build());
  {
    const HeldLock held(path("t.dbf"), true);
    expect_refused({"T"});
  }
  std::filesystem::remove(path("t.dbf"));
  put("T.DBF", {});
  const HeldLock held(path("T.DBF"), true);
  expect_refused({"T"});
}

// An in-place pack that stands still right after each of its changes in
// turn, holding its lock: a check, a second pack in place and a new table's
// pack started then are all turned away without touching a thing, and the
// pack then completes as if alone. This covers the points after the table
// is closed for the commit too.
TEST_F(pack_lock, RunsStartedDuringAPackAreTurnedAway) {
  const PackPlan p = plan();
  const e2e::TempDir side;
  const std::string pause = side.file("PAUSED");
  const std::string faulty = e2e::faulty_program(KORVATE_FAULTY_BIN);
  bool finished = false;
  for (int n = 1; n <= 200 && !finished; ++n) {
    SCOPED_TRACE("KORVATE_PAUSE_AFTER=" + std::to_string(n));
    for (const std::string& name : files()) std::filesystem::remove(path(name));
    put_input(p);
    std::atomic<bool> done{false};
    Run first;
    before_ = pk::today();
    std::thread running([&] {
      first = e2e::run_under_test(
          faulty, dir.path(), {"T", "/P"},
          {{"KORVATE_PAUSE_AFTER", std::to_string(n)}, {"KORVATE_PAUSE_FILE", pause}});
      done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done && !std::filesystem::exists(pause) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    finished = done;
    const bool paused = !done && std::filesystem::exists(pause);
    if (paused) {
      expect_refused({"T"});
      expect_refused({"T", "/P"});
      expect_refused({"T", "/P", "/OOUT"});
    }
    std::filesystem::remove(pause);
    running.join();
    after_ = pk::today();
    ASSERT_TRUE(paused || finished) << "the pack neither stood still nor ended";
    expect_completed(p, first, "pack-IV_with_P_in_place");
  }
  EXPECT_TRUE(finished) << "the pack did not end";
}

struct NameMeeting {
  std::string name;
  std::uint8_t kind;         // of the table and its memo file
  std::string table;         // the table file's name on the disk
  std::string memo;          // the memo file's name on the disk
  std::string printed_memo;  // as the report names it
  std::vector<std::string> args;
};

void PrintTo(const NameMeeting& c, std::ostream* os) { *os << c.name; }

class pack_names_meet : public pack_lock, public testing::WithParamInterface<NameMeeting> {};

// The pack stops after the old memo file's lines, before it makes anything.
TEST_P(pack_names_meet, InPlaceStopsBeforeAnythingIsMade) {
  const NameMeeting& c = GetParam();
  const PackPlan p = plan("", c.kind);
  put(c.table, p.table.build());
  put(c.memo, p.memo.build());
  const std::map<std::string, fx::Bytes> before = snapshot();
  const Run r = run(c.args);
  EXPECT_TRUE(e2e::same_bytes(kNamedLikeMemo, r.err));
  EXPECT_TRUE(golden::same_as_stored("pack-names-meet-" + c.name, r));
  EXPECT_EQ(snapshot(), before);

  // Reading it, or packing it into a new table, is no danger to it.
  const Run check = run({c.args[0]});
  EXPECT_EQ(check.status, 0) << check.err;
  const Run copy = run({c.args[0], "/P", "/OOUT"});
  EXPECT_EQ(copy.status, 0) << copy.err;
  for (const auto& [name, bytes] : before) EXPECT_TRUE(e2e::same_bytes(bytes, get(name))) << name;
}

INSTANTIATE_TEST_SUITE_P(
    cases, pack_names_meet,
    testing::Values(
        // the new .DBT would be renamed over the table
        NameMeeting{"foxpro_table_named_dbt", kFoxMemo, "F.DBT", "F.FPT", "F.FPT", {"F.DBT", "/4"}},
        NameMeeting{"found_in_lower_case", kFoxMemo, "f.dbt", "f.fpt", "F.fpt", {"F.DBT", "/4"}},
        NameMeeting{
            "dbase4_table_named_fpt", kDbase4Memo, "T.FPT", "T.DBT", "T.DBT", {"T.FPT", "/7"}},
        NameMeeting{"table_named_dbc", kDbase4Memo, "T.DBC", "T.DBT", "T.DBT", {"T.DBC", "/P"}},
        NameMeeting{"table_named_dbj", kDbase3Memo, "T.DBJ", "T.DBT", "T.DBT", {"T.DBJ", "/P"}}),
    [](const testing::TestParamInfo<NameMeeting>& c) { return c.param.name; });

// The table's name holds ':', which POSIX file names may: the pack, its
// journal and its commit work as for any name.
TEST_F(pack_lock, ANameWithAColonIsPackedInPlace) {
  if (e2e::windows_target()) GTEST_SKIP() << "':' is no character of Windows file names";
  const PackPlan p = plan("", kDbase3Memo);
  put("a:b.DBF", p.table.build());
  put("a:b.DBT", p.memo.build());
  before_ = pk::today();
  const Run r = run({"a:b", "/P"});
  after_ = pk::today();
  EXPECT_EQ(r.status, 0) << r.err;
  const fx::Bytes table = get("a:b.DBF");
  const pk::Date date = run_date(table);
  EXPECT_EQ(files(), (std::set<std::string>{"a:b.DBF", "a:b.DBT"}));
  EXPECT_TRUE(e2e::same_bytes(pk::packed_in_place(p, date), table));
  EXPECT_TRUE(e2e::same_bytes(p.new_memo.build(), get("a:b.DBT")));
}

}  // namespace
