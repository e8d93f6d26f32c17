// driver/check/measure.h: the batches of a check. A check measures the memos of a
// batch of records at a time in the order of their blocks, so that the memo
// file is read front to back whatever order the table gives its memos, and
// reports the batch in record order (driver/check/report.h), exactly as a scan that
// measured each memo in turn would. A large batch is measured on several
// threads, each over a stretch of the memo file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "driver/run.h"

// The pointers of at most this many memo fields make one batch of a check:
// about 24 bytes each, so that the memory of a check stays bounded whatever the
// size of the table, while a table of a million memos is measured in one sweep
// through its memo file. A smaller table gets a batch of its own size, and
// where memory is short the batches are smaller: the report stays the same.
constexpr std::size_t kBatchPointers = std::size_t{1} << 20;
// The field of an entry that stands for a record's "EOF char" line.
constexpr std::uint16_t kEofLine = 0xFFFF;

// One memo pointer of a batch, or (field kEofLine) a record's "EOF char" line.
// Its memo's measure is kept in it (kind, length and extent) for the report,
// which applies it to the run's block information in record order: the line
// of a memo that cannot be measured shows that as the last measuring left it.
struct BatchEntry {
  std::uint32_t block = 0;  // the pointer's number as read, in the pointer form's range
  std::int32_t length = 0;
  std::uint32_t record = 0;  // index in the table
  std::uint16_t field = 0;   // index in run.memo_fields
  std::uint8_t code = 0;     // the pointer's code, then the memo's; the extent in the high bits
  MemoKind kind = 0;
};
constexpr int kExtentShift = 6;
constexpr std::uint8_t kCodeBits = (1u << kExtentShift) - 1;

// The memo's code that the entry keeps.
inline int entry_code(const BatchEntry& e) { return e.code & kCodeBits; }
// The measure of the memo that the entry keeps: its kind, length and extent;
// the chain word and block type, which no line of the report shows, as those
// of a text memo in use.
inline MemoMeasure entry_measure(const BatchEntry& e) {
  MemoMeasure m;
  m.kind = e.kind;
  m.extent = static_cast<MeasureExtent>(e.code >> kExtentShift);
  m.length = e.length;
  return m;
}

// The pointer's number that an entry keeps in 32 bits: text pointers name
// -2^31 to 2^31 - 1, binary ones 0 to 2^32 - 1. uses: one for each memo field.
inline std::uint32_t pointer_bits(std::int64_t block) { return static_cast<std::uint32_t>(block); }
inline std::int64_t pointer_number(const std::vector<MemoFieldUse>& uses, const BatchEntry& e) {
  if (uses[e.field].form == PointerForm::kBinary) return e.block;
  return static_cast<std::int32_t>(e.block);
}

// The batch's entries, and the keys of those whose memo is to be measured:
// block << 32 | hex-coded pointer << 31 | entry index, so that measuring in the
// order of the keys needs nothing of the entries but to store the results.
struct CheckBatch {
  std::vector<BatchEntry> entries;
  std::vector<std::uint64_t> order;
};

// Room for a batch of that many entries, allocated ahead; false (and the
// batch without room) when there is not that much memory.
bool batch_reserve(CheckBatch& batch, std::size_t entries);
// Measures the batch's memos in the order of their blocks into their entries,
// on run_threads() threads when the batch is large. Reads the old memo file
// only; the run is left as it was. 0, or error 110 (item "memo pointers")
// when sorting them needs memory that there is not.
int measure_batch(ConversionRun& run, CheckBatch& batch);
