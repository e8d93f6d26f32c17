// check_stats_test.cpp: the statistics and the wasted space of a check run;
// memo files cut short; reading a dBASE III file with another block size.
#include <gtest/gtest.h>

#include "check_support.h"

namespace {

using check_test::notes_info;
using check_test::notes_table;
using check_stats = check_test::CheckTest;

const std::string kLong = fx::words(600, 11);

TEST_F(check_stats, PointersSharingAMemoCountTwiceAndWasteComesOutNegative) {
  // Three records point at the 600-byte memo of blocks 1-2 (600 + 1 end byte
  // in 2 blocks). File: 512 + 602 bytes, 3 blocks. 3 x 2 blocks are counted:
  // wasted 3 x 512 - 6 x 512 - 512 = -2048 bytes, and (-2048 + 511) / 512 =
  // -3.002, which truncates toward zero to -3 blocks.
  fx::Memo memo;
  memo.blocks = {{1, fx::dbt3_memo(kLong)}};
  put("T.DBF", notes_table(fx::kDbase3Memo, {fx::ptr(1), fx::ptr(1), fx::ptr(1)}).build());
  put("T.DBT", memo.build());

  const Run r = check({"T"});
  expect_report(r,
                rt::head(notes_info(3), 1, {"T.DBT", "dBASE III", 1536, 512, 512, 3, 3}) +
                    rt::stats({3, 600, 600, 1800, 512, 6}) + rt::wasted(-2048, -3),
                rt::check_err());
}

TEST_F(check_stats, TenOneBlockMemosInElevenBlocksWasteNothing) {
  // Memos of 1 to 10 bytes at blocks 1 to 10; overhead only the header.
  fx::Memo memo;
  std::vector<std::string> pointers;
  for (std::uint32_t b = 1; b <= 10; ++b) {
    memo.blocks[b] = fx::dbt3_memo(std::string(b, 'a'));
    pointers.push_back(fx::ptr(b));
  }
  put("T.DBF", notes_table(fx::kDbase3Memo, pointers).build());
  put("T.DBT", memo.build());

  const Run r = check({"T"});
  expect_report(r,
                rt::head(notes_info(10), 1, {"T.DBT", "dBASE III", 5632, 512, 512, 11, 11}) +
                    rt::stats({10, 1, 10, 55, 512, 10}) + rt::wasted(0, 0),
                rt::check_err());
}

// ---- Memo files that end inside a block --------------------------------------

// One memo at the first block after the header, in a file that ends right
// behind the memo, or one that a cut has shortened by 20 bytes. A file that
// ends inside its last block still counts that block: waste is reckoned in
// whole blocks.
struct EndCase {
  const char* label;
  std::uint8_t kind;
  std::uint32_t block_size;
  std::uint32_t block;
  fx::Bytes content;
  std::size_t size;
  rt::DbtInfo dbt;
  std::string line;
  rt::Stats stats;
  long wasted_bytes, wasted_blocks;
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.label; }

std::vector<EndCase> end_cases() {
  const std::string hundred = fx::words(100, 12);
  return {
      // 512 + 8 + 600 = 1120 bytes, 3 blocks; the memo takes (608 + 511) / 512
      // = 2 of them. Wasted: 3 x 512 - 2 x 512 - 512 = 0 (the bytes past the
      // memo's end are not waste: 1120 - 1024 - 512 would be -416).
      {"Dbase4EndsBehindMemo",
       fx::kDbase4Memo,
       512,
       1,
       fx::dbt4_memo(kLong),
       1120,
       {"T.DBT", "dBASE IV", 1120, 512, 512, 3, 3},
       "",
       {1, 600, 600, 600, 520, 2},
       0,
       0},
      // Cut to 1100 bytes: still 3 blocks, so the blocks fit, but the memo's
      // last byte would be at 1119.
      {"Dbase4Cut",
       fx::kDbase4Memo,
       512,
       1,
       fx::dbt4_memo(kLong),
       1100,
       {"T.DBT", "dBASE IV", 1100, 512, 512, 3, 3},
       rt::problem(1, "NOTES", 1, 512, "IV", 600, 2, rt::kTooBig),
       {},
       1024,
       2},
      // FoxPro, 64-byte blocks: 512 + 8 + 100 = 620 bytes, 10 blocks; the
      // memo takes (108 + 63) / 64 = 2. Wasted: 10 x 64 - 2 x 64 - 512 = 0.
      {"FoxProEndsBehindMemo",
       fx::kFoxMemo,
       64,
       8,
       fx::fpt_block(hundred),
       620,
       {"T.FPT", "FOXPRO", 620, 64, 512, 10, 10},
       "",
       {1, 100, 100, 100, 520, 2},
       0,
       0},
      {"FoxProCut",
       fx::kFoxMemo,
       64,
       8,
       fx::fpt_block(hundred),
       600,
       {"T.FPT", "FOXPRO", 600, 64, 512, 10, 10},
       rt::problem(1, "NOTES", 8, 512, "FOX", 100, 2, rt::kTooBig),
       {},
       128,
       2},
  };
}

class MemoFileEnd : public check_test::CheckTest, public testing::WithParamInterface<EndCase> {};

TEST_P(MemoFileEnd, MemoRunningPastTheEndIsTooBig) {
  const EndCase& c = GetParam();
  fx::Memo memo;
  memo.kind = c.kind;
  memo.block_size = c.block_size;
  memo.next_free = c.dbt.next_free;
  memo.blocks = {{c.block, c.content}};
  memo.size = c.size;
  put("T.DBF", notes_table(c.kind, {fx::ptr(c.block)}).build());
  put(c.dbt.name, memo.build());

  const Run r = check({"T"});
  expect_report(r,
                rt::head(notes_info(1), 1, c.dbt) + c.line + rt::stats(c.stats) +
                    rt::wasted(c.wasted_bytes, c.wasted_blocks),
                rt::check_err(c.line.empty() ? "" : rt::wait()));
}

INSTANTIATE_TEST_SUITE_P(check_stats, MemoFileEnd, testing::ValuesIn(end_cases()),
                         [](const testing::TestParamInfo<EndCase>& i) { return i.param.label; });

TEST_F(check_stats, FileEndingInsideABlockWastesWholeBlocks) {
  // dBASE IV: "abc" at block 1, 600 bytes at blocks 3-4 ending at
  // 3 x 512 + 608 = 2144, inside block 4 of 5. Block 2 is unused: wasted
  // 5 x 512 - 3 x 512 - 512 = 512 bytes, 1 block (not 2144 - 1536 - 512 = 96).
  fx::Memo memo;
  memo.kind = fx::kDbase4Memo;
  memo.blocks = {{1, fx::dbt4_memo("abc")}, {3, fx::dbt4_memo(kLong)}};
  memo.size = 2144;
  memo.next_free = 5;
  put("T.DBF", notes_table(fx::kDbase4Memo, {fx::ptr(1), fx::ptr(3)}).build());
  put("T.DBT", memo.build());

  const Run r = check({"T"});
  expect_report(r,
                rt::head(notes_info(2), 1, {"T.DBT", "dBASE IV", 2144, 512, 512, 5, 5}) +
                    rt::stats({2, 3, 600, 603, 528, 3}) + rt::wasted(512, 1),
                rt::check_err());
}

// ---- A dBASE III file read with 1024-byte blocks -----------------------------

TEST_F(check_stats, Dbase3ReadWithOtherBlockSizeMeasuresToTheFirstEndByte) {
  // The header says 512 (as every dBASE III header does) and next free 14;
  // the memos lie on 1024-byte blocks: 700 bytes at block 1, 1500 at block 2
  // (its end byte in the second 1024-byte piece), 1024 at block 4 (the end
  // byte is the first byte of block 5). Each memo measures up to its first
  // 0x1A: blocks (700 + 1024) / 1024 = 1, (1500 + 1024) / 1024 = 2,
  // (1024 + 1024) / 1024 = 2. File: 7 x 1024 bytes.
  // Wasted: 7 x 1024 - 5 x 1024 - 1024 = 1024, 1 block.
  fx::Memo memo;
  memo.block_size = 1024;
  memo.stored_block_size = 512;
  memo.next_free = 14;
  memo.blocks = {{1, fx::dbt3_memo(fx::words(700, 13))},
                 {2, fx::dbt3_memo(fx::words(1500, 14))},
                 {4, fx::dbt3_memo(fx::words(1024, 15))}};
  memo.size = 7 * 1024;
  put("T.DBF", notes_table(fx::kDbase3Memo, {fx::ptr(1), fx::ptr(2), fx::ptr(4)}).build());
  put("T.DBT", memo.build());

  const Run r = check({"T", "/R1024"});
  expect_report(r,
                rt::head(notes_info(3), 1, {"T.DBT", "dBASE III", 7168, 1024, 1024, 14, 7}) +
                    rt::stats({3, 700, 1500, 3224, 1024, 5}) + rt::wasted(1024, 1),
                rt::check_err());
}

}  // namespace
