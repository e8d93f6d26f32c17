// pack_other_writer_test.cpp: an in-place pack beside programs that take no
// lock and write the table or the memo file while it runs (held at named
// points of its commit), and the places where a pack in place cannot be safe:
// a file system without locks, a memo file that another table shares, files
// that are not to be written. The table and the memo file end as the other
// program left them or as the pack leaves them, never with a change lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "pack_support.h"

namespace {

using fx::kDbase4Memo;
using pk::PackPlan;

const std::string kStop = "Error must stop";

PackPlan standard_plan() {
  return pk::plan_for(pk::make_sample(kDbase4Memo, 512, pk::standard_records()), {"/P"}, "",
                      {kDbase4Memo, 512});
}

// Writes bytes at `at` of a file, as another program saves it.
void overwrite(const std::string& file, std::size_t at, const fx::Bytes& bytes) {
  fx::Bytes all = fx::read_file(file);
  ASSERT_LE(at + bytes.size(), all.size());
  std::copy(bytes.begin(), bytes.end(), all.begin() + static_cast<std::ptrdiff_t>(at));
  fx::write_file(file, all);
}

// A save that whole-second times do not show: the file's time of the last
// change of its data is set back to what it was (the system still moves the
// time of the last change of the file itself, which no program can set).
void save_unseen(const std::string& file, std::size_t at, const fx::Bytes& bytes) {
  const auto when = std::filesystem::last_write_time(file);
  overwrite(file, at, bytes);
  std::filesystem::last_write_time(file, when);
}

class pack_other_writer : public pk::PackTest {
 protected:
  // Runs `T /P` held at the named point of its commit, does what another
  // program does there, and lets the pack go on.
  Run pack_meeting(const std::string& point, const std::function<void()>& other) {
    const e2e::TempDir side;
    const std::string pause = side.file("PAUSED");
    std::atomic<bool> done{false};
    Run r;
    std::thread running([&] {
      r = e2e::run_under_test(e2e::faulty_program(KORVATE_FAULTY_BIN), dir.path(), {"T", "/P"},
                              {{"KORVATE_PAUSE_AT", point}, {"KORVATE_PAUSE_FILE", pause}});
      done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done && !std::filesystem::exists(pause) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const bool paused = !done && std::filesystem::exists(pause);
    if (paused) other();
    std::filesystem::remove(pause);
    running.join();
    EXPECT_TRUE(paused) << "the pack did not stand at " << point;
    return r;
  }

  std::string memo_path() const { return path("T.DBT"); }
  std::string table_path() const { return path("T.DBF"); }
};

// What another program does, and where the pack stands meanwhile.
struct Meeting {
  std::string name;
  std::string point;  // "seal", "sealed" or "written"
  // Changes the files (table_edit: offsets and bytes into T.DBF, the same
  // for memo_edit into T.DBT; append: bytes added at the table's end, with
  // its record count raised by one).
  std::vector<std::pair<std::size_t, std::string>> table_edits;
  std::vector<std::pair<std::size_t, std::string>> memo_edits;
  bool append = false;
  bool keep_time = false;  // the saves set the data's time back
  std::string item;        // the pack's stop
};

void PrintTo(const Meeting& m, std::ostream* os) { *os << m.name; }

class pack_meets_writer : public pack_other_writer, public testing::WithParamInterface<Meeting> {};

// Offsets in the standard table and its memo file that the cases edit.
constexpr std::size_t kNameOfRecord = 0;  // field 0 (NAME) of a record
std::size_t name_at(const PackPlan& p, std::size_t record) {
  return p.table.record_at(record) + p.table.field_at(kNameOfRecord);
}
std::size_t notes_at(const PackPlan& p, std::size_t record) {
  return p.table.record_at(record) + p.table.field_at(1);
}

// The pack stops and leaves the table and the memo file exactly as the other
// program left them: the other program's bytes all there, the pack's own gone,
// no file of the pack left.
TEST_P(pack_meets_writer, LeavesEveryByteTheOtherProgramWrote) {
  const Meeting& m = GetParam();
  const PackPlan p = standard_plan();
  put_input(p);
  fx::Bytes table = p.table.build();
  fx::Bytes memo = p.memo.build();
  const auto apply = [](fx::Bytes& bytes, std::size_t at, const std::string& text) {
    std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  };
  for (const auto& [at, text] : m.table_edits) apply(table, at, text);
  for (const auto& [at, text] : m.memo_edits) apply(memo, at, text);
  if (m.append) {
    const std::size_t end = p.table.record_at(p.table.rows.size());
    const fx::Bytes record(table.begin() + static_cast<std::ptrdiff_t>(p.table.record_at(0)),
                           table.begin() + static_cast<std::ptrdiff_t>(p.table.record_at(1)));
    table.insert(table.begin() + static_cast<std::ptrdiff_t>(end), record.begin(), record.end());
    ++table[4];
  }
  const Run r = pack_meeting(m.point, [&] {
    const std::string t = table_path();
    const std::string d = memo_path();
    if (m.keep_time) {
      for (const auto& [at, text] : m.table_edits) save_unseen(t, at, fx::bytes(text));
      for (const auto& [at, text] : m.memo_edits) save_unseen(d, at, fx::bytes(text));
    } else {
      // What the other program's file holds, its own bytes among the pack's.
      fx::Bytes now = fx::read_file(t);
      for (const auto& [at, text] : m.table_edits) apply(now, at, text);
      if (m.append) {
        const std::size_t end = p.table.record_at(p.table.rows.size());
        const fx::Bytes record(table.begin() + static_cast<std::ptrdiff_t>(end),
                               table.begin() + static_cast<std::ptrdiff_t>(end) +
                                   static_cast<std::ptrdiff_t>(p.table.record_length()));
        now.insert(now.begin() + static_cast<std::ptrdiff_t>(end), record.begin(), record.end());
        ++now[4];
      }
      fx::write_file(t, now);
      for (const auto& [at, text] : m.memo_edits) overwrite(d, at, fx::bytes(text));
    }
  });
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_TRUE(r.err.ends_with(pk::report(kStop, "", m.item))) << r.err;
  expect_files({{"T.DBF", table}, {"T.DBT", memo}});
}

std::vector<Meeting> meetings() {
  const PackPlan p = standard_plan();
  const fx::Bytes memo = p.memo.build();
  const std::string hello = "Hello, World!";
  const auto hello_at = static_cast<std::size_t>(
      std::search(memo.begin(), memo.end(), hello.begin(), hello.end()) - memo.begin());
  const std::size_t name2 = name_at(p, 2);
  const std::size_t notes4 = notes_at(p, 4);
  const std::string changed_table = "table changed during the pack";
  const std::string changed_memo = "memo file changed during the pack";
  return {
      // Before the seal: a memo edited in place, its length kept; a record's
      // name saved within the same second (the data's time as before).
      {"memo_edited_in_place", "seal", {}, {{hello_at, "HELLO"}}, false, true, changed_memo},
      {"table_saved_in_the_same_second",
       "seal",
       {{name2, "GAMMA"}},
       {},
       false,
       true,
       changed_table},
      // After the seal, before the table is written: records appended, a
      // name changed in a record that the pack rewrites.
      {"records_appended_after_the_seal", "sealed", {}, {}, true, false, changed_table},
      {"name_changed_after_the_seal",
       "sealed",
       {{name2, "GAMMA"}},
       {},
       false,
       false,
       changed_table},
      // After the table is written, before the rename: a pointer and a name
      // of records that the pack rewrote, records appended, a memo edited.
      {"pointer_and_name_changed_after_the_write",
       "written",
       {{notes4, "ABCDEFGHIJ"}, {name2, "GAMMA"}},
       {},
       false,
       false,
       changed_table},
      {"records_appended_after_the_write", "written", {}, {}, true, false, changed_table},
      {"memo_edited_after_the_write",
       "written",
       {},
       {{hello_at, "HELLO"}},
       false,
       false,
       changed_memo},
  };
}

INSTANTIATE_TEST_SUITE_P(cases, pack_meets_writer, testing::ValuesIn(meetings()),
                         [](const testing::TestParamInfo<Meeting>& c) { return c.param.name; });

// A file system that keeps no locks: a pack in place would not be seen by
// another run, so it is refused before anything is read or made; a check and
// a pack into a new table go on without the lock.
TEST_F(pack_other_writer, ATableThatCannotBeLockedIsNotPackedInPlace) {
  const PackPlan p = standard_plan();
  put_input(p);
  const std::string faulty = e2e::faulty_program(KORVATE_FAULTY_BIN);
  const e2e::Env refused = {{"KORVATE_LOCK_REFUSED", "1"}};
  const Run packed = e2e::run_under_test(faulty, dir.path(), {"T", "/P"}, refused);
  EXPECT_EQ(packed.status, 2);
  EXPECT_TRUE(packed.err.ends_with(
      pk::report("Error in opening file", "T.DBF", "cannot be locked: use /O")))
      << packed.err;
  expect_files({{"T.DBF", p.table.build()}, {"T.DBT", p.memo.build()}});
  EXPECT_EQ(e2e::run_under_test(faulty, dir.path(), {"T"}, refused).status, 0);
  EXPECT_EQ(e2e::run_under_test(faulty, dir.path(), {"T", "/P", "/OOUT"}, refused).status, 0);
}

// Beside T.DBF and T.DBT, a table t.dbf (a copy) finds T.DBT as its memo file
// too, and so does a table of another extension named t: packing either in
// place would rewrite the other table's memo file.
TEST_F(pack_other_writer, AMemoFileThatAnotherTableSharesIsNotReplaced) {
  if (e2e::windows_target()) GTEST_SKIP() << "Windows holds no two names that differ in case";
  const PackPlan p = standard_plan();
  put_input(p);
  const fx::Bytes table = p.table.build();
  const fx::Bytes memo = p.memo.build();
  const std::string shares = pk::report("Error in parameter passed", "",
                                        "another table shares "
                                        "the memo file");
  for (const std::string copy : {"t.dbf", "t.tab"}) {
    SCOPED_TRACE(copy);
    put(copy, table);
    for (const std::string& name : {copy, std::string("T")}) {
      if (copy == "t.tab" && name == "T") continue;  // T.DBF's own memo file: not shared
      const Run r = run({name, "/P"});
      EXPECT_EQ(r.status, 2);
      EXPECT_TRUE(r.err.ends_with(shares)) << name << ": " << r.err;
      EXPECT_EQ(run({name}).status, 0) << name << ": a check goes on";
    }
    expect_files({{"T.DBF", table}, {"T.DBT", memo}, {copy, table}});
    std::filesystem::remove(path(copy));
  }
  // A table whose memo file is found in another letter case, with no table
  // of that name beside it, packs.
  std::filesystem::rename(table_path(), path("t.dbf"));
  EXPECT_EQ(run({"t", "/P"}).status, 0);
}

// A memo file or a table that is not to be written (no write bit: the owner
// made it read-only, which a process that may write anything would pass by)
// is not replaced or rewritten; a check and a pack into a new table go on.
TEST_F(pack_other_writer, AReadOnlyFileIsNotPackedInPlace) {
  if (e2e::windows_target()) GTEST_SKIP() << "the read-only attribute is not a POSIX mode";
  const PackPlan p = standard_plan();
  for (const std::string name : {"T.DBT", "T.DBF"}) {
    SCOPED_TRACE(name);
    for (const std::string& file : files()) std::filesystem::remove(path(file));
    put_input(p);
    std::filesystem::permissions(path(name), std::filesystem::perms::owner_read |
                                                 std::filesystem::perms::group_read |
                                                 std::filesystem::perms::others_read);
    const Run r = run({"T", "/P"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.ends_with(pk::report("Error in creating file", name, ""))) << r.err;
    expect_files({{"T.DBF", p.table.build()}, {"T.DBT", p.memo.build()}});
    EXPECT_EQ(run({"T"}).status, 0);
    EXPECT_EQ(run({"T", "/P", "/OOUT"}).status, 0);
  }
}

}  // namespace
