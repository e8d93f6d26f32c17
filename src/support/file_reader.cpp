// The parts of the slot layer that work beside a slot rather than through it:
// the locks that keep other runs off a table, readers with a stream and a
// window of their own over a slot's file (for threads that read while the
// slot is in use), and bytes read elsewhere handed to a slot's read windows.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "support/file_slot.h"
#include "support/os.h"
#include "support/slot_table.h"

using slot_table::FileSlot;
using slot_table::kFirstRefill;
using slot_table::reads_only;
using slot_table::slot_at;

namespace {

// The handles that keep the locks of file_lock.
std::vector<std::intptr_t> g_lock_keepers;

}  // namespace

int file_lock(std::int16_t slot, bool exclusive) {
  const FileSlot* s = slot_at(slot);
  if (s == nullptr || slot < kFirstFileSlot) return kFileLockFailed;
  std::intptr_t keeper = 0;
  switch (os_lock(s->stream, exclusive, &keeper)) {
    case OsLock::kTaken: g_lock_keepers.push_back(keeper); return kFileLocked;
    case OsLock::kInUse: return kFileInUse;
    case OsLock::kFailed: break;
  }
  return kFileLockFailed;
}

void file_unlock_all() {
  for (const std::intptr_t keeper : g_lock_keepers) os_unlock(keeper);
  g_lock_keepers.clear();
}

struct FileReader {
  std::FILE* stream = nullptr;  // of its own (os_open_reader)
  std::unique_ptr<char[]> bytes;
  std::size_t capacity = 0;
  std::int64_t start = 0;  // file offset of bytes[0]
  std::size_t fill = 0;    // bytes read there
  std::size_t chunk = 0;   // bytes asked for by the last refill
};

FileReader* file_reader_new(std::int16_t slot, std::size_t window_bytes) {
  const FileSlot* s = slot_at(slot);
  if (s == nullptr || window_bytes == 0) return nullptr;
  if (reads_only(s) ? !s->read_at : !os_is_regular(s->stream)) return nullptr;
  std::unique_ptr<FileReader> reader(new (std::nothrow) FileReader);
  if (!reader) return nullptr;
  reader->bytes.reset(new (std::nothrow) char[window_bytes]);
  if (!reader->bytes) return nullptr;
  reader->stream = os_open_reader(s->stream);
  if (reader->stream == nullptr) return nullptr;
  reader->capacity = window_bytes;
  return reader.release();
}

void file_reader_delete(FileReader* reader) {
  if (reader != nullptr && reader->stream != nullptr) std::fclose(reader->stream);
  delete reader;
}

std::int64_t file_reader_view(FileReader* r, std::int64_t at, std::size_t count,
                              const std::uint8_t** data) {
  if (at < 0) return -1;
  const std::int64_t end = r->start + static_cast<std::int64_t>(r->fill);
  if (r->fill == 0 || at < r->start || at >= end) {
    const bool follows =
        r->chunk > 0 && at >= end && at - end <= static_cast<std::int64_t>(r->chunk);
    const std::size_t chunk =
        follows ? std::min(2 * r->chunk, r->capacity) : std::min(kFirstRefill, r->capacity);
    const std::int64_t got = os_read_at(r->stream, r->bytes.get(), chunk, at);
    if (got < 0) {
      r->fill = 0;
      r->chunk = 0;
      return -1;
    }
    r->start = at;
    r->fill = static_cast<std::size_t>(got);
    r->chunk = chunk;
  }
  const auto offset = static_cast<std::size_t>(at - r->start);
  *data = reinterpret_cast<const std::uint8_t*>(r->bytes.get() + offset);
  return static_cast<std::int64_t>(std::min(r->fill - offset, count));
}

std::int64_t file_reader_read(FileReader* r, std::int64_t at, void* to, std::size_t count) {
  if (at < 0) return -1;
  return os_read_at(r->stream, to, count, at);
}

void file_supply(std::int16_t slot, std::int64_t at, const void* bytes, std::size_t count) {
  FileSlot* s = slot_at(slot);
  if (s == nullptr || !reads_only(s) || !s->read_at || at < 0 || count == 0) return;
  FileSlot::ReadWindow* oldest = s->windows.data();
  for (FileSlot::ReadWindow& w : s->windows) {
    const std::int64_t end = w.start + static_cast<std::int64_t>(w.fill);
    if (w.fill > 0 && at >= w.start && at < end) return;
    if (w.used < oldest->used) oldest = &w;
  }
  const std::size_t n = std::min(count, s->buffer_bytes);
  const auto index = static_cast<std::size_t>(oldest - s->windows.data());
  std::memcpy(s->window_bytes.get() + index * s->buffer_bytes, bytes, n);
  oldest->start = at;
  oldest->fill = n;
  // A read that goes on behind these bytes reads on as from a refill of their size.
  oldest->chunk = std::min(std::max(n, kFirstRefill), s->buffer_bytes);
  oldest->used = ++s->window_clock;
}
