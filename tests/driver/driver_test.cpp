// The driver's own small routines: case conversion, the pointer text, problem
// labels and the problem line's columns.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "dbf/pointer_codec.h"
#include "driver/pack/transfer.h"
#include "driver/run.h"
#include "driver/scan/line_format.h"
#include "memo/memo_block.h"
#include "memo/memo_file.h"
#include "support/coding.h"
#include "support/error.h"

namespace {

// Checks the driver's helper routines directly, without opening a table or memo file. The case and
// pointer routines work in place on raw bytes, so the tests hand them std::string buffers and
// compare the whole buffer afterwards, including bytes that must stay untouched. Pointer reading
// and the problem line run from case tables, one row per input form or column layout. The line
// tests capture standard output, because that routine prints its result instead of returning it.
TEST(CaseConversion, TouchesAsciiLettersOnly) {
  // The characters around the letter ranges and bytes 0x80-0xFF stay as they are.
  std::string text = "az AZ @[`{ 09 \x80\xE4\xFF";
  std::string upper = text;
  memo_to_upper(upper.data(), upper.size());
  EXPECT_EQ(upper, "AZ AZ @[`{ 09 \x80\xE4\xFF");
  std::string lower = text;
  memo_to_lower(lower.data(), lower.size());
  EXPECT_EQ(lower, "az az @[`{ 09 \x80\xE4\xFF");
}

// The length argument alone limits the conversion: with 3, "abc" changes and "def" stays, although
// no zero byte separates them.
TEST(CaseConversion, StopsAtTheCount) {
  std::string text = "abcdef";
  memo_to_upper(text.data(), 3);
  EXPECT_EQ(text, "ABCdef");
}

// Blanks pad on the left, and a minus sign takes up one place of the width. 2147483647 has exactly
// ten digits, so it fills width 10 with no blank.
TEST(LongToText, RightAlignsInTheWidth) {
  EXPECT_EQ(std::string(long_to_text(12, 10)), "        12");
  EXPECT_EQ(std::string(long_to_text(-5, 10)), "        -5");
  EXPECT_EQ(std::string(long_to_text(2147483647L, 10)), "2147483647");
}

// The code is the index into the list. Shorter labels carry trailing blanks, and code 0 gives nine
// blanks rather than an empty string, so the label column keeps its width.
TEST(ProblemLabels, AreNineCharactersEach) {
  const char* want[] = {"         ", "Deleted  ", "Lost     ", "Too big  ", "Dup      ",
                        "Overlap  ", "Free lost", "Free used", "Free loop", "Hex code "};
  for (int code = 0; code <= 9; ++code) EXPECT_STREQ(memo_problem_label(code), want[code]);
}

// ---- Memo pointer fields ---------------------------------------------------

struct PointerCase {
  const char* label;
  PointerForm form;
  // Holds raw bytes; fields containing zero bytes are built with an explicit length of 10, since a
  // plain literal would end at the first zero.
  std::string field;
  // 64 bits wide, because results range from negative text values to 4294967295 from a binary
  // pointer.
  std::int64_t block;
  int code;
};

class PointerRead : public testing::TestWithParam<PointerCase> {};

TEST_P(PointerRead, GivesTheBlockNumberAndForm) {
  const PointerCase& c = GetParam();
  std::string field = c.field;
  bool hex_coded = false;
  EXPECT_EQ(
      memo_pointer_read(reinterpret_cast<const std::uint8_t*>(field.data()), c.form, &hex_coded),
      c.block);
  EXPECT_EQ(hex_coded ? kMemoHexCode : kMemoSound, c.code);
}

std::string binary(std::uint32_t v) {
  std::string out;
  // Lowest byte first whatever the host's byte order: 0x0102020B becomes 0B 02 02 01.
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

// Binary pointers are read unsigned and have no hex-coded form: a first byte
// 0x01 is part of the number.
INSTANTIATE_TEST_SUITE_P(
    Forms, PointerRead,
    testing::Values(
        PointerCase{"TextRight", PointerForm::kText, "        12", 12, kMemoSound},
        PointerCase{"TextLeft", PointerForm::kText, "12        ", 12, kMemoSound},
        PointerCase{"TextBlank", PointerForm::kText, "          ", 0, kMemoSound},
        PointerCase{"TextNoNumber", PointerForm::kText, "      12X ", -1, kMemoSound},
        PointerCase{"TextOnlyTheNextByteCounts", PointerForm::kText, "  12 X    ", 12, kMemoSound},
        PointerCase{"TextEndsAtZeroByte", PointerForm::kText, std::string("  34\0X    ", 10), 34,
                    kMemoSound},
        PointerCase{"TextNineDigits", PointerForm::kText, " 123456789", 123456789, kMemoSound},
        PointerCase{"TextTenDigitsClamp", PointerForm::kText, "9999999999", 2147483647, kMemoSound},
        PointerCase{"TextTenDigits", PointerForm::kText, "1234567890", 1234567890, kMemoSound},
        PointerCase{"TextSigned", PointerForm::kText, "        -5", -5, kMemoSound},
        PointerCase{"TextTabFirst", PointerForm::kText, "\t       12", 12, kMemoSound},
        // Without a digit the text before the first NUL holds blanks alone, or
        // the pointer is damaged, whatever the first byte is.
        PointerCase{"TextBlanksThenLetters", PointerForm::kText, "   abc1234", -1, kMemoSound},
        PointerCase{"TextLetters", PointerForm::kText, "abc1234   ", -1, kMemoSound},
        PointerCase{"TextBlanksThenSign", PointerForm::kText, "    +     ", -1, kMemoSound},
        PointerCase{"TextBlanksThenNul", PointerForm::kText, std::string("    \0\0\0\0\0\0", 10), 0,
                    kMemoSound},
        PointerCase{"TextNulThenLetters", PointerForm::kText, std::string("   \0ABCDEF", 10), 0,
                    kMemoSound},
        PointerCase{"TextAllNul", PointerForm::kText, std::string(10, '\0'), 0, kMemoSound},
        PointerCase{"TextZeros", PointerForm::kText, "0000000000", 0, kMemoSound},
        PointerCase{"TextHexCoded", PointerForm::kText, std::string("\x01\0\0\0\0\0\x07\0\0\0", 10),
                    7, kMemoHexCode},
        PointerCase{"BinaryZero", PointerForm::kBinary, binary(0), 0, kMemoSound},
        PointerCase{"BinaryLittleEndian", PointerForm::kBinary, binary(0x01020304), 0x01020304,
                    kMemoSound},
        PointerCase{"BinaryFirstByteOne", PointerForm::kBinary, binary(1), 1, kMemoSound},
        PointerCase{"BinaryAboveInt32", PointerForm::kBinary, binary(0x80000000u), 2147483648LL,
                    kMemoSound},
        PointerCase{"BinaryAllOnes", PointerForm::kBinary, binary(0xFFFFFFFFu), 4294967295LL,
                    kMemoSound}),
    [](const testing::TestParamInfo<PointerCase>& i) { return std::string(i.param.label); });

TEST(PointerWrite, EachFormInItsOwnWidth) {
  // Two bytes longer than the ten-byte text field; the "##" left at the end proves that neither
  // writing nor clearing adds a terminator or runs over.
  std::string text(12, '#');
  memo_pointer_write(reinterpret_cast<std::uint8_t*>(text.data()), PointerForm::kText, 523);
  EXPECT_EQ(text, "       523##");
  memo_pointer_clear(reinterpret_cast<std::uint8_t*>(text.data()), PointerForm::kText);
  EXPECT_EQ(text, "          ##");

  std::string bin(6, '#');
  memo_pointer_write(reinterpret_cast<std::uint8_t*>(bin.data()), PointerForm::kBinary, 0x0102020B);
  EXPECT_EQ(bin, binary(0x0102020B) + "##");
  // Clearing writes four zero bytes here but ten blanks in text form; each reads back as block 0.
  memo_pointer_clear(reinterpret_cast<std::uint8_t*>(bin.data()), PointerForm::kBinary);
  EXPECT_EQ(bin, std::string(4, '\0') + "##");
}

struct LineCase {
  // Kind 0 stands for no block measured yet and turns the type, length and block columns into "?".
  MemoKind kind;
  std::int32_t length;
  std::int64_t blocks;
  std::int64_t block;
  int code;
  const char* want;
};

class ProblemLine : public testing::TestWithParam<LineCase> {};

TEST_P(ProblemLine, HasTheColumnsOfTheReport) {
  const LineCase& c = GetParam();
  MemoBlockInfo info{};
  info.kind = c.kind;
  info.data_length = c.length;
  info.blocks = c.blocks;
  testing::internal::CaptureStdout();
  // The position is block times 512 cut to 32 bits: 2147483647 * 512 is 2^40 - 512, which prints
  // as -512.
  report_problem_line(&info, 7, "NOTES", c.block, 512, c.code);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), c.want);
}

// No blank stands between the type and the length column; before any block was
// measured the type, length and block columns show "?"; the file position is a
// 32-bit product.
INSTANTIATE_TEST_SUITE_P(
    Columns, ProblemLine,
    testing::Values(
        LineCase{
            0x83, 11, 1, 2, 0,
            "         7 NOTES               2       1024 III         11          1          \n"},
        LineCase{
            0x8B, -8, 0, 3, 1,
            "         7 NOTES               3       1536 IV          -8          0 Deleted  \n"},
        LineCase{
            0xF5, 10, 1, 8, 9,
            "         7 NOTES               8       4096 FOX         10          1 Hex code \n"},
        LineCase{
            0, 0, 0, -1, 2,
            "         7 NOTES              -1       -512 ?            ?          ? Lost     \n"},
        LineCase{
            0x8B, 0, 1, 2147483647, 2,
            "         7 NOTES      2147483647       -512 IV           0          1 Lost     \n"},
        // a binary pointer shows its unsigned number, the position stays 32-bit
        LineCase{
            0xF5, 0, 1, 4294967295LL, 2,
            "         7 NOTES      4294967295       -512 FOX          0          1 Lost     \n"},
        // Numbers wider than their columns push the rest of the line on.
        LineCase{
            0x8B, INT32_MIN, 4294967297, 5, 3,
            "         7 NOTES               5       2560 IV  -2147483648 4294967297 Too big  \n"}));

}  // namespace

// ---- The memo transfer -----------------------------------------------------

// The next memo of a new memo file of 65535-byte blocks would start at block
// 32769, past 2 GiB, where no 32-bit position reaches: the pack stops, and
// the report names the new memo file, not the table whose record the scan
// read last.
void move_memo_past_2_gib(const std::string& new_name) {
  MemoFilePtr new_memo{memo_new()};
  MemoFilePtr old_memo{memo_new()};
  using BlockInfoPtr = std::unique_ptr<MemoBlockInfo, Releaser<&block_info_delete>>;
  BlockInfoPtr old_block{block_info_new()};
  if (memo_create(new_memo.get(), new_name.c_str(), MEMO_KIND_DBASE4, 65535, kMemoCreateNew) != 0) {
    std::exit(3);
  }
  ConversionRun run;
  run.old_kind = MEMO_KIND_DBASE4;
  run.new_kind = MEMO_KIND_DBASE4;
  run.old_memo = old_memo.get();
  run.new_memo = new_memo.get();
  run.old_block = old_block.get();
  run.new_block = memo_block_info(new_memo.get());
  run.memo_uses = {MemoFieldUse{}};
  run.transfer_buffer.assign(TRANSFER_BUFFER_BYTES, 0);
  run.next_new_block = 32769;
  g_settings.new_block_size = 65535;
  block_set_kind(run.old_block, MEMO_KIND_DBASE4);
  block_set_length(run.old_block, 5, 512);
  err_set(0, "T.DBF", "record");
  // A run that stops hands control back to the program's run of the table,
  // which is not here: the test ends the process as a single run would.
  try {
    transfer_memo(run, 0);
  } catch (...) {
    std::exit(2);
  }
}

TEST(MemoTransferDeathTest, APlacePast2GiBNamesTheNewMemoFile) {
  const std::string name = testing::TempDir() + "korvate-driver-test-OUT.DBT";
  std::remove(name.c_str());
  EXPECT_EXIT(move_memo_past_2_gib(name), testing::ExitedWithCode(2),
              "^Error in seeking in file: .*korvate-driver-test-OUT\\.DBT block header$");
  std::remove(name.c_str());
}
