// pack_guard_test.cpp: what a pack guards against, and how (the refusals that
// a single run shows are stored runs, golden/pack-refuse-*). Records behind
// the header's count are not dropped where the end-of-file mark follows the
// counted ones; a file of the journal's name that is not this table's journal
// is left alone; the new memo file keeps the
// old one's access bits (never set-group-ID) and owner; a report that cannot
// be written fails; a commit whose write-back fails keeps its journal, which
// the next run then uses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <functional>
#include <utility>

#include "pack_support.h"

namespace {

using fx::kDbase4Memo;
using pk::PackPlan;

const std::string kFileExists = "Error file exists";

PackPlan standard_plan(const std::string& out_name = "") {
  return pk::plan_for(pk::make_sample(kDbase4Memo, 512, pk::standard_records()), {"/P"}, out_name,
                      {kDbase4Memo, 512});
}

// The plan's table with its header counting one record less than it holds,
// and the end-of-file mark behind the counted records.
PackPlan count_low_plan() {
  PackPlan p = standard_plan();
  const std::size_t rows = p.table.rows.size();
  p.table.record_count = static_cast<std::uint32_t>(rows - 1);
  p.table.patch[p.table.record_at(rows - 1)] = 0x1A;
  return p;
}

class pack_guard : public pk::PackTest {
 protected:
  std::map<std::string, fx::Bytes> snapshot() const {
    std::map<std::string, fx::Bytes> all;
    for (const std::string& name : files()) {
      if (std::filesystem::is_regular_file(path(name))) all[name] = get(name);
    }
    return all;
  }
};

TEST_F(pack_guard, EndMarkBehindTheCountPacksTheCountedRecords) {
  const PackPlan p = count_low_plan();
  put_input(p);
  const Run r = pack(p);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(files(), (std::set<std::string>{"T.DBF", "T.DBT"}));
}

TEST_F(pack_guard, NewMemoFileKeepsAccessBitsButNeverSetGroupId) {
  if (e2e::windows_target()) GTEST_SKIP() << "Windows files have no POSIX permission bits";
  const PackPlan p = standard_plan();
  put_input(p);
  ASSERT_EQ(::chmod(path("T.DBT").c_str(), 02750), 0);
  const Run r = pack(p);
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat st {};
  ASSERT_EQ(::stat(path("T.DBT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
}

TEST_F(pack_guard, NewMemoFileKeepsOwnerAndGroup) {
  if (e2e::windows_target()) GTEST_SKIP() << "Windows files have no POSIX owner and group";
  if (::geteuid() != 0) GTEST_SKIP() << "only a privileged run can give files away";
  const PackPlan p = standard_plan();
  put_input(p);
  ASSERT_EQ(::chown(path("T.DBT").c_str(), 1234, 2345), 0);
  const Run r = pack(p);
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat st {};
  ASSERT_EQ(::stat(path("T.DBT").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 2345u);
}

TEST_F(pack_guard, AReportThatCannotBeWrittenFails) {
  const PackPlan p = standard_plan();
  put_input(p);
  std::vector<std::string> sh{"-c", "exec \"$@\" T >/dev/full", "sh"};
  for (const std::string& word : e2e::command_words()) sh.push_back(word);
  const Run r = e2e::run_program("/bin/sh", dir.path(), sh);
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.err.ends_with(pk::report("Error in writing to file", "", "report"))) << r.err;
  EXPECT_EQ(files(), (std::set<std::string>{"T.DBF", "T.DBT"}));
}

// A file-size limit below what the pack writes makes a write fail instead of
// ending the process: the run stops with an error and the input is as it was.
TEST_F(pack_guard, AFileSizeLimitFailsAWriteAndLeavesTheInput) {
  if (e2e::windows_target()) GTEST_SKIP() << "Windows has no file-size limit of the POSIX kind";
  const PackPlan p = standard_plan();
  put_input(p);
  const std::map<std::string, fx::Bytes> before = snapshot();
  const Run r = e2e::run_program("/bin/sh", dir.path(),
                                 {"-c", "ulimit -f 4 && exec \"$0\" T /P", e2e::korvate_path()});
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(snapshot(), before);
}

TEST_F(pack_guard, JournalOfAnotherRunIsLeftAloneByChecksAndNewTables) {
  const PackPlan p = standard_plan();
  put_input(p);
  const fx::Bytes other = fx::bytes("KVJRNL\r\n but not a journal of this table");
  put("T.DBJ", other);
  EXPECT_EQ(run({"T"}).status, 0);
  EXPECT_EQ(run({"T", "/P", "/ONEW"}).status, 0);
  EXPECT_TRUE(e2e::same_bytes(other, get("T.DBJ")));
}

// Every operation from the Nth on fails: once N reaches the commit's writes
// into the table, the write-back fails too. The run says that the journal is
// kept, and the next run puts the table back from it.
TEST_F(pack_guard, AFailedWriteBackKeepsTheJournalForTheNextRun) {
  const PackPlan p = standard_plan();
  const fx::Bytes table = p.table.build(), memo = p.memo.build();
  const std::string kept = "\nTable not restored, journal kept: T.DBJ\n";
  bool seen = false;
  for (int n = 1; n <= 400 && !seen; ++n) {
    SCOPED_TRACE("KORVATE_FAIL_AT=" + std::to_string(n) + "+");
    for (const std::string& name : files()) std::filesystem::remove_all(path(name));
    put_input(p);
    const Run r = e2e::run_under_test(e2e::faulty_program(KORVATE_FAULTY_BIN), dir.path(),
                                      {"T", "/P"}, {{"KORVATE_FAIL_AT", std::to_string(n) + "+"}});
    ASSERT_EQ(r.status, 2) << r.err;
    if (!r.err.ends_with(kept)) continue;
    seen = true;
    EXPECT_EQ(files().count("T.DBJ"), 1u);
    const Run next = run({"T"});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(next.err.rfind("Interrupted pack undone: T.DBF restored\n", 0), 0u) << next.err;
    EXPECT_TRUE(e2e::same_bytes(table, get("T.DBF")));
    EXPECT_TRUE(e2e::same_bytes(memo, get("T.DBT")));
    EXPECT_EQ(files(), (std::set<std::string>{"T.DBF", "T.DBT"}));
  }
  EXPECT_TRUE(seen);
}

// A journal made by hand, in the layout the program writes (see
// src/driver/journal.h), of a table that lists no memo fields in it: each
// entry is a record index and that record's flag byte.
struct HandJournal {
  fx::Bytes table;  // the table it belongs to, for its header block and sizes
  std::uint8_t block_bytes = 32;
  std::int32_t terminator_at = 0;  // 0: where the table's terminator is
  std::uint8_t terminator = 0x0D;  // the byte found there
  std::array<std::string, 4> names{"T.DBF", "T.DBT", "T.DBC",
                                   "T.DBT"};  // table, old, scratch, final
  std::uint64_t device = 0, inode = 0;        // of the new memo file
  std::vector<std::pair<std::uint32_t, std::uint8_t>> entries{};
  bool whole = true;  // false: no tail, as one being written when the run ended
};

std::uint32_t crc32(const fx::Bytes& data) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (const std::uint8_t byte : data) {
    c ^= byte;
    for (int k = 0; k < 8; ++k) c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return ~c;
}

fx::Bytes journal_bytes(const HandJournal& j) {
  const std::uint32_t header_size = j.table[8] | std::uint32_t{j.table[9]} << 8;
  const std::int32_t terminator_at =
      j.terminator_at != 0 ? j.terminator_at : static_cast<std::int32_t>(header_size - 1);
  fx::Bytes b = fx::bytes("KVJRNL\r\n");
  b = fx::join({b, fx::le16(1), fx::le32(0), {j.block_bytes}});
  b.insert(b.end(), j.table.begin(), j.table.begin() + j.block_bytes);
  b = fx::join({b,
                fx::le32(static_cast<std::uint32_t>(terminator_at)),
                {j.terminator, 1},
                fx::Bytes(j.table.begin() + 8, j.table.begin() + 12),
                fx::le16(0)});
  for (const std::string& name : j.names) {
    b = fx::join({b, fx::le16(static_cast<std::uint32_t>(name.size())), fx::bytes(name)});
  }
  for (const std::uint64_t n : {j.device, j.inode}) {
    b = fx::join({b, fx::le32(static_cast<std::uint32_t>(n)),
                  fx::le32(static_cast<std::uint32_t>(n >> 32))});
  }
  fx::put_le32(b, 10, static_cast<std::uint32_t>(b.size()));
  for (const auto& [index, flag] : j.entries) b = fx::join({b, fx::le32(index), {flag}});
  if (!j.whole) return b;
  b = fx::join({b, fx::le32(static_cast<std::uint32_t>(j.entries.size()))});
  return fx::join({b, fx::le32(crc32(b))});
}

struct stat stat_of(const std::string& name) {
  struct stat st {};
  EXPECT_EQ(::stat(name.c_str(), &st), 0) << name;
  return st;
}

struct ForeignJournal {
  std::string name;
  // Makes the journal of sub/T from one that names the file under the final
  // memo name as the new memo file (a completed pack); victim: the full name
  // of a file beside sub.
  std::function<void(HandJournal&, const std::string& victim)> change;
  // Names another place only where ':' separates (after a drive letter); on
  // POSIX systems a file name may hold ':'.
  bool windows_only = false;
};

void PrintTo(const ForeignJournal& c, std::ostream* os) { *os << c.name; }

class pack_foreign_journal : public pack_guard,
                             public testing::WithParamInterface<ForeignJournal> {};

// A journal that names a file anywhere but in the table's directory, or whose
// head no table has, is not this program's: a check leaves it and every other
// file alone, and an in-place pack stops as for any file of the journal's name.
TEST_P(pack_foreign_journal, IsLeftAloneWithEveryFileItNames) {
  if (GetParam().windows_only && !e2e::windows_target()) {
    GTEST_SKIP() << "':' is a character of file names here";
  }
  const PackPlan p = standard_plan();
  std::filesystem::create_directory(path("sub"));
  put("sub/T.DBF", p.table.build());
  put("sub/T.DBT", p.memo.build());
  const fx::Bytes victim = fx::bytes("not the program's to remove");
  put("victim", victim);
  const struct stat memo = stat_of(path("sub/T.DBT"));
  HandJournal j{.table = p.table.build()};
  j.device = memo.st_dev;
  j.inode = memo.st_ino;
  j.names[1] = "T.FPT";
  GetParam().change(j, path("victim"));
  const fx::Bytes journal = journal_bytes(j);
  put("sub/T.DBJ", journal);
  const std::map<std::string, fx::Bytes> before = snapshot();

  const Run check = run({"sub/T"});
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(check.err.find("Interrupted"), std::string::npos) << check.err;
  const Run packed = run({"sub/T", "/P"});
  EXPECT_EQ(packed.status, 2);
  EXPECT_TRUE(packed.err.ends_with(pk::report(kFileExists, "sub/T.DBJ", "create"))) << packed.err;
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(e2e::list_dir(path("sub")), (std::set<std::string>{"T.DBF", "T.DBT", "T.DBJ"}));
  EXPECT_TRUE(e2e::same_bytes(journal, get("sub/T.DBJ")));
  EXPECT_TRUE(e2e::same_bytes(victim, get("victim")));
}

std::vector<ForeignJournal> foreign_journals() {
  using V = const std::string&;
  auto scratch_is_victim = [](HandJournal& j, V victim) {
    const struct stat st = stat_of(victim);
    j.device = st.st_dev;
    j.inode = st.st_ino;
    j.whole = false;
  };
  return {
      {"torn_scratch_up",
       [=](HandJournal& j, V v) { scratch_is_victim(j, v), j.names[2] = "../victim"; }},
      {"torn_scratch_full_name",
       [=](HandJournal& j, V v) { scratch_is_victim(j, v), j.names[2] = v; }},
      {"whole_old_memo_up", [](HandJournal& j, V) { j.names[1] = "../victim"; }},
      {"whole_old_memo_full_name", [](HandJournal& j, V v) { j.names[1] = v; }},
      {"whole_old_memo_backslash", [](HandJournal& j, V) { j.names[1] = "..\\victim"; }},
      {"whole_old_memo_colon", [](HandJournal& j, V) { j.names[1] = "C:victim"; }, true},
      {"whole_old_memo_empty", [](HandJournal& j, V) { j.names[1] = ""; }},
      {"whole_old_memo_dot", [](HandJournal& j, V) { j.names[1] = "."; }},
      {"whole_old_memo_dot_dot", [](HandJournal& j, V) { j.names[1] = ".."; }},
      {"whole_final_memo_up", [](HandJournal& j, V) { j.names[3] = "../sub/T.DBT"; }},
      {"header_block_of_16", [](HandJournal& j, V) { j.block_bytes = 16; }},
      {"terminator_beyond_header_size",
       [](HandJournal& j, V) { j.terminator_at = (j.table[8] | j.table[9] << 8) + 1; }},
  };
}

INSTANTIATE_TEST_SUITE_P(cases, pack_foreign_journal, testing::ValuesIn(foreign_journals()),
                         [](const testing::TestParamInfo<ForeignJournal>& c) {
                           return c.param.name;
                         });

// The device number of a file system can change from one start of the system
// to the next; the journal and the memo files lie in one directory, so the file
// number tells the new memo file.
TEST_F(pack_guard, JournalFromAnotherDeviceNumberStillKnowsTheNewMemoFile) {
  const PackPlan p = standard_plan();
  put_input(p);
  put("T.DBC", fx::bytes("scratch"));
  const struct stat memo = stat_of(path("T.DBT")), scratch = stat_of(path("T.DBC"));
  HandJournal j{.table = p.table.build()};
  j.device = memo.st_dev + 1;
  j.inode = memo.st_ino;
  put("T.DBJ", journal_bytes(j));
  const Run done = run({"T"});
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(done.err.rfind("Interrupted pack completed: T.DBF\n", 0), 0u) << done.err;
  EXPECT_TRUE(e2e::same_bytes(p.table.build(), get("T.DBF")));
  EXPECT_TRUE(e2e::same_bytes(p.memo.build(), get("T.DBT")));
  EXPECT_EQ(files(), (std::set<std::string>{"T.DBF", "T.DBT", "T.DBC"}));

  // A torn one removes the scratch file that it made.
  j.device = scratch.st_dev + 1;
  j.inode = scratch.st_ino;
  j.whole = false;
  put("T.DBJ", journal_bytes(j));
  EXPECT_EQ(run({"T"}).status, 0);
  EXPECT_EQ(files(), (std::set<std::string>{"T.DBF", "T.DBT"}));
}

// A header with no room left for its terminator has it at the header size,
// over the first record's flag byte: a journal of such a table is its own.
TEST_F(pack_guard, JournalWithTheTerminatorAtTheHeaderSizeIsUndone) {
  const PackPlan p = standard_plan();
  const fx::Bytes table = p.table.build();
  put_input(p);
  const std::int32_t header_size = table[8] | table[9] << 8;
  HandJournal j{.table = table, .terminator_at = header_size};
  j.terminator = table[static_cast<std::size_t>(header_size)];
  put("T.DBJ", journal_bytes(j));
  const Run r = run({"T"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.rfind("Interrupted pack undone: T.DBF restored\n", 0), 0u) << r.err;
  EXPECT_TRUE(e2e::same_bytes(table, get("T.DBF")));
  EXPECT_EQ(files(), (std::set<std::string>{"T.DBF", "T.DBT"}));
}

// A recovery that fails stops with the failing step's report and keeps the
// journal: here an entry beyond any table, then each of the recovery's file
// operations failing in turn.
TEST_F(pack_guard, AFailedRecoveryReportsTheStepThatFailed) {
  const PackPlan p = standard_plan();
  const fx::Bytes table = p.table.build();
  put_input(p);
  HandJournal j{.table = table, .entries = {{0xFFFFFF00u, '*'}}};
  const fx::Bytes journal = journal_bytes(j);
  put("T.DBJ", journal);
  const Run beyond = run({"T"});
  EXPECT_EQ(beyond.status, 2);
  EXPECT_TRUE(
      e2e::same_bytes(pk::report("Error in seeking in file", "T.DBF", "record"), beyond.err));
  EXPECT_TRUE(e2e::same_bytes(journal, get("T.DBJ")));
  EXPECT_TRUE(e2e::same_bytes(table, get("T.DBF")));

  j.entries = {{0, '*'}};
  bool kept = false;
  for (int n = 1; n <= 40; ++n) {
    SCOPED_TRACE("KORVATE_FAIL_AT=" + std::to_string(n));
    put("T.DBJ", journal_bytes(j));
    const Run r = e2e::run_program(KORVATE_FAULTY_BIN, dir.path(), {"T"},
                                   {{"KORVATE_FAIL_AT", std::to_string(n)}});
    if (r.status == 0) break;
    ASSERT_EQ(r.status, 2) << r.err;
    // Every report begins with its message.
    EXPECT_NE(r.err.find("Error"), std::string::npos) << r.err;
    EXPECT_NE(r.err.rfind(": \a", 0), 0u) << r.err;
    kept = kept || files().count("T.DBJ") == 1;
  }
  EXPECT_TRUE(kept);
}

// When the old memo file of the other extension cannot be removed and the new
// one cannot be put back either, the new memo file stands under its final
// name: the journal stays, and the next run completes the pack.
TEST_F(pack_guard, ANewMemoFileThatCannotBePutBackIsCompletedByTheNextRun) {
  const PackPlan p = pk::plan_for(pk::make_sample(kDbase4Memo, 512, pk::standard_records()),
                                  {"/7", "/B64"}, "", {fx::kFoxMemo, 64});
  const std::string report = pk::report("Error in deleting file", "T.DBT", "");
  bool seen = false;
  for (int n = 1; n <= 400 && !seen; ++n) {
    SCOPED_TRACE("KORVATE_FAIL_AT=" + std::to_string(n) + "+");
    for (const std::string& name : files()) std::filesystem::remove_all(path(name));
    put_input(p);
    before_ = pk::today();
    const Run r = e2e::run_program(KORVATE_FAULTY_BIN, dir.path(), {"T", "/7", "/B64"},
                                   {{"KORVATE_FAIL_AT", std::to_string(n) + "+"}});
    after_ = pk::today();
    ASSERT_EQ(r.status, 2) << r.err;
    if (!r.err.ends_with(report)) continue;
    seen = true;
    EXPECT_EQ(files(), (std::set<std::string>{"T.DBF", "T.DBT", "T.FPT", "T.DBJ"}));
    const Run next = run({"T"});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(next.err.rfind("Interrupted pack completed: T.DBF\n", 0), 0u) << next.err;
    expect_files(pk::want_files(p, run_date(get("T.DBF"))));
  }
  EXPECT_TRUE(seen);
}

}  // namespace
