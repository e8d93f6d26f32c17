// check_scan_test.cpp: how the scan reads memo pointers, classifies memo
// blocks, lists memos (also with /I and /0) and shows its progress.
#include <gtest/gtest.h>

#include "check_support.h"

namespace {

using check_test::notes_info;
using check_test::notes_table;
using check_scan = check_test::CheckTest;

// ---- Memo pointer forms ----------------------------------------------------

// Record 1 points at a sound memo, so that every line of record 2 shows the
// dBASE III layout: a lost memo is shown with length 0 and (0 + 1 + 511) / 512
// = 1 block. The memo file has 14 blocks of 512 bytes: "abc" at block 1,
// "twelve" at block 12, and at block 13 text that the end of the file cuts
// before its end byte: measured as 512 bytes, 2 blocks, one more than the file
// has.
struct PointerCase {
  const char* label;
  std::string pointer;
  std::string line;      // the line of record 2, empty for none
  bool counts_block_12;  // the memo "twelve" is counted
};
void PrintTo(const PointerCase& c, std::ostream* os) { *os << c.label; }

rt::Stats one_memo() { return {1, 3, 3, 3, 512, 1}; }
rt::Stats with_block_12() { return {2, 3, 6, 9, 512, 2}; }

std::string lost(long block, long position) {
  return rt::problem(2, "NOTES", block, position, "III", 0, 1, rt::kLost);
}

std::vector<PointerCase> pointer_cases() {
  const std::string hex_12_line = rt::problem(2, "NOTES", 12, 6144, "III", 6, 1, rt::kHexCode);
  const std::string too_big_line = rt::problem(2, "NOTES", 13, 6656, "III", 512, 2, rt::kTooBig);
  return {
      {"Blank", fx::blank(), "", false},
      {"RightAligned", "        12", "", true},
      {"LeftAligned", "12        ", "", true},
      {"PlusSign", "       +12", "", true},
      {"LeadingTab", "\t       12", "", true},
      {"EndsAtBlankBeforeMoreText", "  12  34  ", "", true},
      {"Zeros", "0000000000", "", false},
      {"BlanksThenLetters", "     ABCDE", "", false},
      {"Letters", "ABCDE     ", lost(-1, -512), false},
      {"JunkAfterDigits", "1234X     ", lost(-1, -512), false},
      {"Negative", "        -5", lost(-5, -2560), false},
      {"OutOfRange", "        99", lost(99, 50688), false},
      {"TotalBlocks", "        14", lost(14, 7168), false},
      {"RunsPastEnd", "        13", too_big_line, false},
      // Read as the largest 32-bit value; its file position is the 32-bit
      // product 2147483647 x 512 = 0xFF_FFFF_FE00, of which 0xFFFF_FE00 = -512.
      {"BeyondLong", "9999999999", lost(2147483647, -512), false},
      {"Hex", fx::hexptr(12), hex_12_line, true},
      {"HexFillerIgnored", fx::hexptr(12, "ABCDE"), hex_12_line, true},
      {"HexZero", fx::hexptr(0), "", false},
      {"HexOutOfRange", fx::hexptr(99), lost(99, 50688), false},
      {"HexNegative", fx::hexptr(0xFFFFFFFB), lost(-5, -2560), false},
      {"HexRunsPastEnd", fx::hexptr(13), too_big_line, false},
  };
}

class PointerForms : public check_test::CheckTest,
                     public testing::WithParamInterface<PointerCase> {};

TEST_P(PointerForms, ClassifiedAndCounted) {
  const PointerCase& c = GetParam();
  fx::Memo memo;
  memo.blocks = {
      {1, fx::dbt3_memo("abc")}, {12, fx::dbt3_memo("twelve")}, {13, fx::bytes(fx::words(600, 3))}};
  memo.size = 14 * 512;
  put("T.DBF", notes_table(fx::kDbase3Memo, {fx::ptr(1), c.pointer}).build());
  put("T.DBT", memo.build());

  // Wasted: 14 x 512 - counted blocks x 512 - 512.
  const Run r = check({"T"});
  expect_report(r,
                rt::head(notes_info(2), 1, {"T.DBT", "dBASE III", 7168, 512, 512, 14, 14}) +
                    c.line + rt::stats(c.counts_block_12 ? with_block_12() : one_memo()) +
                    (c.counts_block_12 ? rt::wasted(5632, 11) : rt::wasted(6144, 12)),
                rt::check_err(c.line.empty() ? "" : rt::wait()));
}

INSTANTIATE_TEST_SUITE_P(check_scan, PointerForms, testing::ValuesIn(pointer_cases()),
                         [](const testing::TestParamInfo<PointerCase>& i) {
                           return i.param.label;
                         });

// ---- Blocks that hold no sound memo -----------------------------------------

TEST_F(check_scan, Dbase4BlocksNotInUse) {
  fx::Memo memo;
  memo.kind = fx::kDbase4Memo;
  memo.blocks = {
      {1, fx::dbt4_memo("abc")},
      {2, {0xFF, 0xFF, 0x08, 0x00, 0x08, 0x00, 0x00, 0x00}},  // in use, length 0
      {3, fx::dbt4_free(7, 16)},                              // chain 7, length 8
      {4, {0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},  // length -8: 0 blocks
      {5, fx::bytes("PLAIN TEXT memo\x1a")},                  // no block header: read up to 0x1A
      {6, fx::join({{0xFF, 0xFF, 0x08, 0x00}, fx::le32(0x7FFFFFFF)})},
  };
  put("T.DBF", notes_table(fx::kDbase4Memo, {fx::ptr(1), fx::ptr(2), fx::ptr(3), fx::ptr(4),
                                             fx::ptr(5), fx::ptr(6), fx::hexptr(2)})
                   .build());
  put("T.DBT", memo.build());

  // Block 6 claims 0x7FFFFFFF - 8 = 2147483639 bytes, which need
  // (2147483639 + 8 + 511) / 512 = 4194304 blocks. Counted: "abc" (8 bytes of
  // block header, 1 block) and the 15 bytes of block 5 (no block header,
  // 1 block). File: 6 x 512 + 8 bytes, 7 blocks; wasted 7 x 512 - 2 x 512 -
  // 512 = 2048.
  const Run r = check({"T"});
  expect_report(r,
                rt::head(notes_info(7), 1, {"T.DBT", "dBASE IV", 3584, 512, 512, 7, 7}) +
                    rt::problem(2, "NOTES", 2, 1024, "IV", 0, 1, rt::kDeleted) +
                    rt::problem(3, "NOTES", 3, 1536, "IV", 8, 1, rt::kDeleted) +
                    rt::problem(4, "NOTES", 4, 2048, "IV", -8, 0, rt::kDeleted) +
                    rt::problem(6, "NOTES", 6, 3072, "IV", 2147483639, 4194304, rt::kTooBig) +
                    rt::problem(7, "NOTES", 2, 1024, "IV", 0, 1, rt::kDeleted) +
                    rt::stats({2, 3, 15, 18, 520, 2}) + rt::wasted(2048, 4),
                rt::check_err(rt::wait() + rt::wait() + rt::wait() + rt::wait() + rt::wait()));
}

TEST_F(check_scan, FoxProBlocksNotMemoText) {
  fx::Memo memo;
  memo.kind = fx::kFoxMemo;
  memo.block_size = 64;
  memo.blocks = {
      {8, fx::fpt_block("abc")},
      {9, fx::fpt_block("pic", 0)},                         // a picture
      {10, fx::fpt_block("")},                              // text of length 0
      {11, fx::fpt_block("x", 2)},                          // another type
      {12, fx::join({fx::be32(1), fx::be32(0x80000000)})},  // length -2147483648
      {13, fx::join({fx::be32(1), fx::be32(0x7FFFFFFF)})},  // length 2147483647
  };
  put("T.DBF", notes_table(fx::kFoxMemo, {fx::ptr(8), fx::ptr(9), fx::ptr(10), fx::ptr(11),
                                          fx::ptr(12), fx::ptr(13)})
                   .build());
  put("T.FPT", memo.build());

  // Blocks of block 12: (-2147483648 + 8 + 63) / 64 = -33554430.9, truncated
  // toward zero; of block 13: (2147483647 + 8 + 63) / 64 = 33554433.1, far
  // more than the file has. File: 13 x 64 + 8 bytes, 14 blocks; wasted
  // 14 x 64 - 64 - 512 = 320.
  const Run r = check({"T"});
  expect_report(
      r,
      rt::head(notes_info(6), 1, {"T.FPT", "FOXPRO", 896, 64, 512, 14, 14}) +
          rt::problem(2, "NOTES", 9, 576, "FOX", 3, 1, rt::kDeleted) +
          rt::problem(3, "NOTES", 10, 640, "FOX", 0, 1, rt::kDeleted) +
          rt::problem(4, "NOTES", 11, 704, "FOX", 1, 1, rt::kDeleted) +
          rt::problem(5, "NOTES", 12, 768, "FOX", -2147483647L - 1, -33554430, rt::kDeleted) +
          rt::problem(6, "NOTES", 13, 832, "FOX", 2147483647, 33554433, rt::kTooBig) +
          rt::stats({1, 3, 3, 3, 520, 1}) + rt::wasted(320, 5),
      rt::check_err(rt::wait() + rt::wait() + rt::wait() + rt::wait() + rt::wait()));
}

// ---- What a lost memo's line shows ------------------------------------------

TEST_F(check_scan, LostLineShowsTheLastMeasuredBlock) {
  // Record 1 comes before any block was measured: "?" columns. Record 3 comes
  // after the 600-byte text of block 1, which (lacking a dBASE IV block
  // header) was measured in the dBASE III layout: its kind, length 0 and 1
  // block. Record 5 comes after the dBASE IV memo of block 3.
  fx::Memo memo;
  memo.kind = fx::kDbase4Memo;
  memo.blocks = {{1, fx::bytes(fx::words(600, 7) + "\x1a")}, {3, fx::dbt4_memo("abc")}};
  put("T.DBF",
      notes_table(fx::kDbase4Memo, {fx::ptr(99), fx::ptr(1), fx::ptr(99), fx::ptr(3), fx::ptr(-5)})
          .build());
  put("T.DBT", memo.build());

  // Counted: 600 bytes in (600 + 1 + 511) / 512 = 2 blocks without block
  // header, 3 bytes in 1 block with 8. File: 3 x 512 + 11 bytes, 4 blocks.
  const Run r = check({"T"});
  expect_report(r,
                rt::head(notes_info(5), 1, {"T.DBT", "dBASE IV", 2048, 512, 512, 4, 4}) +
                    rt::problem_unmeasured(1, "NOTES", 99, 50688, rt::kLost) +
                    rt::problem(3, "NOTES", 99, 50688, "III", 0, 1, rt::kLost) +
                    rt::problem(5, "NOTES", -5, -2560, "IV", 0, 1, rt::kLost) +
                    rt::stats({2, 3, 600, 603, 520, 3}) + rt::wasted(0, 0),
                rt::check_err(rt::wait() + rt::wait() + rt::wait()));
}

// ---- /I and /0 ----------------------------------------------------------------

// dBASE IV with 64-byte blocks: sound memos at blocks 1, 32, 40 and 48, a free
// block at 50, no memo in record 6 and a pointer out of range in record 7.
struct ListingCase {
  const char* label;
  std::vector<std::string> args;
  std::vector<int> sound_lines;  // records whose sound memo is listed
};
void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.label; }

class Listing : public check_test::CheckTest, public testing::WithParamInterface<ListingCase> {};

TEST_P(Listing, ListsTheMemosAsked) {
  fx::Memo memo;
  memo.kind = fx::kDbase4Memo;
  memo.block_size = 64;
  memo.blocks = {{1, fx::dbt4_memo("one")},
                 {32, fx::dbt4_memo("thirty-two")},
                 {40, fx::dbt4_memo("forty")},
                 {48, fx::dbt4_memo("forty-eight")},
                 {50, fx::dbt4_free(3, 8)}};
  put("T.DBF", notes_table(fx::kDbase4Memo, {fx::ptr(1), fx::ptr(32), fx::ptr(40), fx::ptr(48),
                                             fx::ptr(50), fx::blank(), fx::ptr(99)})
                   .build());
  put("T.DBT", memo.build());

  const std::map<int, std::string> sound = {
      {1, rt::problem(1, "NOTES", 1, 64, "IV", 3, 1, rt::kSound)},
      {2, rt::problem(2, "NOTES", 32, 2048, "IV", 10, 1, rt::kSound)},
      {3, rt::problem(3, "NOTES", 40, 2560, "IV", 5, 1, rt::kSound)},
      {4, rt::problem(4, "NOTES", 48, 3072, "IV", 11, 1, rt::kSound)}};
  std::string lines;
  for (int record : GetParam().sound_lines) lines += sound.at(record);
  // The free block: chain 3, length 8 - 8 = 0, (0 + 8 + 63) / 64 = 1 block.
  lines += rt::problem(5, "NOTES", 50, 3200, "IV", 0, 1, rt::kDeleted) +
           rt::problem(7, "NOTES", 99, 6336, "IV", 0, 1, rt::kLost);

  // File: 50 x 64 + 8 bytes, 51 blocks. Counted: 3 + 10 + 5 + 11 bytes, one
  // block each; overhead 4 x 8 + 64. Wasted: 51 x 64 - 4 x 64 - 64 = 2944.
  const Run r = check(GetParam().args);
  expect_report(r,
                rt::head(notes_info(7), 1, {"T.DBT", "dBASE IV", 3264, 64, 64, 51, 51}) + lines +
                    rt::stats({4, 3, 11, 29, 96, 4}) + rt::wasted(2944, 46),
                rt::check_err(rt::wait() + rt::wait()));
}

INSTANTIATE_TEST_SUITE_P(
    check_scan, Listing,
    testing::Values(ListingCase{"ProblemsOnly", {"T"}, {}},
                    ListingCase{"EveryMemo", {"T", "/I"}, {1, 2, 3, 4}},
                    ListingCase{"OnlyBlocks32And48", {"T", "/I", "/0"}, {2, 4}},
                    ListingCase{"OnlyBlocks32And48OptionsSwapped", {"T", "-0", "-i"}, {2, 4}},
                    ListingCase{"AvoidAloneListsProblemsOnly", {"T", "/0"}, {}}),
    [](const testing::TestParamInfo<ListingCase>& i) { return i.param.label; });

// ---- Progress ---------------------------------------------------------------

TEST_F(check_scan, ProgressLineWhenFiftiethMemoIsReached) {
  // dBASE IV, 32-byte blocks, one 7-byte memo in each of blocks 1 to 51.
  // Record 1 has no memo; records 2 to 50 count 49 memos; record 51's memo
  // would be the 50th, so its progress line comes, but it is lost and not
  // counted, so record 52 gets the line again. Record 53 makes 51.
  fx::Memo memo;
  memo.kind = fx::kDbase4Memo;
  memo.block_size = 32;
  std::vector<std::string> pointers = {fx::blank()};
  for (std::uint32_t b = 1; b <= 51; ++b) {
    memo.blocks[b] = fx::dbt4_memo(rt::format("memo %02u", b));
    if (b == 50) pointers.push_back(fx::ptr(99));
    pointers.push_back(fx::ptr(b));
  }
  put("T.DBF", notes_table(fx::kDbase4Memo, pointers).build());
  put("T.DBT", memo.build());

  // File: 51 x 32 + 15 bytes, 52 blocks. 51 memos of 7 bytes, one block each,
  // overhead 51 x 8 + 32; no waste.
  const Run r = check({"T"});
  expect_report(r,
                rt::head(notes_info(53), 1, {"T.DBT", "dBASE IV", 1664, 32, 32, 52, 52}) +
                    rt::problem(51, "NOTES", 99, 3168, "IV", 0, 1, rt::kLost) +
                    rt::stats({51, 7, 7, 357, 440, 51}) + rt::wasted(0, 0),
                rt::check_err(rt::progress(51, "NOTES") + rt::wait() + rt::progress(52, "NOTES")));
}

}  // namespace
