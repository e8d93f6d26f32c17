// The record scan: every record in file order, every memo field in field order;
// each memo pointer is read, its memo measured and classified, problem lines
// printed, and in pack mode the memo moved or the run stopped.
//
// Check mode measures the memos of a batch of records at a time in the order
// of their blocks, so that the memo file is read front to back whatever order
// the table gives its memos, and then reports the batch in record order,
// exactly as a scan that measured each memo in turn would.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "driver/run.h"
#include "support/coding.h"
#include "support/error.h"
#include "support/file_slot.h"
#include "support/platform.h"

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

// Whether the block begins a memo in use for the field: a text block, and
// for a general, picture, binary or blob field also a FoxPro block that holds
// a picture or an object.
bool block_in_use(const MemoBlockInfo* b, bool object) {
  if (block_chain(b) == MEMO_IN_USE) return true;
  return object && block_kind(b) == MEMO_KIND_FOXPRO &&
         (block_type(b) == MEMO_TYPE_PICTURE || block_type(b) == MEMO_TYPE_OBJECT);
}

// The problem of a memo whose block information was read at the block:
// Deleted, Too big, or none (kMemoSound).
int measured_problem(const ConversionRun& run, const MemoBlockInfo* b, std::int64_t block,
                     bool object) {
  if (!block_in_use(b, object) || block_length(b) <= 0) return kMemoDeleted;
  if (block + block_blocks(b) > run.old_total_blocks) return kMemoTooBig;
  // A memo whose data runs past the end of the file is cut short, not sound.
  const std::int64_t end =
      block * g_settings.input_block_size + block_header_length(b) + std::int64_t{block_length(b)};
  if (end > memo_file_size(run.old_memo)) return kMemoTooBig;
  return kMemoSound;
}

int classify(ConversionRun& run, std::int64_t block, int code, bool object) {
  const RunSettings& s = g_settings;
  if (block >= run.old_total_blocks || block <= 0) return kMemoLost;
  if (block_read(run.old_block, memo_slot(run.old_memo), run.old_kind, s.input_block_size,
                 run.transfer_buffer.data(), run.transfer_buffer.size(),
                 static_cast<std::int32_t>(block), memo_text_runs(run.old_memo)) != 0) {
    return kMemoLost;
  }
  const int problem = measured_problem(run, run.old_block, block, object);
  return problem != kMemoSound ? problem : code;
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

void scan_memo(ConversionRun& run, std::size_t field_index) {
  FieldDescriptor* field = run.memo_fields[field_index];
  const RunSettings& s = g_settings;
  const std::uint32_t record_number = run.record_index + 1;
  if (run.mode == RunMode::kNewTable && record_number % 50 == 0) {
    progress_line(record_number, field_name(field));
  }
  const MemoFieldUse& use = run.memo_uses[field_index];
  int code = kMemoSound;
  const std::int64_t block = memo_pointer_read(field_data(field), use.form, &code);
  if (block == 0) return;
  if (run.prefetch != nullptr) prefetch_supply(run.prefetch, run.record_index, field_index, block);
  if (run.mode != RunMode::kNewTable &&
      (static_cast<std::uint32_t>(run.memo_count) + 1u) % 50u == 0) {
    progress_line(record_number, field_name(field));
  }
  code = classify(run, block, code, use.object);

  if (code != kMemoSound || (s.info_all && (!s.avoid_blocks_32_48 || block == 32 || block == 48))) {
    if (code == kMemoLost) block_set_length(run.old_block, 0, s.input_block_size);
    report_problem_line(run.old_block, static_cast<std::int32_t>(record_number), field_name(field),
                        block, s.input_block_size, code);
    if (code != kMemoSound) std::fprintf(stderr, "\tWait ......... \r");
  }

  const bool pack = in_pack_mode(run);
  const bool moved = pack && (code == kMemoSound || (code == kMemoHexCode && s.disregard_errors));
  if (moved) transfer_memo(run, field_index);
  if (pack) {
    if (s.disregard_errors && (code == kMemoDeleted || code == kMemoLost || code == kMemoHexCode)) {
      memo_pointer_clear(field_data(field), use.form);
      run.record_changed = true;
    } else if (code != kMemoSound || (run.eof_char_seen && !s.disregard_errors)) {
      err_set_code(ERR_STOP);
      err_set_file(nullptr);
      err_set_item("errors found in file(s)");
      fail_run();
    }
  }
  if (moved) rewrite_pointer(run, field_index, static_cast<std::int32_t>(block), code);
  if (code == kMemoSound || code == kMemoHexCode) count_memo(run);
}

// The pointers of at most this many memo fields make one batch of a check:
// about 24 bytes each, so that the memory of a check stays bounded whatever the
// size of the table, while a table of a million memos is measured in one sweep
// through its memo file.
constexpr std::size_t kBatchPointers = std::size_t{1} << 20;
constexpr std::uint16_t kEofLine = 0xFFFF;

// How measuring one memo changed the block information, which the report of
// a memo that cannot be measured shows as the last measuring left it.
enum Measured : std::uint8_t {
  kNotMeasured = 0,  // not read: the block lies outside the file
  kMeasured = 1,     // kind and length are the memo's
  kKindOnly = 2,     // a dBASE III scan that failed: only the kind was set
};

// One memo pointer of a batch, or (field kEofLine) a record's "EOF char" line.
struct BatchEntry {
  std::uint32_t block = 0;  // the pointer's number as read, in the pointer form's range
  std::int32_t length = 0;
  std::uint32_t record = 0;  // index in the table
  std::uint16_t field = 0;   // index in run.memo_fields
  std::uint8_t code = 0;     // the pointer's code, then the memo's; Measured in the high bits
  MemoKind kind = 0;
};
constexpr int kMeasuredShift = 6;
constexpr std::uint8_t kCodeBits = (1u << kMeasuredShift) - 1;

// The pointer's number that an entry keeps in 32 bits: text pointers name
// -2^31 to 2^31 - 1, binary ones 0 to 2^32 - 1.
std::uint32_t pointer_bits(std::int64_t block) { return static_cast<std::uint32_t>(block); }
std::int64_t pointer_number(const ConversionRun& run, const BatchEntry& e) {
  if (run.memo_uses[e.field].form == PointerForm::kBinary) return e.block;
  return static_cast<std::int32_t>(e.block);
}

// The batch's entries, and the keys of those whose memo is to be measured:
// block << 32 | hex-coded pointer << 31 | entry index, so that measuring in the
// order of the keys needs nothing of the entries but to store the results.
struct CheckBatch {
  std::vector<BatchEntry> entries;
  std::vector<std::uint64_t> order;
};
constexpr std::uint64_t kHexKeyBit = std::uint64_t{1} << 31;
constexpr std::uint64_t kIndexKeyBits = kHexKeyBit - 1;

// Measures the memo at the block, as classify does into the run's block info:
// the memo's code (for a sound memo, the code of a pointer that is not
// hex-coded), its kind and length, and how the block information changed.
struct Measurement {
  std::int32_t length = 0;
  std::uint8_t code = kMemoSound;
  std::uint8_t measured = kNotMeasured;
  MemoKind kind = 0;
};
Measurement measurement_of(const ConversionRun& run, const MemoBlockInfo& info, int read,
                           std::int32_t block, bool object) {
  Measurement m;
  m.kind = block_kind(&info);
  m.length = block_length(&info);
  if (read != 0) {
    // A failed read leaves the information as it was, but for a dBASE III scan,
    // which has set the kind; a read that failed behind a whole header set it all.
    m.measured = m.kind == 0 ? kNotMeasured : m.kind == MEMO_KIND_DBASE3 ? kKindOnly : kMeasured;
    m.code = kMemoLost;
    return m;
  }
  m.measured = kMeasured;
  m.code = static_cast<std::uint8_t>(measured_problem(run, &info, block, object));
  return m;
}

// The block information read at a block, and the result of the reading.
struct BlockReading {
  MemoBlockInfo info{};
  int read = 0;
};

// Reads through the memo file's slot, on the main thread, or through a
// reader of its own, on any thread.
BlockReading read_block(ConversionRun& run, FileReader* reader, TextRuns* runs,
                        std::int32_t block) {
  const RunSettings& s = g_settings;
  BlockReading r;
  r.read = reader != nullptr
               ? block_measure(&r.info, reader, run.old_kind, s.input_block_size,
                               run.transfer_buffer.size(), block, runs)
               : block_read(&r.info, memo_slot(run.old_memo), run.old_kind, s.input_block_size,
                            run.transfer_buffer.data(), run.transfer_buffer.size(), block, runs);
  return r;
}

// Spreads the keys over buckets in place: key k goes to bucket
// (k - low) >> shift (the last bucket takes the rest), so that the buckets
// follow one another in the order of the keys. The bucket write positions stay
// in the cache, where the keys' final places would not. Returns where each
// bucket ends.
std::vector<std::size_t> spread_keys(std::uint64_t* keys, std::size_t count, std::uint64_t low,
                                     int shift, std::size_t buckets) {
  const auto bucket = [low, shift, buckets](std::uint64_t key) {
    return std::min<std::size_t>(static_cast<std::size_t>((key - low) >> shift), buckets - 1);
  };
  std::vector<std::size_t> next(buckets + 1, 0);
  for (std::size_t i = 0; i < count; ++i) ++next[bucket(keys[i]) + 1];
  for (std::size_t b = 1; b <= buckets; ++b) next[b] += next[b - 1];
  std::vector<std::size_t> end(next.begin() + 1, next.end());
  for (std::size_t b = 0; b < buckets; ++b) {
    while (next[b] < end[b]) {
      std::uint64_t key = keys[next[b]];
      for (std::size_t to = bucket(key); to != b; to = bucket(key))
        std::swap(key, keys[next[to]++]);
      keys[next[b]++] = key;
    }
  }
  return end;
}

// The least shift from 32 on that spreads keys from low to low + span over
// at most `buckets` buckets.
int spread_shift(std::uint64_t span, std::size_t buckets) {
  int shift = 32;
  while (shift < 63 && (span >> shift) >= buckets) ++shift;
  return shift;
}

// Room for sorting one bucket by counting: its keys, and a counter for each
// group of neighbouring blocks.
struct BucketRoom {
  std::vector<std::uint64_t> keys;
  std::vector<std::uint32_t> counts;
};

// Sorts the n keys of one bucket, whose blocks lie from `first` on, within
// `range` blocks. The keys are counted into groups of neighbouring blocks, a
// group for about each key, which puts them in order but within a group; each
// group is then sorted on its own (by insertion, as most hold a key or two). A
// bucket of few keys, of many (which would need much room), or with a block
// outside the range is sorted by comparison instead.
void sort_bucket(std::uint64_t* keys, std::size_t n, std::uint64_t first, std::uint64_t range,
                 BucketRoom& room) {
  constexpr std::size_t kFewKeys = 32;
  constexpr std::size_t kManyKeys = 65536;
  constexpr std::size_t kFewInGroup = 16;
  if (n < kFewKeys || n > kManyKeys) {
    std::sort(keys, keys + n);
    return;
  }
  int shift = 0;
  while ((range >> shift) > n) ++shift;
  const std::size_t groups = static_cast<std::size_t>(range >> shift) + 1;
  room.counts.assign(groups + 1, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t offset = (keys[i] >> 32) - first;
    if (offset >= range) {
      std::sort(keys, keys + n);
      return;
    }
    ++room.counts[static_cast<std::size_t>(offset >> shift) + 1];
  }
  for (std::size_t g = 1; g <= groups; ++g) room.counts[g] += room.counts[g - 1];
  room.keys.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto group = static_cast<std::size_t>(((keys[i] >> 32) - first) >> shift);
    room.keys[room.counts[group]++] = keys[i];
  }
  std::copy(room.keys.begin(), room.keys.end(), keys);
  std::size_t start = 0;
  for (std::size_t g = 0; g < groups; ++g) {
    const std::size_t end = room.counts[g];
    if (end - start > kFewInGroup) {
      std::sort(keys + start, keys + end);
    } else {
      for (std::size_t i = start + 1; i < end; ++i) {
        const std::uint64_t key = keys[i];
        std::size_t at = i;
        for (; at > start && keys[at - 1] > key; --at) keys[at] = keys[at - 1];
        keys[at] = key;
      }
    }
    start = end;
  }
}

// Sorts count keys, all from low to low + span. Tables keep most memos in the
// order of their records, so the keys mostly come sorted or nearly so; others
// are first spread over buckets of neighbouring blocks, and each bucket,
// small enough to stay in the cache, is then sorted on its own.
void sort_keys(std::uint64_t* keys, std::size_t count, std::uint64_t low, std::uint64_t span) {
  constexpr std::size_t kBuckets = 4096;
  if (std::is_sorted(keys, keys + count)) return;
  if (count < 4 * kBuckets) {
    std::sort(keys, keys + count);
    return;
  }
  const int shift = spread_shift(span, kBuckets);
  const std::vector<std::size_t> end = spread_keys(keys, count, low, shift, kBuckets);
  const std::uint64_t range = std::uint64_t{1} << (shift - 32);  // blocks a bucket spans
  BucketRoom room;
  std::size_t from = 0;
  std::uint64_t first = low >> 32;
  for (const std::size_t to : end) {
    sort_bucket(keys + from, to - from, first, range, room);
    from = to;
    first += range;
  }
}

// Measures the memos of the keys from `from` to `to` (in the order of their
// blocks) into their entries. A block met again measures as it did the first
// time.
void measure_keys(ConversionRun& run, CheckBatch& batch, std::size_t from, std::size_t to,
                  FileReader* reader, TextRuns* runs) {
  BlockReading r;
  std::int64_t last_block = -1;
  // The entries lie in record order, the keys in block order: the entry of a
  // key some keys ahead is fetched into the cache while this one is measured.
  constexpr std::size_t kAhead = 16;
  for (std::size_t k = from; k < to; ++k) {
    const std::uint64_t key = batch.order[k];
    if (k + kAhead < to) {
      memory_prefetch_for_write(
          &batch.entries[static_cast<std::size_t>(batch.order[k + kAhead] & kIndexKeyBits)]);
    }
    const auto block = static_cast<std::int32_t>(key >> 32);
    if (block != last_block) r = read_block(run, reader, runs, block);
    last_block = block;
    BatchEntry& e = batch.entries[static_cast<std::size_t>(key & kIndexKeyBits)];
    // The same block may be in use for one field and not for another.
    const Measurement m = measurement_of(run, r.info, r.read, block, run.memo_uses[e.field].object);
    const std::uint8_t code =
        m.code == kMemoSound && (key & kHexKeyBit) != 0 ? std::uint8_t{kMemoHexCode} : m.code;
    e.code = static_cast<std::uint8_t>(code | m.measured << kMeasuredShift);
    e.kind = m.kind;
    e.length = m.length;
  }
}

// A large batch is measured on several threads at once, each over one stretch
// of its keys (a stretch of the memo file) through a reader of its own: the
// system then copies several stretches of the file at once, and each thread
// works on bytes that it has just read. Every memo measures the same on any
// thread, so the report is the same as on one. A stretch is never shorter
// than this, so that small tables are measured on the main thread alone.
constexpr std::size_t kKeysPerThread = 4096;
constexpr std::size_t kReaderWindow = std::size_t{256} * 1024;

struct MeasureJob {
  ConversionRun* run = nullptr;
  CheckBatch* batch = nullptr;
  std::size_t from = 0;
  std::size_t to = 0;
  std::uint64_t low = 0;   // the keys' least possible value
  std::uint64_t span = 0;  // and how far they reach
  FileReader* reader = nullptr;
  TextRuns runs;
};

// Sorts and measures the job's keys.
void measure_job(void* job) {
  auto* j = static_cast<MeasureJob*>(job);
  sort_keys(j->batch->order.data() + j->from, j->to - j->from, j->low, j->span);
  measure_keys(*j->run, *j->batch, j->from, j->to, j->reader, &j->runs);
}

// Measures the batch's memos in the order of their blocks.
void measure_batch(ConversionRun& run, CheckBatch& batch) {
  batch.order.clear();
  for (std::size_t i = 0; i < batch.entries.size(); ++i) {
    BatchEntry& e = batch.entries[i];
    if (e.field == kEofLine) continue;
    const std::int64_t block = pointer_number(run, e);
    if (block >= run.old_total_blocks || block <= 0) {
      e.code = kMemoLost;
      continue;
    }
    const std::uint64_t hex = e.code == kMemoHexCode ? kHexKeyBit : 0;
    batch.order.push_back(std::uint64_t{e.block} << 32 | hex | i);
  }
  const std::size_t keys = batch.order.size();
  const std::uint64_t span = static_cast<std::uint64_t>(std::max(run.old_total_blocks, 1)) << 32;
  const std::size_t threads = std::min(run_threads(), keys / kKeysPerThread);
  if (threads < 2) {
    sort_keys(batch.order.data(), keys, 0, span);
    measure_keys(run, batch, 0, keys, nullptr, memo_text_runs(run.old_memo));
    return;
  }
  // The keys spread over stretches of neighbouring blocks; each thread sorts
  // and measures a run of stretches that holds about its share of the keys.
  constexpr std::size_t kStretches = 256;
  const int shift = spread_shift(span, kStretches);
  std::vector<std::size_t> ends;
  if (std::is_sorted(batch.order.begin(), batch.order.end())) {
    for (std::size_t i = 1; i <= kStretches; ++i) ends.push_back(keys * i / kStretches);
  } else {
    ends = spread_keys(batch.order.data(), keys, 0, shift, kStretches);
  }
  std::vector<MeasureJob> jobs(threads);
  std::vector<std::thread> workers(threads);
  std::size_t stretch = 0;  // the first stretch of the next job
  for (std::size_t i = 0; i < threads; ++i) {
    MeasureJob& j = jobs[i];
    j.run = &run;
    j.batch = &batch;
    j.from = i == 0 ? 0 : jobs[i - 1].to;
    j.to = j.from;
    j.span = 1;
    if (stretch < kStretches) {
      std::size_t last = stretch;
      const std::size_t share = keys * (i + 1) / threads;
      if (i + 1 == threads) {
        last = kStretches - 1;
      } else {
        while (last + 1 < kStretches && ends[last] < share) ++last;
      }
      j.to = ends[last];
      j.low = std::uint64_t{stretch} << shift;
      j.span = std::uint64_t{last + 1 - stretch} << shift;
      stretch = last + 1;
    }
    j.reader = file_reader_new(memo_slot(run.old_memo), kReaderWindow);
    if (i > 0 && j.reader != nullptr) workers[i] = thread_start(measure_job, &j);
  }
  measure_job(&jobs[0]);
  for (std::size_t i = 0; i < threads; ++i) {
    if (workers[i].joinable()) {
      workers[i].join();
    } else if (i > 0) {
      // No reader or no thread for it: the main thread measures it.
      measure_job(&jobs[i]);
    }
    file_reader_delete(jobs[i].reader);
  }
}

// Formats a report line into `line`, which holds at least kFixedLineBytes and
// the label's length: five numbers of at most 11 characters, two texts of at
// most 10 and 4 characters plus the type label, the separators, the label and
// the line end. Returns its length.
constexpr std::size_t kFixedLineBytes = 5 * 12 + 10 + 8 + 4 + 2;
std::size_t format_problem_line(char* line, const MemoBlockInfo* info, std::int32_t record_number,
                                const char* field, std::int64_t block, std::uint16_t block_size,
                                const char* label, std::size_t label_bytes);

// The lines of a check's report, which a check of a large table may print for
// every memo: gathered and written in blocks, or line by line to a terminal,
// where each is to appear as it is made.
class ReportLines {
 public:
  ReportLines() : bytes_(kBlockBytes), each_line_(stream_is_terminal(stdout)) {}
  ReportLines(const ReportLines&) = delete;
  ReportLines& operator=(const ReportLines&) = delete;
  ~ReportLines() { flush(); }

  // Room for a line of up to `most` bytes.
  char* room(std::size_t most) {
    if (used_ + most > bytes_.size()) flush();
    return bytes_.data() + used_;
  }
  // The line just put into the room, of `count` bytes.
  void add(std::size_t count) {
    used_ += count;
    if (each_line_) flush();
  }
  void flush() {
    if (used_ > 0) std::fwrite(bytes_.data(), 1, used_, stdout);
    used_ = 0;
  }

 private:
  static constexpr std::size_t kBlockBytes = std::size_t{64} * 1024;
  std::vector<char> bytes_;
  std::size_t used_ = 0;
  bool each_line_;
};

// What reporting the entry of a memo does to the block information, which
// the line of a memo that cannot be measured shows as the last measuring left
// it. The memo's code; *has_line tells whether it has a line.
int report_step(const BatchEntry& e, MemoBlockInfo* b, std::int64_t block, bool* has_line) {
  const RunSettings& s = g_settings;
  const int measured = e.code >> kMeasuredShift;
  if (measured == kMeasured) {
    b->chain = MEMO_IN_USE;
    block_set_kind(b, e.kind);
    block_set_length(b, e.length, s.input_block_size);
  } else if (measured == kKindOnly) {
    b->kind = e.kind;
    b->chain = MEMO_IN_USE;
  }
  const int code = e.code & kCodeBits;
  *has_line =
      code != kMemoSound || (s.info_all && (!s.avoid_blocks_32_48 || block == 32 || block == 48));
  if (*has_line && code == kMemoLost) block_set_length(b, 0, s.input_block_size);
  return code;
}

// Room enough for any line of the report.
constexpr std::size_t kEntryLineBytes = 128;

// Formats the entry's line into `line` (kEntryLineBytes): a record's "EOF
// char" line, or the memo's line with the block information that report_step
// left. Returns its length.
std::size_t format_entry_line(const ConversionRun& run, const BatchEntry& e, const MemoBlockInfo* b,
                              std::int64_t block, int code, char* line) {
  const auto record_number = static_cast<std::int32_t>(e.record + 1);
  if (e.field == kEofLine) {
    const int n =
        std::snprintf(line, kEntryLineBytes, "%10ld %-10.10s %10s %10s %-4s %10s %10s%-s\n",
                      static_cast<long>(record_number), "", "", "", "", "", "", "EOF char");
    return static_cast<std::size_t>(n);
  }
  const char* label = memo_problem_label(code);
  return format_problem_line(line, b, record_number, field_name(run.memo_fields[e.field]), block,
                             g_settings.input_block_size, label, std::strlen(label));
}

// Everything of the entry's report but its line: the progress line where a
// scan in record order writes it, the note of a problem, the statistics.
// Returns the code; *has_line tells whether the entry has a line.
int report_entry(ConversionRun& run, const BatchEntry& e, std::int64_t* block, bool* has_line) {
  *block = 0;
  *has_line = e.field == kEofLine;
  if (e.field == kEofLine) return kMemoSound;
  if ((static_cast<std::uint32_t>(run.memo_count) + 1u) % 50u == 0) {
    progress_line(e.record + 1, field_name(run.memo_fields[e.field]));
  }
  *block = pointer_number(run, e);
  const int code = report_step(e, run.old_block, *block, has_line);
  if (*has_line && code != kMemoSound) std::fprintf(stderr, "\tWait ......... \r");
  if (code == kMemoSound || code == kMemoHexCode) count_memo(run);
  return code;
}

// A listing of every memo (/I) formats its lines on several threads, a round
// of entries at a time so that the lines held stay few: each thread takes
// this many entries of a round.
constexpr std::size_t kLinesPerThread = std::size_t{16} * 1024;

// The lines of one stretch of a batch's entries, formatted on a thread of its
// own from the block information that the entries before left.
struct LineJob {
  const ConversionRun* run = nullptr;
  const CheckBatch* batch = nullptr;
  std::size_t from = 0;
  std::size_t to = 0;
  MemoBlockInfo start{};
  // Room for a line of each entry; its pages are touched by the thread that
  // writes the lines.
  std::unique_ptr<char[]> text;
  std::size_t length = 0;  // of the lines in text
};

void format_lines(void* job) {
  auto* j = static_cast<LineJob*>(job);
  MemoBlockInfo b = j->start;
  char* at = j->text.get();
  for (std::size_t i = j->from; i < j->to; ++i) {
    const BatchEntry& e = j->batch->entries[i];
    std::int64_t block = 0;
    bool has_line = true;
    int code = kMemoSound;
    if (e.field != kEofLine) {
      block = pointer_number(*j->run, e);
      code = report_step(e, &b, block, &has_line);
    }
    if (has_line) at += format_entry_line(*j->run, e, &b, block, code, at);
  }
  j->length = static_cast<std::size_t>(at - j->text.get());
}

// Reports the batch in record order, with the progress lines where a scan in
// record order writes them.
void report_batch(ConversionRun& run, const CheckBatch& batch) {
  const std::size_t count = batch.entries.size();
  const std::size_t threads = std::min(run_threads(), count / kLinesPerThread);
  // The main thread does everything but the lines of a round while the other
  // threads format those of the round before: two rounds of jobs.
  const std::size_t per_round = threads > 0 ? threads - 1 : 0;
  std::vector<LineJob> jobs;
  if (g_settings.info_all && per_round >= 1 && !stream_is_terminal(stdout)) {
    jobs.resize(2 * per_round);
    for (LineJob& j : jobs) {
      j.text.reset(new (std::nothrow) char[kLinesPerThread * kEntryLineBytes]);
      if (!j.text) {
        jobs.clear();
        break;
      }
    }
  }
  if (jobs.empty()) {
    ReportLines out;
    for (const BatchEntry& e : batch.entries) {
      std::int64_t block = 0;
      bool has_line = false;
      const int code = report_entry(run, e, &block, &has_line);
      if (has_line) {
        out.add(format_entry_line(run, e, run.old_block, block, code, out.room(kEntryLineBytes)));
      }
    }
    return;
  }
  std::vector<std::thread> workers(jobs.size());
  // Everything but the lines of the round's entries, in order, and the block
  // information that each of its stretches starts from; then its lines are
  // formatted on threads of their own.
  const auto start_round = [&](std::size_t round, std::size_t from) {
    for (std::size_t t = 0; t < per_round; ++t) {
      LineJob& j = jobs[round * per_round + t];
      j.run = &run;
      j.batch = &batch;
      j.from = std::min(count, from + t * kLinesPerThread);
      j.to = std::min(count, j.from + kLinesPerThread);
      j.start = *run.old_block;
      for (std::size_t i = j.from; i < j.to; ++i) {
        std::int64_t block = 0;
        bool has_line = false;
        report_entry(run, batch.entries[i], &block, &has_line);
      }
    }
    for (std::size_t t = 0; t < per_round; ++t) {
      const std::size_t k = round * per_round + t;
      workers[k] = thread_start(format_lines, &jobs[k]);
    }
    return jobs[round * per_round + per_round - 1].to;
  };
  // Waits for the round's lines (formatting those of a thread that could not
  // start) and writes them.
  const auto finish_round = [&](std::size_t round) {
    for (std::size_t t = 0; t < per_round; ++t) {
      const std::size_t k = round * per_round + t;
      if (workers[k].joinable()) {
        workers[k].join();
      } else {
        format_lines(&jobs[k]);
      }
      std::fwrite(jobs[k].text.get(), 1, jobs[k].length, stdout);
    }
  };
  std::size_t round = 0;
  std::size_t next = start_round(round, 0);
  for (;;) {
    const bool more = next < count;
    if (more) next = start_round(1 - round, next);
    finish_round(round);
    if (!more) break;
    round = 1 - round;
  }
}

// Check mode: the records in batches, each measured in block order and
// reported in record order.
void check_in_batches(ConversionRun& run) {
  const std::uint8_t* record = dbf_record_buffer(run.input_table);
  const std::size_t fields = run.memo_fields.size();
  CheckBatch batch;
  const std::size_t bound = std::max(kBatchPointers, fields + 1);
  batch.entries.reserve(bound);
  batch.order.reserve(bound);
  run.record_index = 0;
  while (run.record_index < run.input_record_count) {
    batch.entries.clear();
    bool failed = false;
    while (run.record_index < run.input_record_count &&
           batch.entries.size() + fields + 1 <= bound) {
      if (dbf_read_record(run.input_table) != 0) {
        failed = true;
        break;
      }
      if (record[0] != ' ' && record[0] != '*') {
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
    if (failed) {
      // The records before the one that could not be read are reported first.
      const std::int16_t code = err_code();
      const char* file = err_file();
      const char* item = err_item();
      measure_batch(run, batch);
      report_batch(run, batch);
      err_set_code(code);
      err_set_file(file);
      err_set_item(item);
      fail_run();
    }
    measure_batch(run, batch);
    report_batch(run, batch);
  }
}

}  // namespace

std::int64_t memo_pointer_read(const std::uint8_t* field, PointerForm form, int* code) {
  *code = kMemoSound;
  if (form == PointerForm::kBinary) return static_cast<std::uint32_t>(get_le32(field));
  if (field[0] == kHexPointerMark) {
    *code = kMemoHexCode;
    return get_le32(field + 6);
  }
  // Mostly the number is up to nine digits between spaces: read at once.
  int at = 0;
  while (at < kMemoPointerBytes && field[at] == ' ') ++at;
  const int first_digit = at;
  std::int32_t value = 0;
  while (at < kMemoPointerBytes && at - first_digit < 9 && field[at] >= '0' && field[at] <= '9') {
    value = value * 10 + (field[at] - '0');
    ++at;
  }
  if (at > first_digit && (at == kMemoPointerBytes || field[at] == ' ' || field[at] == '\0')) {
    return value;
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

namespace {

// Pieces of a report line, formatted as printf's "%*ld", "%-*.*s" and
// "%-*s" format them. A check may print a line for every memo: one printf
// call for each piece costs more than the check itself.
char* put_number(char* at, std::int64_t value, int width) {
  if (value >= 0 && width == 10 && value < 10'000'000'000) {
    // The common case: digits right-aligned in ten places.
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    std::memset(at, ' ', 10);
    char* digit = at + 10;
    auto rest = static_cast<std::uint64_t>(value);
    while (rest >= 100) {
      const std::size_t pair = 2 * (rest % 100);
      rest /= 100;
      *--digit = kPairs[pair + 1];
      *--digit = kPairs[pair];
    }
    if (rest >= 10) {
      *--digit = kPairs[2 * rest + 1];
      *--digit = kPairs[2 * rest];
    } else {
      *--digit = static_cast<char>('0' + rest);
    }
    return at + 10;
  }
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  const auto n = static_cast<int>(end - digits);
  for (int i = n; i < width; ++i) *at++ = ' ';
  std::memcpy(at, digits, static_cast<std::size_t>(n));
  return at + n;
}

char* put_text(char* at, const char* text, std::size_t most, std::size_t width) {
  const std::size_t n = strnlen(text, most);
  std::memcpy(at, text, n);
  at += n;
  for (std::size_t i = n; i < width; ++i) *at++ = ' ';
  return at;
}

}  // namespace

namespace {

std::size_t format_problem_line(char* line, const MemoBlockInfo* info, std::int32_t record_number,
                                const char* field, std::int64_t block, std::uint16_t block_size,
                                const char* label, std::size_t label_bytes) {
  const auto position = static_cast<std::int32_t>(static_cast<std::uint32_t>(block) * block_size);
  char* at = put_number(line, as_long(record_number), 10);
  *at++ = ' ';
  at = put_text(at, field, 10, 10);
  *at++ = ' ';
  at = put_number(at, static_cast<std::int64_t>(block), 10);
  *at++ = ' ';
  at = put_number(at, as_long(position), 10);
  *at++ = ' ';
  const char* type = type_label(block_kind(info));
  at = put_text(at, type, std::strlen(type), 4);
  if (block_kind(info) != 0) {
    at = put_number(at, as_long(block_length(info)), 10);
    *at++ = ' ';
    at = put_number(at, static_cast<std::int64_t>(block_blocks(info)), 10);
  } else {
    // "?" right-aligned in each column.
    at = put_text(at, "", 0, 9);
    *at++ = '?';
    *at++ = ' ';
    at = put_text(at, "", 0, 9);
    *at++ = '?';
  }
  *at++ = ' ';
  at = std::copy_n(label, label_bytes, at);
  *at++ = '\n';
  return static_cast<std::size_t>(at - line);
}

}  // namespace

int report_problem_line(const MemoBlockInfo* info, std::int32_t record_number, const char* field,
                        std::int64_t block, std::uint16_t block_size, int code) {
  const char* label = memo_problem_label(code);
  const std::size_t label_bytes = std::strlen(label);
  char small[128];
  std::vector<char> large;
  char* line = small;
  if (kFixedLineBytes + label_bytes > sizeof small) {
    large.resize(kFixedLineBytes + label_bytes);
    line = large.data();
  }
  const std::size_t n =
      format_problem_line(line, info, record_number, field, block, block_size, label, label_bytes);
  std::fwrite(line, 1, n, stdout);
  return 0;
}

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
  if (threads > 1) run.prefetch = prefetch_start(run, threads - 1);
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
    for (std::size_t i = 0; i < run.memo_fields.size(); ++i) scan_memo(run, i);
    if (pack) write_back_record(run);
  }
  prefetch_stop(run.prefetch);
  run.prefetch = nullptr;
}
