// The rules of the memo scan that write or read beyond one memo: the progress
// and wait lines, and what judging a memo needs of the old memo file (the
// rest stand in driver/scan/scan_rules.h, inline, as every memo meets them).
#include "driver/scan/scan_rules.h"

#include <cstdio>

MemoBounds memo_bounds(const ConversionRun& run) {
  MemoBounds b;
  b.total_blocks = run.old_total_blocks;
  b.file_size = memo_file_size(run.old_memo);
  b.block_size = g_settings.input_block_size;
  return b;
}

void progress_line(std::uint32_t record_number, const char* field) {
  char line[kEntryLineBytes];
  std::fwrite(line, 1, format_progress_line(line, static_cast<long>(record_number), field), stderr);
}

void progress_clear() {
  char line[kEntryLineBytes];
  std::fwrite(line, 1, format_progress_clear(line), stderr);
}

void wait_line() { std::fprintf(stderr, "\tWait ......... \r"); }
