// Reading ahead for a pack: threads of their own read the memos of the
// records that the pack comes to next, so that a pack of a table whose memos
// lie at random places in the memo file does not wait for one positioned read
// after another. The pack itself is unchanged: it still reads every memo
// through the memo file's slot, which serves the bytes read ahead from its
// read windows (file_supply) where it would otherwise have read them; bytes
// that were not read ahead, or could not be, it reads itself. The memo file
// is never written during a pack, so the bytes are those it would read.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "driver/pack/prefetch.h"

#include "driver/undo.h"
#include "memo/memo_block.h"
#include "support/coding.h"
#include "support/file_slot.h"
#include "support/platform.h"

namespace {

// Records are read ahead in groups of this many; at most kRingGroups groups
// are held at once, each with at most kGroupBytes of memo bytes.
constexpr std::uint32_t kGroupRecords = 256;
constexpr std::size_t kRingGroups = 12;
constexpr std::size_t kGroupBytes = std::size_t{1} << 20;
// A memo longer than this is read by the pack itself.
constexpr std::size_t kMostMemoBytes = std::size_t{64} * 1024;
// What a memo's first read asks for.
constexpr std::size_t kFirstBytes = std::size_t{4} * 1024;
// A memo that starts this close behind one of the two memos before it is one
// that the pack's read windows read on to: it is not read ahead.
constexpr std::int64_t kFollowBytes = std::int64_t{64} * 1024;
constexpr std::size_t kReaderWindow = std::size_t{256} * 1024;
// Reading ahead pays for tables of at least this many records, and only when
// at least a quarter of the memos of the first kSampleRecords records lie
// where the pack's read windows would not read on to.
constexpr std::uint32_t kLeastRecords = 4 * kGroupRecords;
constexpr std::uint32_t kSampleRecords = 4096;
// How often the pack, waiting for a group, looks whether a break came.
constexpr std::chrono::milliseconds kBreakLook{20};

// The two stretches of the memo file read last, as the pack's read windows
// follow them: a memo that starts a little behind either is read there.
struct Stretches {
  std::int64_t last[2] = {-kFollowBytes - 1, -kFollowBytes - 1};

  // Whether the memo at `position` lies elsewhere; it becomes the last read.
  bool elsewhere(std::int64_t position) {
    const auto near = [position](std::int64_t before) {
      return position >= before && position - before <= kFollowBytes;
    };
    const bool follows = near(last[0]) || near(last[1]);
    if (!near(last[0])) last[1] = last[0];
    last[0] = position;
    return !follows;
  }
};

struct AheadMemo {
  std::uint32_t record = 0;
  std::uint16_t field = 0;
  std::uint32_t block = 0;
  std::size_t offset = 0;  // in the group's bytes
  std::size_t count = 0;
};

// One group of the ring. A thread takes a group under the mutex (filling
// set), reads into memos and bytes without it, and hands it over under the
// mutex again (filling cleared, ready set, `done` signalled); the main thread
// reads memos and bytes only once it has seen ready under the mutex, and the
// group is not taken again before the main thread has moved past it
// (main_group).
struct Group {
  std::uint32_t index = 0;
  bool filling = false;  // a thread reads into it
  bool ready = false;    // read for the group `index`
  std::vector<AheadMemo> memos;
  std::vector<std::uint8_t> bytes;
};

}  // namespace

struct ReaderPair {
  PackPrefetch* prefetch;
  std::size_t which;  // the readers of the thread
};

// Written by prefetch_start before any thread starts and read-only after it,
// but for what the mutex guards (below) and the main thread's own fields.
struct PackPrefetch {
  // What the threads need of the run, copied so that they never touch it.
  std::int16_t memo_slot = -1;
  std::uint32_t records = 0;
  std::uint16_t header_size = 0;  // of the table: the offset of its first record
  std::uint16_t record_size = 0;
  std::vector<std::size_t> field_offsets;
  std::vector<PointerForm> forms;  // of each memo field
  MemoKind memo_kind = 0;
  std::uint16_t block_size = 0;
  std::int32_t total_blocks = 0;
  std::uint32_t groups = 0;

  // A table reader and a memo reader for each thread, used by it alone.
  std::vector<FileReaderPtr> table_readers;
  std::vector<FileReaderPtr> memo_readers;
  std::vector<ReaderPair> pairs;  // what each thread is started with
  // The mutex guards next_group, main_group, quit and the filling and ready
  // flags and index of every group; work wakes the threads, done the main
  // thread.
  std::vector<Group> ring;
  std::uint32_t next_group = 0;  // the next group a thread takes
  std::uint32_t main_group = 0;  // the pack's group: those before it are done with
  bool quit = false;
  std::mutex mutex;
  std::condition_variable work;
  std::condition_variable done;
  std::vector<std::thread> threads;

  // The main thread's own.
  std::uint32_t seen_group = UINT32_MAX;  // the group whose readiness it has seen
  std::size_t cursor = 0;                 // its place in that group's memos
};

namespace {

// Copies count bytes from offset `at` into `to`: the number copied, short only
// at the end of the file, or -1.
std::int64_t read_into(FileReader* reader, std::int64_t at, std::uint8_t* to, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const std::uint8_t* bytes = nullptr;
    const std::int64_t n =
        file_reader_view(reader, at + static_cast<std::int64_t>(done), count - done, &bytes);
    if (n < 0) return -1;
    if (n == 0) break;
    std::memcpy(to + done, bytes, static_cast<std::size_t>(n));
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

// How many bytes of the memo at `at`, whose first `got` bytes are in `head`,
// its reading takes: its header and data, or (dBASE III) up to the end of the
// block in which measuring it ends: the block of its end byte for text, that
// of its closing pair for binary data; more than kMostMemoBytes when the first
// bytes do not tell.
std::size_t memo_extent(const PackPrefetch& p, const std::uint8_t* head, std::size_t got) {
  if (got >= kBlockHeaderBytes) {
    MemoKind kind = 0;
    std::int32_t length = 0;
    std::uint32_t chain = 0;
    std::uint32_t type = 0;
    if (block_header_says(head, p.memo_kind, &kind, &length, &chain, &type)) {
      const auto bytes = static_cast<std::uint32_t>(length);
      return bytes > kMostMemoBytes ? kMostMemoBytes + 1 : kBlockHeaderBytes + bytes;
    }
  }
  // The memo starts a block, so its offsets are those of the file's blocks.
  BlockEnd e{};
  block_end_begin(&e, p.block_size, 0);
  block_end_feed(&e, head, got);
  if (!e.done) return kMostMemoBytes + 1;
  const std::int64_t last = e.binary ? e.end + 1 : e.mark;
  const auto extent = static_cast<std::size_t>((last / p.block_size + 1) * p.block_size);
  return std::min(extent, kMostMemoBytes + 1);
}

// Calls each(record, field, block) for every memo pointer of the records from
// `first` to `end` (indexes in the table) that names a block inside the memo
// file, reading the records through `table`; stops at a record that cannot be
// read whole.
template <class Each>
void for_each_pointer(const PackPrefetch& p, FileReader* table, std::uint32_t first,
                      std::uint32_t end, Each each) {
  std::vector<std::uint8_t> record(p.record_size);
  for (std::uint32_t r = first; r < end; ++r) {
    const std::int32_t at = dbf_record_position(p.header_size, p.record_size, r);
    if (read_into(table, at, record.data(), record.size()) !=
        static_cast<std::int64_t>(record.size())) {
      return;
    }
    for (std::size_t f = 0; f < p.field_offsets.size(); ++f) {
      bool hex_coded = false;
      const std::int64_t block =
          memo_pointer_read(record.data() + p.field_offsets[f], p.forms[f], &hex_coded);
      if (pointer_in_range(block, p.total_blocks)) each(r, f, block);
    }
  }
}

// Reads the memos of the group's records that the pack's windows would not
// read on to.
void fill_group(PackPrefetch& p, std::size_t which, Group& g) {
  FileReader* memo = p.memo_readers[which].get();  // read without its window
  g.memos.clear();
  g.bytes.resize(kGroupBytes);
  std::size_t used = 0;
  Stretches stretches;
  const std::uint32_t first = g.index * kGroupRecords;
  const std::uint32_t end = std::min(p.records, first + kGroupRecords);
  const auto read_memo = [&](std::uint32_t r, std::size_t f, std::int64_t block) {
    const std::int32_t position = pointer_position(block, p.block_size);
    if (position < 0) return;
    if (!stretches.elsewhere(position) || used + kFirstBytes > g.bytes.size()) return;
    std::uint8_t* to = g.bytes.data() + used;
    const std::int64_t got = file_reader_read(memo, position, to, kFirstBytes);
    if (got <= 0) return;
    std::size_t count = static_cast<std::size_t>(got);
    const std::size_t extent = memo_extent(p, to, count);
    if (extent > kMostMemoBytes) return;
    if (extent <= count) {
      count = extent;
    } else if (count == kFirstBytes) {
      if (used + extent > g.bytes.size()) return;
      const std::int64_t more = file_reader_read(memo, position + static_cast<std::int64_t>(count),
                                                 to + count, extent - count);
      if (more < 0) return;
      count += static_cast<std::size_t>(more);
    }
    g.memos.push_back(AheadMemo{r, static_cast<std::uint16_t>(f), static_cast<std::uint32_t>(block),
                                used, count});
    used += count;
  };
  for_each_pointer(p, p.table_readers[which].get(), first, end, read_memo);
}

// Whether at least a quarter of the memos of the first records lie where the
// pack's read windows would not read on to.
bool scattered(const PackPrefetch& p, FileReader* table) {
  Stretches stretches;
  std::size_t memos = 0;
  std::size_t elsewhere = 0;
  for_each_pointer(p, table, 0, std::min(p.records, kSampleRecords),
                   [&](std::uint32_t, std::size_t, std::int64_t block) {
                     ++memos;
                     if (stretches.elsewhere(block * p.block_size)) ++elsewhere;
                   });
  return memos > 0 && 4 * elsewhere >= memos;
}

void read_ahead(void* arg) {
  const auto* pair = static_cast<const ReaderPair*>(arg);
  PackPrefetch& p = *pair->prefetch;
  const std::size_t which = pair->which;
  std::unique_lock<std::mutex> hold(p.mutex);
  for (;;) {
    p.work.wait(hold, [&p] {
      return p.quit || (p.next_group < p.groups && p.next_group < p.main_group + kRingGroups &&
                        !p.ring[p.next_group % kRingGroups].filling);
    });
    if (p.quit) return;
    Group& g = p.ring[p.next_group % kRingGroups];
    g.index = p.next_group++;
    g.ready = false;
    g.filling = true;
    hold.unlock();
    fill_group(p, which, g);
    hold.lock();
    g.filling = false;
    g.ready = true;
    p.done.notify_one();
  }
}

}  // namespace

PackPrefetchPtr prefetch_start(const ConversionRun& run, std::size_t threads) {
  const std::uint32_t records = run.input_record_count;
  if (threads == 0 || records < kLeastRecords || run.memo_fields.empty()) return nullptr;
  PackPrefetchPtr p{new (std::nothrow) PackPrefetch};
  if (p == nullptr) return nullptr;
  p->memo_slot = memo_slot(run.old_memo);
  p->records = records;
  p->header_size = dbf_header_size(run.input_table);
  p->record_size = dbf_record_size(run.input_table);
  const std::uint8_t* record = dbf_record_buffer(run.input_table);
  for (const FieldDescriptor* f : run.memo_fields) {
    p->field_offsets.push_back(static_cast<std::size_t>(field_data(f) - record));
  }
  for (const MemoFieldUse& u : run.memo_uses) p->forms.push_back(u.form);
  p->memo_kind = run.old_kind;
  p->block_size = g_settings.input_block_size;
  p->total_blocks = run.old_total_blocks;
  p->groups = (records + kGroupRecords - 1) / kGroupRecords;
  p->ring.resize(kRingGroups);
  for (std::size_t i = 0; i < threads; ++i) {
    FileReaderPtr table{file_reader_new(dbf_slot(run.input_table), kReaderWindow)};
    FileReaderPtr memo{file_reader_new(p->memo_slot, kReaderWindow)};
    if (table == nullptr || memo == nullptr) break;
    p->table_readers.push_back(std::move(table));
    p->memo_readers.push_back(std::move(memo));
  }
  if (p->table_readers.empty() || !scattered(*p, p->table_readers[0].get())) return nullptr;
  // Every pair is in place before the first thread starts: none moves after.
  for (std::size_t i = 0; i < p->table_readers.size(); ++i) p->pairs.push_back({p.get(), i});
  for (ReaderPair& pair : p->pairs) {
    std::thread t = thread_start(read_ahead, &pair);
    if (!t.joinable()) break;
    p->threads.push_back(std::move(t));
  }
  if (p->threads.empty()) return nullptr;
  remember_read_ahead(p.get());
  return p;
}

void prefetch_supply(PackPrefetch* p, std::uint32_t record, std::size_t field, std::int64_t block) {
  const std::uint32_t index = record / kGroupRecords;
  if (index >= p->groups) return;
  Group& g = p->ring[index % kRingGroups];
  if (index != p->seen_group) {
    std::unique_lock<std::mutex> hold(p->mutex);
    if (index > p->main_group) {
      // Each group left behind frees a place for a thread to read into.
      const std::uint32_t freed = index - p->main_group;
      p->main_group = index;
      // Groups that the pack went past without a memo are not read any more.
      p->next_group = std::max(p->next_group, index);
      if (freed == 1) {
        p->work.notify_one();
      } else {
        p->work.notify_all();
      }
    }
    // A break does not wait for the group: the pack reads the memo itself
    // and stops at its next point.
    while (!p->done.wait_for(hold, kBreakLook,
                             [p, &g, index] { return p->quit || (g.index == index && g.ready); })) {
      if (break_pending() != 0) return;
    }
    if (p->quit) return;
    p->seen_group = index;
    p->cursor = 0;
  }
  while (p->cursor < g.memos.size()) {
    const AheadMemo& m = g.memos[p->cursor];
    if (m.record > record || (m.record == record && m.field > field)) return;
    ++p->cursor;
    if (m.record == record && m.field == field) {
      if (m.block == static_cast<std::uint32_t>(block)) {
        file_supply(p->memo_slot, pointer_position(block, p->block_size), g.bytes.data() + m.offset,
                    m.count);
      }
      return;
    }
  }
}

void prefetch_halt(PackPrefetch* p) {
  if (p == nullptr) return;
  {
    const std::lock_guard<std::mutex> hold(p->mutex);
    p->quit = true;
  }
  p->work.notify_all();
  p->done.notify_all();
  for (std::thread& t : p->threads) t.join();
  p->threads.clear();
}

void prefetch_stop(PackPrefetch* p) {
  if (p == nullptr) return;
  forget_read_ahead(p);
  prefetch_halt(p);
  delete p;  // its readers with it
}
