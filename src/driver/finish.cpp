// Finishing a run: the new files completed, everything closed, in place the
// new memo file put where the old one was, then the statistics.
#include <cstdio>
#include <cstdlib>

#include "driver/finish.h"

#include "driver/program.h"
#include "driver/undo.h"

#include "driver/inplace/commit.h"
#include "driver/scan/scan_rules.h"
#include "support/error.h"
#include "support/file_slot.h"

namespace {

// A file that was written is flushed to the disk and closed, and both are checked.
void close_written_table(DbfTable* t) {
  if (file_sync(dbf_slot(t)) != 0) {
    fail_run_with(ERR_CLOSE, dbf_name(t), nullptr);
  }
  if (dbf_close(t) != 0) fail_run();
}

void close_written_memo(MemoFile* m) {
  if (memo_sync(m) != 0) fail_run();
  if (memo_close(m) != 0) fail_run();
}

void print_statistics(const ConversionRun& run) {
  const RunSettings& s = g_settings;
  std::printf("\t     # of memos: %ld\n", static_cast<long>(run.memo_count));
  if (run.memo_count != 0) {
    std::printf("\t  Smallest memo: %ld byte(s)\n", static_cast<long>(run.smallest_memo));
    std::printf("\t   Largest memo: %ld byte(s)\n", static_cast<long>(run.largest_memo));
    std::printf("\t Total raw data: %ld byte(s)\n", static_cast<long>(run.raw_total));
    std::printf("\t Total overhead: %ld byte(s)\n", static_cast<long>(run.overhead_total));
    std::printf("\t    blocks used: %ld\n", static_cast<long>(run.blocks_total));
  }
  if (in_pack_mode(run)) return;
  // Whole blocks of the file that hold neither the header nor a counted memo.
  const std::uint32_t bs = s.input_block_size;
  const auto wasted = static_cast<std::int32_t>(
      static_cast<std::uint32_t>(run.old_total_blocks) * bs -
      static_cast<std::uint32_t>(run.blocks_total) * bs - memo_header_size(run.old_memo));
  const auto wasted_blocks =
      static_cast<std::int32_t>((std::int64_t{wasted} + bs - 1) / std::int64_t{bs});
  std::printf("\t   wasted space: %ld byte(s) (%ld block(s))\n", static_cast<long>(wasted),
              static_cast<long>(wasted_blocks));
}

}  // namespace

void run_finish(ConversionRun& run) {
  if (in_pack_mode(run)) {
    memo_set_next_free(run.new_memo, run.next_new_block);
    if (memo_write_header(run.new_memo) != 0) fail_run();
  }
  if (run.mode == RunMode::kNewTable) {
    // The new table is finished: its end mark behind the last record (also
    // when it has none), then its header with the record count.
    if (dbf_write_end_mark(run.output_table) != 0) fail_run();
    dbf_set_version(run.output_table, run.new_version);
    if (dbf_write_header(run.output_table) != 0) fail_run();
    dbf_close(run.input_table);
    memo_close(run.old_memo);
    close_written_table(run.output_table);
    close_written_memo(run.new_memo);
    break_point();
    forget_created();  // complete: a later stop keeps them
    break_point();
  } else if (run.mode == RunMode::kInPlace) {
    commit_in_place(run, run.commit_target);
    memo_set_name(run.new_memo, run.names.final_memo.c_str());
  } else {
    dbf_close(run.input_table);
    memo_close(run.old_memo);
  }

  run.transfer_buffer = std::vector<std::uint8_t>();
  progress_clear();
  std::printf("\n\n");

  if (in_pack_mode(run)) {
    const std::string name = memo_name(run.new_memo);
    // Only its header is read: the default buffer does.
    memo_set_stream_buffer(run.new_memo, 0);
    if (memo_open(run.new_memo, name.c_str(), run.new_kind, 0) != 0) fail_run();
    memo_print_info(run.new_memo, 0);
    std::printf("\n");
    memo_close(run.new_memo);
  }
  run.overhead_total = static_cast<std::int32_t>(static_cast<std::uint32_t>(run.overhead_total) +
                                                 memo_header_size(run.new_memo));
  print_statistics(run);

  run.old_memo_owner.reset();
  run.input_owner.reset();
  run.new_memo_owner.reset();
  run.output_owner.reset();
}
