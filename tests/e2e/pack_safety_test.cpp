// pack_safety_test.cpp: no pack loses data. The program built with failure
// injection fails its Nth file operation; for N = 1, 2, 3, ... every run that
// fails must leave the input as it was (in place: the table and its memo file
// byte for byte, no ".DBC" file), and a run that completes must leave exactly
// what a normal pack leaves, and the report stored for the same pack in
// golden/. Then: the new memo file keeps the old one's permission bits. (That
// the ".DBC" scratch name is never taken over from anything that exists is
// in golden/pack-refuse-scratch-*.)
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "pack_support.h"

namespace {

using fx::kDbase4Memo, fx::kFoxMemo;
using pk::PackPlan;

class pack_countdown : public pk::PackTest {
 protected:
  static const std::string& faulty_program() {
    static const std::string program = e2e::faulty_program(KORVATE_FAULTY_BIN);
    return program;
  }
  void reset(const std::map<std::string, fx::Bytes>& input) const {
    for (const std::string& name : files()) std::filesystem::remove_all(path(name));
    for (const auto& [name, bytes] : input) put(name, bytes);
  }
  // The last line of standard error: the error report of a failed run.
  static std::string last_line(const std::string& err) {
    const std::size_t cut = err.find_last_of("\r\n");
    return cut == std::string::npos ? err : err.substr(cut + 1);
  }

  // Runs the pack with the Nth file operation failing, for N = 1, 2, ...
  // until 20 runs in a row complete (a failing close of a file that was only
  // read is not reported, so a run may complete before the last operation).
  // Returns the error reports of the failed runs.
  std::set<std::string> count_down(const PackPlan& p, const std::string& stored) {
    const std::map<std::string, fx::Bytes> input = {{"T.DBF", p.table.build()},
                                                    {p.old_memo_name(), p.memo.build()}};
    std::vector<std::string> args{"T"};
    args.insert(args.end(), p.args.begin(), p.args.end());
    if (!p.in_place()) args.push_back("/O" + p.out_name);

    std::set<std::string> reports;
    bool committed = false;  // a failure came after the new memo file was in place
    int completed_in_row = 0;
    int n = 1;
    for (; n <= 400 && completed_in_row < 20; ++n) {
      SCOPED_TRACE("KORVATE_FAIL_AT=" + std::to_string(n));
      reset(input);
      before_ = pk::today();
      const Run r = e2e::run_under_test(faulty_program(), dir.path(), args,
                                        {{"KORVATE_FAIL_AT", std::to_string(n)}});
      after_ = pk::today();
      EXPECT_EQ(r.signal, 0) << "killed by a signal";
      EXPECT_FALSE(r.timed_out);
      if (r.status == 0) {
        ++completed_in_row;
        expect_completed(p, r, stored);
        if (HasFailure()) break;
        continue;
      }
      completed_in_row = 0;
      EXPECT_EQ(r.status, 2) << r.err;
      reports.insert(last_line(r.err));
      if (!p.in_place()) {
        // The input is only read; the new files stay as far as written.
        for (const auto& [name, bytes] : input) {
          EXPECT_TRUE(e2e::same_bytes(bytes, get(name))) << name;
        }
        std::set<std::string> allowed{"T.DBF", p.old_memo_name(), p.out_name + ".DBF",
                                      p.final_memo_name()};
        for (const std::string& name : files()) {
          EXPECT_EQ(allowed.count(name), 1u) << name;
        }
      } else if (committed || !holds_exactly(input)) {
        // Only once the new memo file is in place (showing its information
        // lines can still fail) may a failed run leave the packed result; and
        // from there on every later failure does.
        const pk::Date date = run_date(get("T.DBF"));
        std::map<std::string, fx::Bytes> want = pk::want_files(p, date);
        if (last_line(r.err) == pk::report("Error in deleting file", "T.DBJ", "")) {
          // Done but for the journal's removal: a check stops at it, and the
          // next in-place pack finishes it (and packs once more).
          EXPECT_TRUE(files().count("T.DBJ") == 1);
          const Run check = run({"T"});
          EXPECT_EQ(check.status, 2);
          EXPECT_TRUE(check.err.ends_with(pk::report(
              "Error file exists", "T.DBJ", "interrupted pack: pack in place to finish it")))
              << check.err;
          const Run next = run(args);
          EXPECT_EQ(next.err.rfind("Interrupted pack completed: T.DBF\n", 0), 0u) << next.err;
          want = pk::want_files(p, run_date(get("T.DBF")));
        }
        EXPECT_TRUE(holds_exactly(want))
            << "neither the input as it was nor the packed result; " << last_line(r.err);
        committed = true;
      }
      if (HasFailure()) break;
    }
    if (!HasFailure()) {
      EXPECT_EQ(completed_in_row, 20) << "still failing at N = " << n;
    }
    return reports;
  }
};

// Every failed write or seek names the file it happened on: what the item
// tells of the file's kind, a memo file (the new one; the old one, which is
// read; the new one under its final name, whose header is shown at the end)
// or a table. Only the journal's scratch file, which has no name, names none.
void expect_files_named(const std::set<std::string>& reports, const PackPlan& p) {
  const std::string new_memo = p.in_place() ? "T.DBC" : p.final_memo_name();
  const std::set<std::string> memo_files{new_memo, p.old_memo_name(), p.final_memo_name()};
  const std::set<std::string> tables{"T.DBF", p.out_name + ".DBF"};
  const std::map<std::string, const std::set<std::string>*> by_item = {
      {"block header", &memo_files},       {"block header data", &memo_files},
      {"end of memo marker", &memo_files}, {"memo block", &memo_files},
      {"dbt setup", &memo_files},          {"record", &tables},
      {"dbf header info", &tables},        {"header terminator", &tables},
  };
  int seen = 0;
  for (const std::string& report : reports) {
    for (const std::string message : {"Error in writing to file", "Error in seeking in file"}) {
      const std::string head = message + ": \a";
      if (report.rfind(head, 0) != 0) continue;
      const std::string rest = report.substr(head.size());
      const std::size_t blank = rest.find(' ');
      ASSERT_NE(blank, std::string::npos) << report;
      const std::string file = rest.substr(0, blank);
      const auto kind = by_item.find(rest.substr(blank + 1));
      EXPECT_TRUE(!file.empty() || rest.substr(blank + 1) == "scratch file") << report;
      if (kind != by_item.end()) {
        EXPECT_EQ(kind->second->count(file), 1u) << report;
        ++seen;
      }
      if (kind != by_item.end() && kind->second == &memo_files && file != new_memo) {
        EXPECT_EQ(rest.substr(blank + 1) == "memo block" || rest.substr(blank + 1) == "dbt setup",
                  true)
            << "only reading the old memo file seeks there: " << report;
      }
    }
  }
  // The new memo file's block headers were among the failures.
  EXPECT_EQ(reports.count(pk::report(
                "Error in writing to file", new_memo,
                p.new_memo.kind == fx::kDbase3Memo ? "end of memo marker" : "block header")),
            1u);
  EXPECT_GT(seen, 5);
}

TEST_F(pack_countdown, InPlaceWithNewExtensionLeavesTheInputOrTheResult) {
  const pk::Sample s = pk::big_sample();
  pk::Target to{kFoxMemo, 64};
  const PackPlan p = pk::plan_for(s, {"/7", "/B64"}, "", to);
  const std::set<std::string> reports = count_down(p, "pack-big-7-B64-in-place");
  if (HasFailure()) return;
  expect_files_named(reports, p);
  // The replacement steps were among the failures: the rename of the new
  // memo file and the removal of the old one.
  EXPECT_EQ(reports.count(pk::report("Error in renaming file", "T.DBC", "")), 1u);
  EXPECT_EQ(reports.count(pk::report("Error in deleting file", "T.DBT", "")), 1u);
}

TEST_F(pack_countdown, InPlaceUnderTheSameNameLeavesTheInputOrTheResult) {
  const PackPlan p = pk::plan_for(pk::big_sample(), {"/P"}, "", {kDbase4Memo, 512});
  const std::set<std::string> reports = count_down(p, "pack-big-P-in-place");
  if (HasFailure()) return;
  expect_files_named(reports, p);
  EXPECT_EQ(reports.count(pk::report("Error in renaming file", "T.DBC", "")), 1u);
}

TEST_F(pack_countdown, NewTableNeverChangesTheInput) {
  const PackPlan p = pk::plan_for(pk::big_sample(), {"/3"}, "OUT", {fx::kDbase3Memo, 512});
  const std::set<std::string> reports = count_down(p, "pack-big-3-new-table");
  if (HasFailure()) return;
  expect_files_named(reports, p);
}

// ---- Permission bits -----------------------------------------------------------

class PermissionBits : public pk::PackTest,
                       public testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(PermissionBits, NewMemoFileKeepsTheOldOnes) {
  if (e2e::windows_target()) GTEST_SKIP() << "Windows files have no POSIX permission bits";
  const std::vector<std::string>& args = GetParam();
  const bool fox = args.front() == "/7";
  const PackPlan p = pk::plan_for(pk::make_sample(kDbase4Memo, 512, pk::standard_records()), args,
                                  "", {fox ? kFoxMemo : kDbase4Memo, 512});
  for (const mode_t mode : {mode_t{0640}, mode_t{0604}}) {
    SCOPED_TRACE(mode);
    for (const std::string& f : files()) std::remove(path(f).c_str());
    put_input(p);
    ASSERT_EQ(::chmod(path("T.DBT").c_str(), mode), 0);
    const Run r = pack(p);
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(::stat(path(p.final_memo_name()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
  }
}

INSTANTIATE_TEST_SUITE_P(pack_permissions, PermissionBits,
                         testing::Values(std::vector<std::string>{"/P"},
                                         std::vector<std::string>{"/7"}));

}  // namespace
