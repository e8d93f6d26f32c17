// driver/scan_rules.h: the rules that every scan of the memos follows, the
// check scan (in batches), the pack scan and the read-ahead alike, each in
// one routine: which memos are measured and how a measured memo is judged,
// which get a line, the progress and wait lines on standard error, a record's
// "EOF char" mark, and the statistics.
#pragma once

#include <cstdint>

#include "driver/run.h"

// What judging a measured memo needs of the old memo file, copied from the
// run so that a thread can judge memos while the run changes.
struct MemoBounds {
  std::int32_t total_blocks = 0;
  std::int64_t file_size = 0;
  std::uint16_t block_size = 0;
};
MemoBounds memo_bounds(const ConversionRun& run);

// Whether the block begins a memo in use for the field: a text block, and
// for a general, picture, binary or blob field (object) also a FoxPro block
// that holds a picture or an object.
bool block_in_use(const MemoBlockInfo* b, bool object);
// The problem of a memo whose block information was read at the block:
// kMemoDeleted, kMemoTooBig, or none (kMemoSound).
int measured_problem(const MemoBlockInfo* b, std::int64_t block, bool object,
                     const MemoBounds& bounds);

// Whether a memo of the code at the block gets a line of the report: one with
// a problem, and with /I every memo (with /A only those at blocks 32 and 48).
bool memo_listed(int code, std::int64_t block);

// The progress line on standard error before the memo that follows
// memo_count counted ones, every 50th; a new table's pack writes it every
// 50th record instead (progress_at_record), before the record's first memo.
void progress_at_memo(std::int32_t memo_count, std::uint32_t record_number, const char* field);
void progress_at_record(std::uint32_t record_number, const char* field);
// The line on standard error behind the report line of a memo with a problem.
void wait_line();

// Whether a record's flag byte is neither blank nor '*': the scan reports an
// "EOF char" line for it.
inline bool record_has_eof_char(const std::uint8_t* record) {
  return record[0] != ' ' && record[0] != '*';
}

// Counts a sound or hex-coded memo into the statistics: its length as
// old_block measured it, its header and blocks as new_block gives them.
void count_memo(ConversionRun& run);
