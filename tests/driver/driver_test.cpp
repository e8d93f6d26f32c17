// The driver's own small routines: case conversion, the pointer text, problem
// labels and the problem line's columns.
#include <gtest/gtest.h>

#include <string>

#include "driver/run.h"

namespace {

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

TEST(CaseConversion, StopsAtTheCount) {
  std::string text = "abcdef";
  memo_to_upper(text.data(), 3);
  EXPECT_EQ(text, "ABCdef");
}

TEST(LongToText, RightAlignsInTheWidth) {
  EXPECT_EQ(std::string(long_to_text(12, 10)), "        12");
  EXPECT_EQ(std::string(long_to_text(-5, 10)), "        -5");
  EXPECT_EQ(std::string(long_to_text(2147483647L, 10)), "2147483647");
}

TEST(ProblemLabels, AreNineCharactersEach) {
  const char* want[] = {"         ", "Deleted  ", "Lost     ", "Too big  ", "Dup      ",
                        "Overlap  ", "Free lost", "Free used", "Free loop", "Hex code "};
  for (int code = 0; code <= 9; ++code) EXPECT_STREQ(memo_problem_label(code), want[code]);
}

struct LineCase {
  MemoKind kind;
  std::int32_t length;
  std::int64_t blocks;
  std::int32_t block;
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
            "         7 NOTES      2147483647       -512 IV           0          1 Lost     \n"}));

}  // namespace
