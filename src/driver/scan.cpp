// The record scan: every record in file order, every memo field in field order;
// each memo pointer is read, its memo measured and classified, problem lines
// printed, and in pack mode the memo moved or the run stopped. A check
// measures and reports in batches (driver/measure.h, driver/report.h); both
// follow the same rules (driver/scan_rules.h), so their reports are alike.
#include "driver/scan.h"

#include "driver/program.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "driver/line_format.h"
#include "driver/measure.h"
#include "driver/prefetch.h"
#include "driver/report.h"
#include "driver/scan_rules.h"
#include "driver/transfer.h"
#include "driver/undo.h"
#include "support/error.h"
#include "support/file_slot.h"

namespace {

// Reads the memo at the block into the old block information and judges it:
// its problem, or the pointer's code for a sound one.
int classify(ConversionRun& run, std::int64_t block, int code, bool object) {
  const RunSettings& s = g_settings;
  if (!pointer_in_range(block, run.old_total_blocks)) return kMemoLost;
  if (block_read(run.old_block, memo_slot(run.old_memo), run.old_kind, s.input_block_size,
                 run.transfer_buffer.data(), run.transfer_buffer.size(),
                 static_cast<std::int32_t>(block), memo_text_runs(run.old_memo)) != 0) {
    return kMemoLost;
  }
  const int problem = measured_problem(run.old_block, block, object, memo_bounds(run));
  return problem != kMemoSound ? problem : code;
}

// The pack scan's work on one memo field of the record just read: the memo
// measured, reported, moved or the run stopped.
void scan_memo(ConversionRun& run, std::size_t field_index) {
  break_point();
  FieldDescriptor* field = run.memo_fields[field_index];
  const RunSettings& s = g_settings;
  const std::uint32_t record_number = run.record_index + 1;
  if (run.mode == RunMode::kNewTable) progress_at_record(record_number, field_name(field));
  const MemoFieldUse& use = run.memo_uses[field_index];
  int code = kMemoSound;
  const std::int64_t block = memo_pointer_read(field_data(field), use.form, &code);
  if (block == 0) return;
  if (run.prefetch != nullptr) prefetch_supply(run.prefetch, run.record_index, field_index, block);
  if (run.mode != RunMode::kNewTable) {
    progress_at_memo(run.memo_count, record_number, field_name(field));
  }
  code = classify(run, block, code, use.object);

  if (memo_listed(code, block)) {
    if (code == kMemoLost) block_set_length(run.old_block, 0, s.input_block_size);
    report_problem_line(run.old_block, static_cast<std::int32_t>(record_number), field_name(field),
                        block, s.input_block_size, code);
    if (code != kMemoSound) {
      ++run.problem_lines;
      wait_line();
    }
  }

  const bool pack = in_pack_mode(run);
  const bool moved = pack && (code == kMemoSound || (code == kMemoHexCode && s.disregard_errors));
  if (moved) transfer_memo(run, field_index);
  if (pack) {
    if (s.disregard_errors && (code == kMemoDeleted || code == kMemoLost || code == kMemoHexCode)) {
      memo_pointer_clear(field_data(field), use.form);
      run.record_changed = true;
    } else if (code != kMemoSound || (run.eof_char_seen && !s.disregard_errors)) {
      fail_run_with(ERR_STOP, nullptr, "errors found in file(s)");
    }
  }
  if (moved) rewrite_pointer(run, field_index, static_cast<std::int32_t>(block), code);
  if (code == kMemoSound || code == kMemoHexCode) count_memo(run);
}

// The entries of a batch: room for every memo field and the "EOF char" line
// of each record, for the whole table where it is small, at least for one
// record, and less where memory is short. Ends the run with error 110 when
// there is no room even for one record.
std::size_t reserve_batch(const ConversionRun& run, CheckBatch& batch) {
  const std::size_t per_record = run.memo_fields.size() + 1;
  const std::uint64_t whole_table = std::uint64_t{run.input_record_count} * per_record;
  std::size_t bound = std::max(kBatchPointers, per_record);
  if (whole_table < bound) bound = std::max(static_cast<std::size_t>(whole_table), per_record);
  while (!batch_reserve(batch, bound)) {
    if (bound == per_record) fail_run_with(ERR_MEMORY, nullptr, "memo pointers");
    bound = std::max(bound / 2, per_record);
  }
  return bound;
}

// Measures and reports a batch; 0, or error 110 when there is no memory for it.
int measure_and_report(ConversionRun& run, CheckBatch& batch) {
  try {
    if (measure_batch(run, batch) != 0) return -1;
    report_batch(run, batch);
    return 0;
  } catch (const std::bad_alloc&) {
    return err_set(ERR_MEMORY, nullptr, "memo pointers");
  }
}

// Check mode: the records in batches, each measured in block order and
// reported in record order.
void check_in_batches(ConversionRun& run) {
  const std::uint8_t* record = dbf_record_buffer(run.input_table);
  const std::size_t fields = run.memo_fields.size();
  CheckBatch batch;
  const std::size_t bound = reserve_batch(run, batch);
  run.record_index = 0;
  while (run.record_index < run.input_record_count) {
    batch.entries.clear();
    DbfRead read = DbfRead::kWhole;
    while (run.record_index < run.input_record_count &&
           batch.entries.size() + fields + 1 <= bound) {
      read = dbf_read_next_record(run.input_table);
      if (read != DbfRead::kWhole) break;
      if (record_has_eof_char(record)) {
        BatchEntry eof;
        eof.record = run.record_index;
        eof.field = kEofLine;
        batch.entries.push_back(eof);
      }
      for (std::size_t i = 0; i < fields; ++i) {
        int code = kMemoSound;
        const std::int64_t block =
            memo_pointer_read(field_data(run.memo_fields[i]), run.memo_uses[i].form, &code);
        if (block == 0) continue;
        BatchEntry e;
        e.block = pointer_bits(block);
        e.record = run.record_index;
        e.field = static_cast<std::uint16_t>(i);
        e.code = static_cast<std::uint8_t>(code);
        batch.entries.push_back(e);
      }
      ++run.record_index;
    }
    if (read == DbfRead::kFailed) {
      // The records before the one that could not be read are reported first.
      const ErrorState failure = err_save();
      if (measure_and_report(run, batch) != 0) fail_run();
      err_restore(failure);
      fail_run();
    }
    if (measure_and_report(run, batch) != 0) fail_run();
    // A table whose file ends before the records its header counts is checked
    // up to there: the scan ends at the first record the file does not hold
    // whole, and the check completes.
    if (read == DbfRead::kCutShort) {
      err_set_code(0);
      report_cut_short_line(static_cast<long>(run.record_index) + 1);
      ++run.problem_lines;
      return;
    }
  }
}

}  // namespace

void run_scan(ConversionRun& run) {
  const RunSettings& s = g_settings;
  const bool pack = in_pack_mode(run);
  if (!pack) {
    check_in_batches(run);
    return;
  }
  std::uint8_t* record = dbf_record_buffer(run.input_table);
  // The scan itself reads on the main thread; the others read ahead for it.
  const std::size_t threads = run_threads();
  PackPrefetchPtr prefetch;
  if (threads > 1) prefetch = prefetch_start(run, threads - 1);
  run.prefetch = prefetch.get();
  for (run.record_index = 0; run.record_index < run.input_record_count; ++run.record_index) {
    break_point();
    if (dbf_read_record(run.input_table) != 0) fail_run();
    if (run.mode == RunMode::kInPlace) {
      // Keep the bytes that the scan may change, for the deferred write-back.
      std::uint8_t* keep = run.original_bytes.data();
      *keep++ = record[0];
      for (const FieldDescriptor* f : run.memo_fields) {
        std::memcpy(keep, field_data(f), field_length(f));
        keep += field_length(f);
      }
    }
    run.eof_char_seen = false;
    if (record_has_eof_char(record)) {
      report_eof_line(static_cast<long>(run.record_index) + 1);
      ++run.problem_lines;
      run.eof_char_seen = true;
      if (pack && s.disregard_errors) {
        record[0] = ' ';
        run.record_changed = true;
      }
    }
    for (std::size_t i = 0; i < run.memo_fields.size(); ++i) scan_memo(run, i);
    if (pack) write_back_record(run);
  }
  run.prefetch = nullptr;
  prefetch.reset();
}
