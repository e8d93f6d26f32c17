// driver/scan/line_format.h: the lines of the problem list on standard output, one
// for each memo with a problem (or each memo, with /I), and a record's "EOF
// char" line: the memo's state codes and their labels, and the formatting.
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

// Room for a line of a memo with a problem label of label_bytes: five numbers
// of at most 11 characters, two texts of at most 10 and 4 characters plus the
// type label, the separators and the line end.
constexpr std::size_t kFixedLineBytes = 5 * 12 + 10 + 8 + 4 + 2;
// Room enough for any line that the scan reports (every label is short).
constexpr std::size_t kEntryLineBytes = 128;

// Formats a memo's line into `line`, which holds at least kFixedLineBytes and
// the label's length. block is the pointer's number as read; the file
// position is its 32-bit product. Returns its length.
std::size_t format_problem_line(char* line, const MemoBlockInfo* info, std::int32_t record_number,
                                const char* field, std::int64_t block, std::uint16_t block_size,
                                const char* label, std::size_t label_bytes);
// Formats the record's "EOF char" line into `line` (kEntryLineBytes); returns
// its length.
std::size_t format_eof_line(char* line, long record_number);
// Formats the line of the record that a table cut short does not hold whole,
// where a check ends its scan, into `line` (kEntryLineBytes); returns its
// length.
std::size_t format_cut_short_line(char* line, long record_number);

// One line of the problem list on standard output; returns 0.
int report_problem_line(const MemoBlockInfo* info, std::int32_t record_number, const char* field,
                        std::int64_t block, std::uint16_t block_size, int code);
// The record's "EOF char" line on standard output.
void report_eof_line(long record_number);
// The "Cut short" line of the record on standard output.
void report_cut_short_line(long record_number);

// "%*ld" into one shared 20-character buffer, valid until the next call.
const char* long_to_text(long value, int width);
