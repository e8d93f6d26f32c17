// pack_guard_test.cpp: what a pack refuses or guards against, and how. Tables
// and memo files reached through other names (links) are not packed in place;
// records behind the header's count are not dropped; files that are not
// regular files fail as missing ones and never block; existing outputs are
// never overwritten, unreadable ones included; a file of the journal's name
// that is not this table's journal is left alone; the new memo file keeps the
// old one's access bits (never set-group-ID) and owner; a report that cannot
// be written fails; a commit whose write-back fails keeps its journal, which
// the next run then uses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "pack_support.h"

namespace {

using fx::kDbase4Memo;
using pk::PackPlan;

const std::string kParameter = "Error in parameter passed";
const std::string kFileExists = "Error file exists";

PackPlan standard_plan(const std::string& out_name = "") {
  return pk::plan_for(pk::make_sample(kDbase4Memo, 512, pk::standard_records()), {"/P"}, out_name,
                      {kDbase4Memo, 512});
}

// The plan's table with its header counting one record less than it holds.
PackPlan count_low_plan(bool end_mark_behind) {
  PackPlan p = standard_plan();
  const std::size_t rows = p.table.rows.size();
  p.table.record_count = static_cast<std::uint32_t>(rows - 1);
  if (end_mark_behind) p.table.patch[p.table.record_at(rows - 1)] = 0x1A;
  return p;
}

struct Refusal {
  std::string name;
  PackPlan plan;
  std::function<void(const e2e::TempDir&)> prepare;  // after the input is in place
  std::string out;                                   // behind the banner
  std::string err;
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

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

class pack_refusal : public pack_guard, public testing::WithParamInterface<Refusal> {};

TEST_P(pack_refusal, StopsBeforeAnythingChanges) {
  const Refusal& c = GetParam();
  if (e2e::windows_target() &&
      (c.name == "memo_symbolic_link" || c.name == "memo_is_a_named_pipe")) {
    GTEST_SKIP() << "Windows programs have no POSIX symbolic links and no FIFOs";
  }
  put_input(c.plan);
  c.prepare(dir);
  const std::set<std::string> names = files();
  const std::map<std::string, fx::Bytes> before = snapshot();
  const Run r = pack(c.plan);
  EXPECT_EQ(r.status, 2);
  EXPECT_FALSE(r.timed_out);
  EXPECT_TRUE(e2e::same_bytes(c.out, e2e::after_banner(r.out)));
  EXPECT_TRUE(e2e::same_bytes(c.err, r.err));
  EXPECT_EQ(files(), names);
  EXPECT_EQ(snapshot(), before);
}

std::string table_head(const PackPlan& p) {
  return pk::tagline() + pk::table_lines("T.DBF", p.table, p.table.build().size());
}

std::vector<Refusal> refusals() {
  const PackPlan p = standard_plan();
  const std::string linked = pk::report(kParameter, "", "linked file needs /O");
  const auto link = [](const char* target, const char* name) {
    return [=](const e2e::TempDir& t) {
      ASSERT_EQ(::link(t.file(target).c_str(), t.file(name).c_str()), 0);
    };
  };
  const PackPlan low = count_low_plan(false);
  const PackPlan out = standard_plan("OUT");
  return {
      {"table_hard_link", p, link("T.DBF", "T.BAK"), pk::head_out(p), linked},
      {"memo_hard_link", p, link("T.DBT", "SNAP.DBT"), pk::head_out(p), linked},
      {"memo_symbolic_link", p,
       [](const e2e::TempDir& t) {
         std::filesystem::create_directory(t.file("store"));
         std::filesystem::rename(t.file("T.DBT"), t.file("store/T.DBT"));
         std::filesystem::create_symlink("store/T.DBT", t.file("T.DBT"));
       },
       pk::head_out(p), linked},
      {"count_low", low, [](const e2e::TempDir&) {}, table_head(low),
       pk::report(kParameter, "", "more records than the header counts")},
      {"memo_is_a_named_pipe", p,
       [](const e2e::TempDir& t) {
         std::filesystem::remove(t.file("T.DBT"));
         ASSERT_EQ(::mkfifo(t.file("T.DBT").c_str(), 0600), 0);
       },
       table_head(p) + "\t  # memo fields: 2\n\n",
       pk::report("Error in opening file", "T.DBT", "")},
      {"foreign_journal", p,
       [](const e2e::TempDir& t) { fx::write_file(t.file("t.dbj"), fx::bytes("another program")); },
       pk::head_out(p), pk::report(kFileExists, "T.DBJ", "create")},
      {"journal_mark_without_a_table", p,
       [](const e2e::TempDir& t) {
         fx::write_file(t.file("T.DBJ"), fx::bytes("KVJRNL\r\n\x01\x00\xff\xff\x00\x00"));
       },
       pk::head_out(p), pk::report(kFileExists, "T.DBJ", "create")},
      {"output_exists_unreadable", out,
       [](const e2e::TempDir& t) {
         fx::write_file(t.file("OUT.DBF"), fx::bytes("write only"));
         ASSERT_EQ(::chmod(t.file("OUT.DBF").c_str(), 0200), 0);
       },
       pk::head_out(out), pk::report(kFileExists, "OUT.DBF", "create")},
  };
}

INSTANTIATE_TEST_SUITE_P(cases, pack_refusal, testing::ValuesIn(refusals()),
                         [](const testing::TestParamInfo<Refusal>& param) {
                           return param.param.name;
                         });

TEST_F(pack_guard, EndMarkBehindTheCountPacksTheCountedRecords) {
  const PackPlan p = count_low_plan(true);
  put_input(p);
  const Run r = pack(p);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(files(), (std::set<std::string>{"T.DBF", "T.DBT"}));
}

TEST_F(pack_guard, ANamedPipeAsTableFailsAtOnceInEveryMode) {
  if (e2e::windows_target()) GTEST_SKIP() << "Windows has no FIFOs";
  ASSERT_EQ(::mkfifo(path("T.DBF").c_str(), 0600), 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"T"}, {"T", "/P"}, {"T", "/P", "/ONEW"}}) {
    const Run r = run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(r.timed_out);
    EXPECT_TRUE(e2e::same_bytes(pk::report("Error in opening file", "T.DBF", ""), r.err));
  }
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

}  // namespace
