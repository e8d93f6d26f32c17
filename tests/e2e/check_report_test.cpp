// check_report_test.cpp: the whole check report for each memo format, for a
// table without records and for records whose flag byte is not a record flag.
#include <gtest/gtest.h>

#include "check_support.h"

namespace {

using check_test::notes_info;
using check_test::notes_table;
using check_report = check_test::CheckTest;

const std::string kLong = fx::words(600, 7);  // 600 bytes of text, no 0x1A

// One table and memo file per memo format: a 3-byte memo, a 600-byte memo and
// a block that holds no memo in use, pointed to by records 1 to 3; record 4
// has no memo.
struct KindCase {
  const char* label;
  std::uint8_t kind;
  std::uint32_t block_size;
  std::map<std::uint32_t, fx::Bytes> blocks;
  std::vector<std::string> pointers;
  rt::DbtInfo dbt;
  const char* dbf_type;
  bool mdx;  // the table has a production index
  std::string deleted_line;
  rt::Stats stats;
  long wasted_bytes, wasted_blocks;
};
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.label; }

std::vector<KindCase> kind_cases() {
  std::vector<KindCase> cases;
  // dBASE III: the 600-byte memo and its end byte take blocks 2-3; block 4
  // starts with 0x1A, an empty memo. File: 4 x 512 + 4 bytes, rounded up to
  // 5 blocks. Counted: 1 + 2 blocks; overhead only the 512-byte header.
  // Wasted: 5 x 512 - 3 x 512 - 512 = 512.
  cases.push_back(
      {"dBase3",
       fx::kDbase3Memo,
       512,
       {{1, fx::dbt3_memo("abc")}, {2, fx::dbt3_memo(kLong)}, {4, {0x1A, 'o', 'l', 'd'}}},
       {fx::ptr(1), fx::ptr(2), fx::ptr(4), fx::blank()},
       {"T.DBT", "dBASE III", 2560, 512, 512, 5, 5},
       "dBASE III/IV",
       false,
       rt::problem(3, "NOTES", 4, 2048, "III", 0, 1, rt::kDeleted),
       {2, 3, 600, 603, 512, 3},
       512,
       1});
  // dBASE IV: 3 + 8 bytes in block 1, 600 + 8 in blocks 2-3; block 4 is a
  // free block (chain 5, length field 2: data length -6, (-6 + 8 + 511) / 512
  // = 1 block). Overhead 8 + 8 + 512.
  cases.push_back({"dBase4",
                   fx::kDbase4Memo,
                   512,
                   {{1, fx::dbt4_memo("abc")}, {2, fx::dbt4_memo(kLong)}, {4, fx::dbt4_free(5, 2)}},
                   {fx::ptr(1), fx::ptr(2), fx::ptr(4), fx::blank()},
                   {"T.DBT", "dBASE IV", 2560, 512, 512, 5, 5},
                   "dBASE III/IV",
                   true,
                   rt::problem(3, "NOTES", 4, 2048, "IV", -6, 1, rt::kDeleted),
                   {2, 3, 600, 603, 528, 3},
                   512,
                   1});
  // dBASE IV SQL table with 1024-byte blocks: 608 bytes fit in one block.
  // File: 3 x 1024 + 8 bytes, 4 blocks. Overhead 8 + 8 + 1024; wasted
  // 4 x 1024 - 2 x 1024 - 1024 = 1024.
  cases.push_back({"Sql",
                   fx::kDbase4Sql,
                   1024,
                   {{1, fx::dbt4_memo("abc")}, {2, fx::dbt4_memo(kLong)}, {3, fx::dbt4_free(5, 2)}},
                   {fx::ptr(1), fx::ptr(2), fx::ptr(3), fx::blank()},
                   {"T.DBT", "dBASE IV", 4096, 1024, 1024, 4, 4},
                   "SQL Table",
                   false,
                   rt::problem(3, "NOTES", 3, 3072, "IV", -6, 1, rt::kDeleted),
                   {2, 3, 600, 603, 1040, 2},
                   1024,
                   1});
  // FoxPro with 64-byte blocks: the header takes 512 bytes, blocks 0-7. The
  // 600-byte memo needs (600 + 8 + 63) / 64 = 10 blocks (9-18); block 19 is a
  // picture (type 0) of 2 bytes. File: 19 x 64 + 10 bytes, 20 blocks.
  // Counted 1 + 10 blocks; wasted 20 x 64 - 11 x 64 - 512 = 64.
  cases.push_back(
      {"FoxPro",
       fx::kFoxMemo,
       64,
       {{8, fx::fpt_block("abc")}, {9, fx::fpt_block(kLong)}, {19, fx::fpt_block("xy", 0)}},
       {fx::ptr(8), fx::ptr(9), fx::ptr(19), fx::blank()},
       {"T.FPT", "FOXPRO", 1280, 64, 512, 20, 20},
       "dBASE III/IV",
       false,
       rt::problem(3, "NOTES", 19, 1216, "FOX", 2, 1, rt::kDeleted),
       {2, 3, 600, 603, 528, 11},
       64,
       1});
  // A table whose version byte does not mark a memo file: its memo file is
  // read in the dBASE IV layout, but the type has no name.
  cases.push_back({"Unmarked",
                   fx::kDbase3,
                   512,
                   {{1, fx::dbt4_memo("abc")}, {2, fx::dbt4_memo(kLong)}, {4, fx::dbt4_free(5, 2)}},
                   {fx::ptr(1), fx::ptr(2), fx::ptr(4), fx::blank()},
                   {"T.DBT", "?", 2560, 512, 512, 5, 5},
                   "dBASE III/IV",
                   false,
                   rt::problem(3, "NOTES", 4, 2048, "IV", -6, 1, rt::kDeleted),
                   {2, 3, 600, 603, 528, 3},
                   512,
                   1});
  return cases;
}

class MemoKinds : public check_test::CheckTest, public testing::WithParamInterface<KindCase> {};

TEST_P(MemoKinds, FullReport) {
  const KindCase& c = GetParam();
  fx::Memo memo;
  memo.kind = c.kind;
  memo.block_size = c.block_size;
  memo.blocks = c.blocks;
  fx::Table t = notes_table(c.kind, c.pointers);
  t.production_mdx = c.mdx ? 1 : 0;
  put("T.DBF", t.build());
  put(c.dbt.name, memo.build());

  rt::DbfInfo dbf = notes_info(4, c.dbf_type);
  dbf.mdx = c.mdx;
  const Run r = check({"T"});
  expect_report(r,
                rt::head(dbf, 1, c.dbt) + c.deleted_line + rt::stats(c.stats) +
                    rt::wasted(c.wasted_bytes, c.wasted_blocks),
                rt::check_err(rt::wait()));
}

INSTANTIATE_TEST_SUITE_P(check_report, MemoKinds, testing::ValuesIn(kind_cases()),
                         [](const testing::TestParamInfo<KindCase>& i) { return i.param.label; });

TEST_F(check_report, TableWithoutRecordsListsNothing) {
  // A memo file of three blocks and no record: only the count line, and the
  // whole file but its header is waste: 3 x 512 - 512 = 1024 bytes, 2 blocks.
  fx::Memo memo;
  memo.size = 1536;
  put("T.DBF", notes_table(fx::kDbase3Memo, {}).build());
  put("T.DBT", memo.build());

  const Run r = check({"T"});
  expect_report(r,
                rt::head(notes_info(0), 1, {"T.DBT", "dBASE III", 1536, 512, 512, 3, 3}) +
                    rt::stats({}) + rt::wasted(1024, 2),
                rt::check_err());
}

TEST_F(check_report, RecordFlagThatIsNoFlagIsReportedAndTheRecordStillScanned) {
  // Records 2 (0x1A), 3 ('X') and 5 (0x1A, no memo) get an "EOF char" line;
  // their memos are measured as in any record: record 2's memo is counted,
  // record 3's pointer is out of range. A record marked deleted ('*') is
  // scanned like the others.
  fx::Memo memo;
  memo.blocks = {{1, fx::dbt3_memo("abc")},
                 {2, fx::dbt3_memo("hello")},
                 {3, fx::dbt3_memo("deleted record memo")}};
  fx::Table t =
      notes_table(fx::kDbase3Memo, {fx::ptr(1), fx::ptr(2), fx::ptr(99), fx::ptr(3), fx::blank()});
  t.rows[1].flag = 0x1A;
  t.rows[2].flag = 'X';
  t.rows[3].flag = '*';
  t.rows[4].flag = 0x1A;
  put("T.DBF", t.build());
  put("T.DBT", memo.build());

  // Counted: 3, 5 and 19 bytes, one block each. File: 3 x 512 + 21 bytes,
  // 4 blocks; wasted 4 x 512 - 3 x 512 - 512 = 0.
  const Run r = check({"T"});
  expect_report(r,
                rt::head(notes_info(5), 1, {"T.DBT", "dBASE III", 2048, 512, 512, 4, 4}) +
                    rt::eof_char(2) + rt::eof_char(3) +
                    rt::problem(3, "NOTES", 99, 50688, "III", 0, 1, rt::kLost) + rt::eof_char(5) +
                    rt::stats({3, 3, 19, 27, 512, 3}) + rt::wasted(0, 0),
                rt::check_err(rt::wait()));
}

}  // namespace

TEST_F(check_report, MemosMeasuredInBlockOrderAreReportedInRecordOrder) {
  // A dBASE IV memo file whose pointers run backwards through it. Block 5 holds
  // text without a block header, measured as dBASE III text; block 2 a dBASE
  // IV memo, block 7 a free block. A pointer out of range shows the type that
  // the memo of the record before it left: III for record 2, IV for record 4.
  fx::Memo memo;
  memo.kind = fx::kDbase4Memo;
  memo.blocks = {{2, fx::dbt4_memo("four")},
                 {5, fx::join({fx::bytes("plain text memo"), {0x1A}})},
                 {7, fx::dbt4_free(9, 2)}};
  fx::Table t = notes_table(fx::kDbase4Memo, {fx::ptr(5), fx::ptr(99), fx::ptr(2), fx::ptr(99),
                                              fx::ptr(7), fx::ptr(5), fx::blank()});
  t.rows[5].flag = 'X';
  put("T.DBF", t.build());
  put("T.DBT", memo.build());

  // Counted: 15, 4 and 15 bytes, one block each; overhead the 512-byte
  // header and the dBASE IV memo's 8 bytes. File: 8 blocks of 512 bytes; wasted
  // 8 x 512 - 3 x 512 - 512 = 2048.
  const Run r = check({"T"});
  expect_report(r,
                rt::head(notes_info(7), 1, {"T.DBT", "dBASE IV", 4096, 512, 512, 8, 8}) +
                    rt::problem(2, "NOTES", 99, 50688, "III", 0, 1, rt::kLost) +
                    rt::problem(4, "NOTES", 99, 50688, "IV", 0, 1, rt::kLost) +
                    rt::problem(5, "NOTES", 7, 3584, "IV", -6, 1, rt::kDeleted) + rt::eof_char(6) +
                    rt::stats({3, 4, 15, 34, 520, 3}) + rt::wasted(2048, 4),
                rt::check_err(rt::wait() + rt::wait() + rt::wait()));
}

TEST_F(check_report, ManyMemosInScatteredOrderAreListedInRecordOrder) {
  // 20,000 FoxPro memos of 5 bytes, one 64-byte block each (blocks 8 to
  // 20,007), pointed to in a scattered order: enough pointers that the check
  // sorts them in buckets before measuring. Every tenth record points behind
  // the file instead.
  constexpr int kMemos = 20000;
  fx::Memo memo;
  memo.kind = fx::kFoxMemo;
  memo.block_size = 64;
  std::vector<std::string> pointers;
  std::vector<long> block_of(kMemos + 1);
  for (int i = 1; i <= kMemos; ++i) {
    const long block = 8 + (static_cast<long>(i) * 7919) % kMemos;
    block_of[static_cast<std::size_t>(i)] = i % 10 == 0 ? 30000 + i : block;
    pointers.push_back(fx::ptr(block_of[static_cast<std::size_t>(i)]));
    memo.blocks[static_cast<std::uint32_t>(block)] = fx::fpt_block(rt::format("%05ld", block));
  }
  put("T.DBF", notes_table(fx::kFoxMemo, pointers).build());
  put("T.FPT", memo.build());

  std::string lines;
  std::string progress;
  long counted = 0;
  for (int i = 1; i <= kMemos; ++i) {
    const long block = block_of[static_cast<std::size_t>(i)];
    if ((counted + 1) % 50 == 0) progress += rt::progress(i, "NOTES");
    if (i % 10 == 0) {
      // Shown with the type and length of the memo measured before it.
      lines += rt::problem(i, "NOTES", block, block * 64, "FOX", 0, 1, rt::kLost);
      progress += rt::wait();
    } else {
      lines += rt::problem(i, "NOTES", block, block * 64, "FOX", 5, 1, rt::kSound);
      ++counted;
    }
  }
  // Counted: 18,000 memos of 5 bytes, one block each; overhead the 512-byte
  // header and 8 bytes a memo. 2,000 of the 20,000 memo blocks are wasted.
  const Run r = check({"T", "/I"});
  expect_report(r,
                rt::head(notes_info(kMemos, "dBASE III/IV"), 1,
                         {"T.FPT", "FOXPRO", (8 + kMemos) * 64, 64, 512, 8 + kMemos, 8 + kMemos}) +
                    lines + rt::stats({18000, 5, 5, 90000, 512 + 8 * 18000, 18000}) +
                    rt::wasted(2000 * 64, 2000),
                rt::check_err(progress));
}
