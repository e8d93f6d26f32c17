// The check scan: every record in file order, its memo pointers gathered in
// batches; each batch measured in the order of its blocks (driver/check/
// measure.h) and reported in record order (driver/check/report.h), by the
// rules that the pack scan follows too (driver/scan/scan_rules.h).
#include "driver/check/check_scan.h"

#include "driver/program.h"

#include <algorithm>
#include <new>

#include "driver/check/measure.h"
#include "driver/check/report.h"
#include "driver/scan/line_format.h"
#include "driver/scan/scan_rules.h"
#include "support/error.h"

namespace {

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
        bool hex_coded = false;
        const std::int64_t block =
            memo_pointer_read(field_data(run.memo_fields[i]), run.memo_uses[i].form, &hex_coded);
        if (block == 0) continue;
        const int code = hex_coded ? kMemoHexCode : kMemoSound;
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
      count_problem_line(run);
      return;
    }
  }
}

}  // namespace

void check_scan(ConversionRun& run) { check_in_batches(run); }
