// driver/scan/line_format.h: the lines of the problem list on standard output, one
// for each memo with a problem (or each memo, with /I), a record's "EOF char"
// and "Cut short" lines, the title line above them and the progress line on
// standard error: the memo's state codes and their labels, the columns, and
// the formatting.
#pragma once

#include <cstddef>
#include <cstdint>

#include "memo/memo_block.h"

// The state of one memo: 0 sound, 1-3 faults, 4-8 reserved, 9 hex-coded pointer.
enum MemoProblem : int {
  kMemoSound = 0,
  kMemoDeleted = 1,
  kMemoLost = 2,
  kMemoTooBig = 3,
  kMemoHexCode = 9,
};
const char* memo_problem_label(int code);

// The columns of the report's lines, in order: the title line, each memo's
// line, a record's "EOF char" and "Cut short" lines, and the progress line on
// standard error (its first two). A number is printed right-aligned in its
// column's width, a text right- or left-aligned as the column says, and cut to
// the width where it says so; a longer number pushes the rest of the line on.
// A blank stands between two columns, but for two places where a line joins
// them: a memo's line has none between its type and its length, a record's
// line none between its number of blocks and its label. The label, last, has
// no width of its own.
struct ReportColumn {
  const char* title;
  int width;
  bool left;  // texts left-aligned
  bool cut;   // texts cut to the width
};
enum ReportColumnIndex : std::size_t {
  kColumnRecord,
  kColumnField,
  kColumnBlock,
  kColumnPosition,
  kColumnType,
  kColumnLength,
  kColumnBlocks,
  kColumnLabel,
};
inline constexpr ReportColumn kReportColumns[] = {
    {"Record", 10, false, false},    // printf's "%10ld"
    {"Field", 10, true, true},       // "%-10.10s"
    {"blk#", 10, false, false},      // "%10ld"
    {"File pos", 10, false, false},  // "%10ld"
    {"Type", 4, true, false},        // "%-4s"
    {"Length", 10, false, false},    // "%10ld"
    {"Blks", 10, false, false},      // "%10ld"
    {"Error", 0, true, false},       // "%-s"
};

// Room enough for any line that the scan reports (every label is short).
constexpr std::size_t kEntryLineBytes = 128;

// Formats a memo's line into `line` (kEntryLineBytes) with the label of the
// code. block is the pointer's number as read; the file position is its
// 32-bit product. Returns its length.
std::size_t format_problem_line(char* line, const MemoBlockInfo* info, std::int32_t record_number,
                                const char* field, std::int64_t block, std::uint16_t block_size,
                                int code);
// Formats the record's "EOF char" line into `line` (kEntryLineBytes); returns
// its length.
std::size_t format_eof_line(char* line, long record_number);
// Formats the line of the record that a table cut short does not hold whole,
// where a check ends its scan, into `line` (kEntryLineBytes); returns its
// length.
std::size_t format_cut_short_line(char* line, long record_number);
// Formats the progress line of the record and field into `line`
// (kEntryLineBytes); returns its length.
std::size_t format_progress_line(char* line, long record_number, const char* field);
// Formats the line that blanks the progress line into `line`
// (kEntryLineBytes); returns its length.
std::size_t format_progress_clear(char* line);

// One line of the problem list on standard output; returns 0.
int report_problem_line(const MemoBlockInfo* info, std::int32_t record_number, const char* field,
                        std::int64_t block, std::uint16_t block_size, int code);
// The record's "EOF char" line on standard output.
void report_eof_line(long record_number);
// The "Cut short" line of the record on standard output.
void report_cut_short_line(long record_number);
// The title line of the report's columns on standard output.
void report_title_line();
