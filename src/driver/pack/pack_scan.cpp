// The pack scan: every record in file order, every memo field in field order;
// each memo pointer read, its memo measured and classified, problem lines
// printed, and each memo moved (driver/pack/transfer.h), its pointer cleared
// or the run stopped, by the rules that a check follows too
// (driver/scan/scan_rules.h). Threads of their own may read ahead
// (driver/pack/prefetch.h).
#include "driver/pack/pack_scan.h"

#include "driver/program.h"

#include <cstring>

#include "driver/pack/pack_action.h"
#include "driver/pack/prefetch.h"
#include "driver/pack/transfer.h"
#include "driver/scan/line_format.h"
#include "driver/scan/scan_rules.h"
#include "driver/undo.h"
#include "support/error.h"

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
  return judged_code(measured_problem(run.old_block, block, object, memo_bounds(run)), code);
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
  bool hex_coded = false;
  const std::int64_t block = memo_pointer_read(field_data(field), use.form, &hex_coded);
  if (block == 0) return;
  int code = hex_coded ? kMemoHexCode : kMemoSound;
  if (run.prefetch != nullptr) prefetch_supply(run.prefetch, run.record_index, field_index, block);
  if (run.mode != RunMode::kNewTable) {
    progress_at_memo(run.memo_count, record_number, field_name(field));
  }
  code = classify(run, block, code, use.object);

  if (memo_line_begin(run.old_block, code, block, s.input_block_size)) {
    report_problem_line(run.old_block, static_cast<std::int32_t>(record_number), field_name(field),
                        block, s.input_block_size, code);
    memo_line_end(run, code);
  }

  switch (pack_action(code, s.disregard_errors, run.eof_char_seen)) {
    case PackAction::kMove:
      transfer_memo(run, field_index);
      rewrite_pointer(run, field_index, static_cast<std::int32_t>(block), code);
      count_memo(run, code);
      return;
    case PackAction::kClear:
      memo_pointer_clear(field_data(field), use.form);
      run.record_changed = true;
      return;
    case PackAction::kMoveThenStop: transfer_memo(run, field_index); break;
    case PackAction::kStop: break;
  }
  fail_run_with(ERR_STOP, nullptr, "errors found in file(s)");
}

}  // namespace

void pack_scan(ConversionRun& run) {
  const RunSettings& s = g_settings;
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
      count_problem_line(run);
      run.eof_char_seen = true;
      if (s.disregard_errors) {
        record[0] = ' ';
        run.record_changed = true;
      }
    }
    for (std::size_t i = 0; i < run.memo_fields.size(); ++i) scan_memo(run, i);
    write_back_record(run);
  }
  run.prefetch = nullptr;
  prefetch.reset();
}
