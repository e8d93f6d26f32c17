// check_memory_test.cpp: a check in little address space (ulimit -v, which
// sets RLIMIT_AS for the program). Its batches are sized by the table and
// made smaller where memory is short: the report is the one that a check
// without the limit gives, and a run never ends by an abort.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"
#include "pack_support.h"

namespace {

// In kilobytes, as ulimit -v takes it.
constexpr const char* kAddressSpace = "32000";

class check_memory : public e2e::KorvateTest {
 protected:
  // The check of T, without a limit and under ulimit -v.
  std::pair<Run, Run> both() const {
    const Run free = run({"T"});
    const Run limited =
        e2e::run_program("/bin/sh", dir.path(),
                         {"-c", std::string("ulimit -v ") + kAddressSpace + " && exec \"$0\" T",
                          e2e::korvate_path()});
    return {free, limited};
  }
  static void expect_same_report(const Run& free, const Run& limited) {
    EXPECT_EQ(free.status, 0) << free.err;
    EXPECT_EQ(limited.signal, 0) << "ended by a signal";
    EXPECT_EQ(limited.status, 0) << limited.err;
    EXPECT_TRUE(e2e::same_bytes(free.out, limited.out));
    EXPECT_TRUE(e2e::same_bytes(free.err, limited.err));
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
  const auto [free, limited] = both();
  expect_same_report(free, limited);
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
  const auto [free, limited] = both();
  expect_same_report(free, limited);
  EXPECT_NE(free.out.find("# of memos: 1200000"), std::string::npos) << free.out;
}

}  // namespace
