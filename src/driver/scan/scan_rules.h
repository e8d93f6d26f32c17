// driver/scan/scan_rules.h: the rules that every scan of the memos follows, the
// check scan (in batches), the pack scan and the read-ahead alike, each in
// one routine: which memos are measured and how a measured memo is judged,
// which get a line and what the block information shows on it, the progress
// and wait lines on standard error, which lines count as problems, a record's
// "EOF char" mark, and the statistics.
#pragma once

#include <cstdint>

#include "driver/run.h"
#include "driver/scan/line_format.h"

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
inline bool block_in_use(const MemoBlockInfo* b, bool object) {
  if (block_chain(b) == MEMO_IN_USE) return true;
  return object && block_kind(b) == MEMO_KIND_FOXPRO &&
         (block_type(b) == MEMO_TYPE_PICTURE || block_type(b) == MEMO_TYPE_OBJECT);
}
// The problem of a memo whose block information was read at the block:
// kMemoDeleted, kMemoTooBig, or none (kMemoSound).
inline int measured_problem(const MemoBlockInfo* b, std::int64_t block, bool object,
                            const MemoBounds& bounds) {
  if (!block_in_use(b, object) || block_length(b) <= 0) return kMemoDeleted;
  if (block + block_blocks(b) > bounds.total_blocks) return kMemoTooBig;
  // A memo whose data runs past the end of the file is cut short, not sound.
  const std::int64_t end =
      block * bounds.block_size + block_header_length(b) + std::int64_t{block_length(b)};
  if (end > bounds.file_size) return kMemoTooBig;
  return kMemoSound;
}
// The code of a measured memo: its problem, or for a sound one the code of
// its pointer (kMemoSound, or kMemoHexCode for a hex-coded one).
inline int judged_code(int problem, int pointer_code) {
  return problem != kMemoSound ? problem : pointer_code;
}

// Whether a memo of the code at the block gets a line of the report: one with
// a problem, and with /I every memo (with /0 only those at blocks 32 and 48).
inline bool memo_listed(int code, std::int64_t block) {
  const RunSettings& s = g_settings;
  return code != kMemoSound ||
         (s.info_all && (!s.avoid_blocks_32_48 || block == 32 || block == 48));
}
// Whether the memo gets a line (memo_listed); if so, sets the block
// information to what its line shows: a Lost memo's with no length.
inline bool memo_line_begin(MemoBlockInfo* b, int code, std::int64_t block,
                            std::uint16_t block_size) {
  if (!memo_listed(code, block)) return false;
  if (code == kMemoLost) block_set_length(b, 0, block_size);
  return true;
}

// The progress line on standard error (progress_line) before the memo that follows
// memo_count counted ones, every 50th; a new table's pack writes it every
// 50th record instead (progress_at_record), before the record's first memo.
void progress_line(std::uint32_t record_number, const char* field);
inline void progress_at_memo(std::int32_t memo_count, std::uint32_t record_number,
                             const char* field) {
  if ((static_cast<std::uint32_t>(memo_count) + 1u) % 50u == 0) progress_line(record_number, field);
}
inline void progress_at_record(std::uint32_t record_number, const char* field) {
  if (record_number % 50 == 0) progress_line(record_number, field);
}
// The progress line blanked, when the scan is over.
void progress_clear();
// The line on standard error behind the title line, and behind the line of a
// memo with a problem.
void wait_line();

// A line of a problem (a memo's, a record's "EOF char" line, the "Cut short"
// line) counts into the problem lines.
inline void count_problem_line(ConversionRun& run) { ++run.problem_lines; }
// What follows a memo's line: for a memo with a problem, the line counted
// and the wait line on standard error.
inline void memo_line_end(ConversionRun& run, int code) {
  if (code == kMemoSound) return;
  count_problem_line(run);
  wait_line();
}

// Whether a record's flag byte is neither blank nor '*': the scan reports an
// "EOF char" line for it.
inline bool record_has_eof_char(const std::uint8_t* record) {
  return record[0] != ' ' && record[0] != '*';
}

// Counts a sound or hex-coded memo (code) into the statistics: its length as
// old_block measured it, its header and blocks as new_block gives them.
inline void count_memo(ConversionRun& run, int code) {
  if (code != kMemoSound && code != kMemoHexCode) return;
  const std::int32_t length = block_length(run.old_block);
  const auto add = [](std::int32_t a, std::int64_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) +
                                     static_cast<std::uint32_t>(static_cast<std::uint64_t>(b)));
  };
  run.memo_count = add(run.memo_count, 1);
  if (length < run.smallest_memo) run.smallest_memo = length;
  if (length > run.largest_memo) run.largest_memo = length;
  run.raw_total = add(run.raw_total, length);
  run.overhead_total = add(run.overhead_total, block_header_length(run.new_block));
  run.blocks_total = add(run.blocks_total, block_blocks(run.new_block));
}
