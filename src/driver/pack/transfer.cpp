// The memo transfer of a pack: each moved memo goes to the next free block of
// the new memo file in the new layout, its pointer is rewritten, and records
// are written to the output table.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/pack/transfer.h"

#include "driver/program.h"

#include "driver/inplace/commit.h"
#include "driver/scan/line_format.h"
#include "driver/undo.h"
#include "support/error.h"
#include "support/file_slot.h"

char* memo_to_upper(char* buffer, std::size_t count) {
  for (std::size_t i = count; i-- > 0;) {
    if (buffer[i] >= 'a' && buffer[i] <= 'z') buffer[i] = static_cast<char>(buffer[i] - 0x20);
  }
  return buffer;
}

char* memo_to_lower(char* buffer, std::size_t count) {
  for (std::size_t i = count; i-- > 0;) {
    if (buffer[i] >= 'A' && buffer[i] <= 'Z') buffer[i] = static_cast<char>(buffer[i] + 0x20);
  }
  return buffer;
}

namespace {

// Whether the memo of `length` bytes at the old memo file's position, written
// into dBASE III layout with both end bytes and zero bytes up to the end of its
// last block, reads back with its whole length: a 0x1A in the data ends it
// there unless what follows in its block makes it binary data, and binary data
// ends at its first 0x1A 0x1A pair with only zero bytes behind it in its block.
// Reads the data where the slot keeps it, through `buffer` otherwise, and
// leaves the file where it stood.
bool reads_back_whole(ConversionRun& run, std::int32_t length, std::uint16_t block_size) {
  const std::int16_t old_slot = memo_slot(run.old_memo);
  const std::int32_t data_start = file_tell(old_slot);
  BlockEnd e{};
  block_end_begin(&e, block_size, 0);
  const std::size_t most = std::min(run.transfer_buffer.size(), kSlotMaxCount);
  for (std::int32_t seen = 0; seen < length && !e.done;) {
    const auto count = static_cast<std::uint16_t>(
        std::min<std::int64_t>(std::int64_t{length} - seen, static_cast<std::int64_t>(most)));
    const std::uint8_t* bytes = nullptr;
    const std::int32_t got = file_read_view(old_slot, count, run.transfer_buffer.data(), &bytes);
    if (got <= 0) fail_run_with(ERR_READ, memo_name(run.old_memo), "memo block");
    block_end_feed(&e, bytes, static_cast<std::size_t>(got));
    seen += got;
  }
  const std::uint8_t end[kDbase3EndBytes] = {MEMO_END, MEMO_END};
  block_end_feed(&e, end, sizeof end);
  block_end_finish(&e);
  if (file_seek(old_slot, data_start, 0) == -1) {
    fail_run_with(ERR_SEEK, memo_name(run.old_memo), "memo block");
  }
  return e.end == length && !e.at_eof;
}

}  // namespace

void transfer_memo(ConversionRun& run, std::size_t field) {
  const RunSettings& s = g_settings;
  const bool keep_case = run.memo_uses[field].binary;
  const std::int32_t length = block_length(run.old_block);
  block_set_kind(run.new_block, run.new_kind);
  // A FoxPro block keeps its type (picture, object, text); memo files of
  // the other layouts have none, and their memos become text blocks.
  if (run.old_kind == MEMO_KIND_FOXPRO) block_set_type(run.new_block, block_type(run.old_block));
  block_set_new_length(run.new_block, length, s.new_block_size);
  if (s.avoid_blocks_32_48 && (run.next_new_block == 32 || run.next_new_block == 48)) {
    ++run.next_new_block;
  }
  const std::int16_t new_slot = memo_slot(run.new_memo);
  const std::int16_t old_slot = memo_slot(run.old_memo);
  const bool dbase3 = run.new_kind == MEMO_KIND_DBASE3;
  // A memo that the dBASE III layout would cut short stops the run before any
  // of its bytes is written.
  if (dbase3 && !reads_back_whole(run, length, s.new_block_size)) {
    fail_run_with(ERR_STOP, memo_name(run.old_memo), "end of memo marker in memo data");
  }
  const int placed =
      dbase3 ? block_seek_data(run.new_block, new_slot, s.new_block_size, run.next_new_block)
             : block_write(run.new_block, new_slot, s.new_block_size, run.next_new_block);
  // The block operations know the file by its slot only: the failure is on
  // the new memo file (also one that would pass 2 GiB).
  if (placed != 0) {
    err_set_file(memo_name(run.new_memo));
    fail_run();
  }

  std::uint8_t* buffer = run.transfer_buffer.data();
  for (std::int32_t copied = 0; copied < length;) {
    break_point();
    const auto piece = static_cast<std::uint16_t>(
        std::min<std::int32_t>(length - copied, static_cast<std::int32_t>(TRANSFER_BUFFER_BYTES)));
    if (file_read(old_slot, buffer, piece) != piece) {
      fail_run_with(ERR_READ, memo_name(run.old_memo), "memo block");
    }
    char* text = reinterpret_cast<char*>(buffer);
    if (s.to_upper && !keep_case) memo_to_upper(text, piece);
    if (s.to_lower && !keep_case) memo_to_lower(text, piece);
    if (file_write(new_slot, buffer, piece) != piece) {
      fail_run_with(ERR_WRITE, memo_name(run.new_memo), "memo block");
    }
    copied += piece;
  }
  if (dbase3) {
    const std::uint8_t end[kDbase3EndBytes] = {MEMO_END, MEMO_END};
    if (file_write(new_slot, end, kDbase3EndBytes) != kDbase3EndBytes) {
      fail_run_with(ERR_WRITE, memo_name(run.new_memo), "end of memo marker");
    }
  }
}

void rewrite_pointer(ConversionRun& run, std::size_t field, std::int32_t old_block, int code) {
  if (run.next_new_block != old_block || code == kMemoHexCode) run.record_changed = true;
  memo_pointer_write(field_data(run.memo_fields[field]), run.memo_uses[field].form,
                     run.next_new_block);
  run.next_new_block = static_cast<std::int32_t>(
      static_cast<std::uint32_t>(run.next_new_block) +
      static_cast<std::uint32_t>(static_cast<std::uint64_t>(block_blocks(run.new_block))));
}

void write_back_record(ConversionRun& run) {
  if (run.mode == RunMode::kInPlace) {
    // The input table is left alone until the new memo file is complete.
    if (run.record_changed) journal_record(run);
    run.record_changed = false;
    return;
  }
  if (dbf_write_record(run.output_table) != 0) fail_run();
  run.record_changed = false;
}
