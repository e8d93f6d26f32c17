// The rules of the memo scan that the check scan, the pack scan and the
// read-ahead share: judging a measured memo, the listing rule, the progress
// and wait lines, and counting a memo into the statistics.
#include "driver/scan_rules.h"

#include <cstdio>

#include "driver/line_format.h"

MemoBounds memo_bounds(const ConversionRun& run) {
  MemoBounds b;
  b.total_blocks = run.old_total_blocks;
  b.file_size = memo_file_size(run.old_memo);
  b.block_size = g_settings.input_block_size;
  return b;
}

bool block_in_use(const MemoBlockInfo* b, bool object) {
  if (block_chain(b) == MEMO_IN_USE) return true;
  return object && block_kind(b) == MEMO_KIND_FOXPRO &&
         (block_type(b) == MEMO_TYPE_PICTURE || block_type(b) == MEMO_TYPE_OBJECT);
}

int measured_problem(const MemoBlockInfo* b, std::int64_t block, bool object,
                     const MemoBounds& bounds) {
  if (!block_in_use(b, object) || block_length(b) <= 0) return kMemoDeleted;
  if (block + block_blocks(b) > bounds.total_blocks) return kMemoTooBig;
  // A memo whose data runs past the end of the file is cut short, not sound.
  const std::int64_t end =
      block * bounds.block_size + block_header_length(b) + std::int64_t{block_length(b)};
  if (end > bounds.file_size) return kMemoTooBig;
  return kMemoSound;
}

bool memo_listed(int code, std::int64_t block) {
  const RunSettings& s = g_settings;
  return code != kMemoSound ||
         (s.info_all && (!s.avoid_blocks_32_48 || block == 32 || block == 48));
}

namespace {

void progress_line(std::uint32_t record_number, const char* field) {
  std::fprintf(stderr, "%10ld %-10.10s \r", static_cast<long>(record_number), field);
}

}  // namespace

void progress_at_memo(std::int32_t memo_count, std::uint32_t record_number, const char* field) {
  if ((static_cast<std::uint32_t>(memo_count) + 1u) % 50u == 0) progress_line(record_number, field);
}

void progress_at_record(std::uint32_t record_number, const char* field) {
  if (record_number % 50 == 0) progress_line(record_number, field);
}

void wait_line() { std::fprintf(stderr, "\tWait ......... \r"); }

void count_memo(ConversionRun& run) {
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
