// Measuring a check's batches: the keys of a batch sorted into the order of
// their blocks, and each memo measured into its entry, on the main thread or
// on several, each over a stretch of the memo file through a reader of its own.
#include "driver/check/measure.h"

#include "driver/program.h"

#include <algorithm>
#include <new>
#include <thread>

#include "driver/scan/line_format.h"
#include "driver/scan/scan_rules.h"
#include "support/error.h"
#include "support/file_slot.h"
#include "support/platform.h"

namespace {

constexpr std::uint64_t kHexKeyBit = std::uint64_t{1} << 31;
constexpr std::uint64_t kIndexKeyBits = kHexKeyBit - 1;
// What a batch whose memory cannot be had is reported as.
constexpr const char* kBatchItem = "memo pointers";

// The measure read at a block, the result of the reading, and the block
// information that the measure gives, from which the memo is judged.
struct BlockReading {
  MemoMeasure measure;
  MemoBlockInfo info{};
  int read = 0;
};

// The memo's code: its problem, or for a sound memo the pointer's code.
std::uint8_t measured_code(const MemoBounds& bounds, const BlockReading& r, std::int32_t block,
                           bool object, int pointer_code) {
  if (r.read != 0) return kMemoLost;
  return static_cast<std::uint8_t>(
      judged_code(measured_problem(&r.info, block, object, bounds), pointer_code));
}

// What measuring reads of the run, copied into each job before its thread
// starts: no job reads the run itself.
struct MeasureContext {
  MemoKind kind = 0;  // of the old memo file
  std::uint16_t block_size = 0;
  std::size_t scratch_bytes = 0;  // the scratch space that a read through the slot has
  MemoBounds bounds;
  std::vector<MemoFieldUse> uses;  // one for each memo field
};

MeasureContext measure_context(const ConversionRun& run) {
  MeasureContext c;
  c.kind = run.old_kind;
  c.block_size = g_settings.input_block_size;
  c.scratch_bytes = run.transfer_buffer.size();
  c.bounds = memo_bounds(run);
  c.uses = run.memo_uses;
  return c;
}

// Where a stretch of keys is measured from: a reader of its own, on any
// thread, or (reader nullptr) the memo file's slot with the run's scratch
// space, on the main thread only; runs: the long runs of text it remembers.
struct MemoSource {
  FileReader* reader = nullptr;
  std::int16_t slot = -1;
  std::uint8_t* scratch = nullptr;
  TextRuns* runs = nullptr;
};

BlockReading read_block(const MeasureContext& c, const MemoSource& from, std::int32_t block) {
  BlockReading r;
  r.read = from.reader != nullptr
               ? block_measure(&r.measure, from.reader, c.kind, c.block_size, c.scratch_bytes,
                               block, from.runs)
               : block_read_measure(&r.measure, from.slot, c.kind, c.block_size, from.scratch,
                                    c.scratch_bytes, block, from.runs);
  block_apply_measure(&r.info, r.measure, c.block_size);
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
void measure_keys(const MeasureContext& c, CheckBatch& batch, std::size_t from, std::size_t to,
                  const MemoSource& source) {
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
    if (block != last_block) r = read_block(c, source, block);
    last_block = block;
    BatchEntry& e = batch.entries[static_cast<std::size_t>(key & kIndexKeyBits)];
    // The same block may be in use for one field and not for another.
    const int pointer_code = (key & kHexKeyBit) != 0 ? kMemoHexCode : kMemoSound;
    const std::uint8_t code =
        measured_code(c.bounds, r, block, c.uses[e.field].object, pointer_code);
    e.code =
        static_cast<std::uint8_t>(code | static_cast<unsigned>(r.measure.extent) << kExtentShift);
    e.kind = r.measure.kind;
    e.length = r.measure.length;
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

// One thread's share of a batch. The main thread fills in the job before the
// thread starts and reads nothing of it until it has joined the thread; the
// thread writes only the job's runs, the keys from `from` to `to` (it sorts
// them) and their entries, which no other job touches.
struct MeasureJob {
  MeasureContext context;
  CheckBatch* batch = nullptr;
  std::size_t from = 0;
  std::size_t to = 0;
  std::uint64_t low = 0;   // the keys' least possible value
  std::uint64_t span = 0;  // and how far they reach
  FileReaderPtr reader;
  TextRuns runs;
  // Without a reader the job is measured on the main thread through these.
  std::int16_t slot = -1;
  std::uint8_t* scratch = nullptr;
  // Sorting needed memory that there was not: the job is not measured.
  bool short_of_memory = false;
};

// Sorts and measures the job's keys.
void measure_job(void* job) {
  auto* j = static_cast<MeasureJob*>(job);
  try {
    sort_keys(j->batch->order.data() + j->from, j->to - j->from, j->low, j->span);
  } catch (const std::bad_alloc&) {
    j->short_of_memory = true;
    return;
  }
  MemoSource source;
  source.reader = j->reader.get();
  source.slot = j->slot;
  source.scratch = j->scratch;
  source.runs = &j->runs;
  measure_keys(j->context, *j->batch, j->from, j->to, source);
}

// The keys of the batch's memos that are to be measured, in record order; a
// memo whose pointer names no block of the memo file is Lost without them.
void gather_keys(const ConversionRun& run, CheckBatch& batch) {
  batch.order.clear();
  for (std::size_t i = 0; i < batch.entries.size(); ++i) {
    BatchEntry& e = batch.entries[i];
    if (e.field == kEofLine) continue;
    const std::int64_t block = pointer_number(run.memo_uses, e);
    if (!pointer_in_range(block, run.old_total_blocks)) {
      e.code = kMemoLost;
      continue;
    }
    const std::uint64_t hex = e.code == kMemoHexCode ? kHexKeyBit : 0;
    batch.order.push_back(std::uint64_t{e.block} << 32 | hex | i);
  }
}

// Sorts the batch's keys and measures them, as measure_batch says; a failed
// allocation on the main thread throws std::bad_alloc.
int measure_in_order(ConversionRun& run, CheckBatch& batch) {
  gather_keys(run, batch);
  const std::size_t keys = batch.order.size();
  const std::uint64_t span = static_cast<std::uint64_t>(std::max(run.old_total_blocks, 1)) << 32;
  const std::size_t threads = std::min(run_threads(), keys / kKeysPerThread);
  const MeasureContext context = measure_context(run);
  if (threads < 2) {
    sort_keys(batch.order.data(), keys, 0, span);
    MemoSource source;
    source.slot = memo_slot(run.old_memo);
    source.scratch = run.transfer_buffer.data();
    source.runs = memo_text_runs(run.old_memo);
    measure_keys(context, batch, 0, keys, source);
    return 0;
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
    j.context = context;
    j.batch = &batch;
    j.slot = memo_slot(run.old_memo);
    j.scratch = run.transfer_buffer.data();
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
    j.reader.reset(file_reader_new(memo_slot(run.old_memo), kReaderWindow));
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
    jobs[i].reader.reset();
  }
  for (const MeasureJob& j : jobs) {
    if (j.short_of_memory) return err_set(ERR_MEMORY, nullptr, kBatchItem);
  }
  return 0;
}

}  // namespace

int measure_batch(ConversionRun& run, CheckBatch& batch) {
  try {
    return measure_in_order(run, batch);
  } catch (const std::bad_alloc&) {
    return err_set(ERR_MEMORY, nullptr, kBatchItem);
  }
}

bool batch_reserve(CheckBatch& batch, std::size_t entries) {
  try {
    batch.entries.reserve(entries);
    batch.order.reserve(entries);
    return true;
  } catch (const std::bad_alloc&) {
    batch.entries = std::vector<BatchEntry>();
    batch.order = std::vector<std::uint64_t>();
    return false;
  }
}
