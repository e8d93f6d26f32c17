// The record scan: every record in file order, every memo field in field order;
// each memo pointer is read, its memo measured and classified, problem lines
// printed, and in pack mode the memo moved or the run stopped.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/run.h"
#include "support/error.h"
#include "support/path.h"

namespace {

constexpr std::uint8_t kHexPointerMark = 0x01;

long as_long(std::int32_t v) { return static_cast<long>(v); }

const char* type_label(MemoKind kind) {
  if (kind == MEMO_KIND_DBASE3) return "III";
  if (memo_kind_is_dbase4(kind)) return "IV";
  if (kind == MEMO_KIND_FOXPRO) return "FOX";
  return "?";
}

void progress_line(std::uint32_t record_number, const char* field) {
  std::fprintf(stderr, "%10ld %-10.10s \r", static_cast<long>(record_number), field);
}

int classify(ConversionRun& run, std::int64_t block, int code) {
  const RunSettings& s = g_settings;
  if (block >= run.old_total_blocks || block <= 0) return kMemoLost;
  if (block_read(run.old_block, memo_slot(run.old_memo), run.old_kind, s.input_block_size,
                 run.transfer_buffer.data(), run.transfer_buffer.size(),
                 static_cast<std::int32_t>(block)) != 0) {
    return kMemoLost;
  }
  const MemoBlockInfo* b = run.old_block;
  if (block_chain(b) != MEMO_IN_USE || block_length(b) <= 0) return kMemoDeleted;
  if (block + block_blocks(b) > run.old_total_blocks) return kMemoTooBig;
  // A memo whose data runs past the end of the file is cut short, not sound.
  const std::int64_t end =
      block * s.input_block_size + block_header_length(b) + std::int64_t{block_length(b)};
  if (end > memo_file_size(run.old_memo)) return kMemoTooBig;
  return code;
}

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

void scan_memo(ConversionRun& run, FieldDescriptor* field) {
  const RunSettings& s = g_settings;
  const std::uint32_t record_number = run.record_index + 1;
  if (run.mode == RunMode::kNewTable && record_number % 50 == 0) {
    progress_line(record_number, field_name(field));
  }
  int code = kMemoSound;
  const std::int64_t block = memo_pointer_read(field_data(field), run.pointer_form, &code);
  if (block == 0) return;
  if (run.mode != RunMode::kNewTable &&
      (static_cast<std::uint32_t>(run.memo_count) + 1u) % 50u == 0) {
    progress_line(record_number, field_name(field));
  }
  code = classify(run, block, code);

  if (code != kMemoSound || (s.info_all && (!s.avoid_blocks_32_48 || block == 32 || block == 48))) {
    if (code == kMemoLost) block_set_length(run.old_block, 0, s.input_block_size);
    report_problem_line(run.old_block, static_cast<std::int32_t>(record_number), field_name(field),
                        block, s.input_block_size, code);
    if (code != kMemoSound) std::fprintf(stderr, "\tWait ......... \r");
  }

  const bool pack = in_pack_mode(run);
  const bool moved = pack && (code == kMemoSound || (code == kMemoHexCode && s.disregard_errors));
  // Binary memos of a Visual FoxPro table are never case-converted.
  if (moved) {
    transfer_memo(run, run.visual_foxpro && (field_flags(field) & kFieldFlagBinary) != 0);
  }
  if (pack) {
    if (s.disregard_errors && (code == kMemoDeleted || code == kMemoLost || code == kMemoHexCode)) {
      memo_pointer_clear(field_data(field), run.pointer_form);
      run.record_changed = true;
    } else if (code != kMemoSound || (run.eof_char_seen && !s.disregard_errors)) {
      err_set_code(ERR_STOP);
      err_set_file(nullptr);
      err_set_item("errors found in file(s)");
      fail_run();
    }
  }
  if (moved) rewrite_pointer(run, field, static_cast<std::int32_t>(block), code);
  if (code == kMemoSound || code == kMemoHexCode) count_memo(run);
}

}  // namespace

std::int64_t memo_pointer_read(const std::uint8_t* field, PointerForm form, int* code) {
  *code = kMemoSound;
  if (form == PointerForm::kBinary) return static_cast<std::uint32_t>(get_le32(field));
  if (field[0] == kHexPointerMark) {
    *code = kMemoHexCode;
    return get_le32(field + 6);
  }
  char text[kMemoPointerBytes + 1];
  std::memcpy(text, field, kMemoPointerBytes);
  text[kMemoPointerBytes] = '\0';
  const char* end = nullptr;
  const std::int32_t block = read_decimal(text, &end);
  if (*end != ' ' && *end != '\0') return -1;
  return block;
}

void memo_pointer_write(std::uint8_t* field, PointerForm form, std::int32_t block) {
  if (form == PointerForm::kBinary) {
    put_le32(field, block);
  } else {
    std::memcpy(field, long_to_text(block, kMemoPointerBytes), kMemoPointerBytes);
  }
}

void memo_pointer_clear(std::uint8_t* field, PointerForm form) {
  if (form == PointerForm::kBinary) {
    std::memset(field, 0, kBinaryPointerBytes);
  } else {
    std::memset(field, ' ', kMemoPointerBytes);
  }
}

int report_problem_line(const MemoBlockInfo* info, std::int32_t record_number, const char* field,
                        std::int64_t block, std::uint16_t block_size, int code) {
  const auto position = static_cast<std::int32_t>(static_cast<std::uint32_t>(block) * block_size);
  std::printf("%10ld %-10.10s %10lld %10ld %-4s", as_long(record_number), field,
              static_cast<long long>(block), as_long(position), type_label(block_kind(info)));
  if (block_kind(info) != 0) {
    std::printf("%10ld %10ld %-s\n", as_long(block_length(info)),
                static_cast<long>(block_blocks(info)), memo_problem_label(code));
  } else {
    std::printf("%10s %10s %-s\n", "?", "?", memo_problem_label(code));
  }
  return 0;
}

void run_scan(ConversionRun& run) {
  const RunSettings& s = g_settings;
  const bool pack = in_pack_mode(run);
  std::uint8_t* record = dbf_record_buffer(run.input_table);
  for (run.record_index = 0; run.record_index < run.input_record_count; ++run.record_index) {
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
    if (record[0] != ' ' && record[0] != '*') {
      std::printf("%10ld %-10.10s %10s %10s %-4s %10s %10s%-s\n",
                  static_cast<long>(run.record_index) + 1, "", "", "", "", "", "", "EOF char");
      run.eof_char_seen = true;
      if (pack && s.disregard_errors) {
        record[0] = ' ';
        run.record_changed = true;
      }
    }
    for (FieldDescriptor* f : run.memo_fields) scan_memo(run, f);
    if (pack) write_back_record(run);
  }
}
