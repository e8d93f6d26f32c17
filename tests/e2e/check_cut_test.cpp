// check_cut_test.cpp: a check of a table whose file ends before the records
// its header counts. Cut at every byte of its last two records, the check
// reports the records the file holds whole as a check of just those records
// would, ends its list with the "Cut short" line of the first record it lacks,
// and completes; with /I and on several threads alike. The table has enough
// memos for the check to measure them, and to format a listing of every memo,
// on several threads.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "check_support.h"

namespace {

using check_cut = check_test::CheckTest;

// Four threads measure at least 4096 memos each; a listing is formatted on
// two when it has 2 x 16384 lines.
constexpr std::size_t kRecords = 17000;

// A dBASE IV table of two memo fields, each record's memos in blocks of their
// own, a few pointers damaged.
struct CutTable {
  fx::Table table;
  fx::Memo memo;
};

CutTable cut_table() {
  CutTable t;
  t.table.version = fx::kDbase4Memo;
  t.table.fields = {{"NAME", 'C', 6}, {"NOTES", 'M', 10}, {"MORE", 'M', 10}};
  t.memo.kind = fx::kDbase4Memo;
  t.memo.block_size = 64;
  t.memo.base_name = "T";
  for (std::uint32_t r = 0; r < kRecords; ++r) {
    const std::uint32_t first = 1 + 2 * r;
    t.memo.blocks[first] = fx::dbt4_memo("note " + std::to_string(r));
    t.memo.blocks[first + 1] = fx::dbt4_memo(std::string(1 + r % 40, 'm'));
    std::string notes = fx::ptr(first);
    if (r % 997 == 5) notes = "   abc1234";            // Lost
    if (r % 1009 == 7) notes = fx::ptr(3 * kRecords);  // Lost: past the end
    t.table.rows.push_back({' ', {"r" + std::to_string(r), notes, fx::ptr(first + 1)}});
  }
  return t;
}

// A line of the report that begins with `label`, in `report`: its position.
std::size_t line_at(const std::string& report, const std::string& label) {
  const std::size_t at = report.find("\n" + label);
  return at == std::string::npos ? at : at + 1;
}

// The report with the information line that begins with `label` given `value`.
std::string with_line(std::string report, const std::string& label, const std::string& value) {
  const std::size_t at = line_at(report, label);
  EXPECT_NE(at, std::string::npos) << label;
  if (at == std::string::npos) return report;
  const std::size_t end = report.find('\n', at);
  return report.replace(at, end - at, label + value);
}

TEST_F(check_cut, EndsWhereTheRecordsEndAndCompletes) {
  const CutTable t = cut_table();
  put("T.DBT", t.memo.build());
  const fx::Bytes whole = t.table.build();
  const std::size_t header = t.table.header_length();
  const std::size_t record = t.table.record_length();
  ASSERT_EQ(whole.size(), header + kRecords * record + 1);

  const std::vector<std::vector<std::string>> arguments = {{"T"}, {"T", "/I"}};
  const std::vector<e2e::Env> settings = {{}, {{"KORVATE_THREADS", "4"}}};
  // The check of the first k records only (a header that counts k): what a
  // table cut short inside record k + 1 reports, but for its information
  // lines and the "Cut short" line, for k = kRecords - 2 and kRecords - 1,
  // and k = kRecords, the whole table.
  struct Reference {
    std::string out;
    std::string err;
  };
  std::vector<std::vector<Reference>> reference(3);  // [kRecords - k][arguments]
  for (std::size_t lack = 0; lack < 3; ++lack) {
    fx::Table counted = t.table;
    counted.record_count = static_cast<std::uint32_t>(kRecords - lack);
    put("T.DBF", counted.build());
    for (const auto& args : arguments) {
      const Run r = check(args);
      ASSERT_EQ(r.status, 0) << r.err;
      reference[lack].push_back({e2e::after_banner(r.out), r.err});
    }
  }

  for (std::size_t size = header + (kRecords - 2) * record; size <= whole.size(); ++size) {
    SCOPED_TRACE("cut to " + std::to_string(size) + " bytes");
    put("T.DBF", fx::Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)));
    const std::size_t held = std::min((size - header) / record, kRecords);
    for (std::size_t a = 0; a < arguments.size(); ++a) {
      const Reference& ref = reference[kRecords - held][a];
      std::string out = with_line(ref.out, "\t       DBF size: ", std::to_string(size) + " bytes");
      out = with_line(out, "\t   # of records: ", std::to_string(kRecords));
      if (held < kRecords) {
        // The scan ends with the line of the first record the file lacks.
        char cut_line[128];
        std::snprintf(cut_line, sizeof cut_line, "%10ld %-10.10s %10s %10s %-4s %10s %10s%-s\n",
                      static_cast<long>(held + 1), "", "", "", "", "", "", "Cut short");
        // The list's last line ends right before the two line ends in front
        // of the statistics.
        const std::size_t summary = out.find("\n\n\t     # of memos: ");
        ASSERT_NE(summary, std::string::npos);
        out.insert(summary, cut_line);
      }
      for (const e2e::Env& env : settings) {
        SCOPED_TRACE(arguments[a].back() + (env.empty() ? "" : " on four threads"));
        const Run r = check(arguments[a], env);
        expect_report(r, out, ref.err);
      }
    }
  }
}

}  // namespace
