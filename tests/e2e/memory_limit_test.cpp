// memory_limit_test.cpp: runs in little address space (ulimit -v, which sets
// RLIMIT_AS for the program). A check's batches are sized by the table and
// made smaller where memory is short: the report is the one that a check
// without the limit gives. Where memory runs out, a run stops with an error
// report and leaves nothing of its own, never ends by an abort.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "pack_support.h"

namespace {

// In kilobytes, as ulimit -v takes it.
constexpr int kAddressSpace = 32000;

class check_memory : public e2e::KorvateTest {
 protected:
  // The program on args under ulimit -v.
  Run limited(int kilobytes, const std::vector<std::string>& args) const {
    std::string command = "ulimit -v " + std::to_string(kilobytes) + " && exec \"$0\"";
    for (std::size_t i = 1; i <= args.size(); ++i) command += " \"$" + std::to_string(i) + "\"";
    std::vector<std::string> words{"-c", command, e2e::korvate_path()};
    words.insert(words.end(), args.begin(), args.end());
    return e2e::run_program("/bin/sh", dir.path(), words);
  }
  // The check of T, without a limit and under ulimit -v.
  std::pair<Run, Run> both() const { return {run({"T"}), limited(kAddressSpace, {"T"})}; }
  static void expect_same_report(const Run& free, const Run& under_limit) {
    EXPECT_EQ(free.status, 0) << free.err;
    EXPECT_EQ(under_limit.signal, 0) << "ended by a signal";
    EXPECT_EQ(under_limit.status, 0) << under_limit.err;
    EXPECT_TRUE(e2e::same_bytes(free.out, under_limit.out));
    EXPECT_TRUE(e2e::same_bytes(free.err, under_limit.err));
  }
};

bool limits_apply() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return false;  // the sanitizers reserve more address space than any such limit
#else
  return !e2e::windows_target();
#endif
}

TEST_F(check_memory, ASmallTableIsCheckedWhole) {
  if (!limits_apply()) GTEST_SKIP() << "needs POSIX address-space limits, no sanitizer";
  const pk::Sample s = pk::make_sample(fx::kDbase4Memo, 512, pk::standard_records());
  put("T.DBF", s.table.build());
  put("T.DBT", s.memo.build());
  const auto [free, under_limit] = both();
  expect_same_report(free, under_limit);
}

// More memo pointers than one batch takes, in a space where even one such
// batch does not fit: smaller batches, the same report.
TEST_F(check_memory, ALargeTableIsCheckedInSmallerBatches) {
  if (!limits_apply()) GTEST_SKIP() << "needs POSIX address-space limits, no sanitizer";
  fx::Table t;
  t.version = fx::kDbase4Memo;
  t.fields = {{"NOTES", 'M', 10}};
  t.rows = {{' ', {fx::ptr(1)}}};
  const fx::Bytes one = t.build();
  // 1.2 million records, each naming the same memo; one of them a deleted one.
  constexpr std::uint32_t kRecords = 1200000;
  const std::size_t header = t.header_length();
  const std::size_t record = t.record_length();
  fx::Bytes table(one.begin(), one.begin() + static_cast<std::ptrdiff_t>(header));
  fx::put_le32(table, 4, kRecords);
  table.reserve(header + kRecords * record + 1);
  for (std::uint32_t i = 0; i < kRecords; ++i) {
    table.insert(table.end(), one.begin() + static_cast<std::ptrdiff_t>(header),
                 one.begin() + static_cast<std::ptrdiff_t>(header + record));
  }
  table[header + 777777 * record] = '*';
  table.push_back(0x1A);
  fx::Memo m;
  m.kind = fx::kDbase4Memo;
  m.base_name = "T";
  m.blocks[1] = fx::dbt4_memo("one memo for every record");
  put("T.DBF", table);
  put("T.DBT", m.build());
  const auto [free, under_limit] = both();
  expect_same_report(free, under_limit);
  EXPECT_NE(free.out.find("# of memos: 1200000"), std::string::npos) << free.out;
}

// Each mode in ever more address space, from where the program cannot even
// start (the loader, or the C++ runtime's own start, fails) to where it
// completes: from the first run that the program ends itself on, every run
// completes or stops with an error report, and one that stops leaves the
// input as it was and no file of its own.
TEST_F(check_memory, RunsShortOfMemoryStopWithAReport) {
  if (!limits_apply()) GTEST_SKIP() << "needs POSIX address-space limits, no sanitizer";
  const pk::PackPlan p = pk::plan_for(pk::make_sample(fx::kDbase4Memo, 512, pk::standard_records()),
                                      {"/P"}, "", {fx::kDbase4Memo, 512});
  const std::map<std::string, fx::Bytes> input{{"T.DBF", p.table.build()},
                                               {"T.DBT", p.memo.build()}};
  const std::vector<std::string> modes[] = {{"T"}, {"T", "/P", "/OOUT"}, {"T", "/P"}};
  for (const std::vector<std::string>& args : modes) {
    SCOPED_TRACE(args.back());
    int stopped = 0;
    int completed = 0;
    for (int kilobytes = 4000; kilobytes <= 24000 && completed < 3; kilobytes += 100) {
      SCOPED_TRACE("ulimit -v " + std::to_string(kilobytes));
      for (const std::string& name : files()) std::filesystem::remove_all(path(name));
      for (const auto& [name, bytes] : input) put(name, bytes);
      const Run r = limited(kilobytes, args);
      if (r.status == 0) {
        ++completed;
        continue;
      }
      if (r.status != 2 && stopped == 0) continue;  // not started yet
      ++stopped;
      EXPECT_EQ(r.signal, 0) << "ended by a signal; " << r.err;
      EXPECT_EQ(r.status, 2) << r.err;
      EXPECT_NE(r.err.find("Error"), std::string::npos) << r.err;
      for (const auto& [name, bytes] : input) EXPECT_EQ(get(name), bytes) << name;
      EXPECT_EQ(files(), (std::set<std::string>{"T.DBF", "T.DBT"}));
      if (HasFailure()) return;
    }
    EXPECT_GT(stopped, 10);
    EXPECT_EQ(completed, 3);
  }
}

}  // namespace
