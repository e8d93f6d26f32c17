// The file slots: every file the program opens is used through the number of
// its slot, which reads through read windows, writes through a buffer of its
// own and follows its position (see file_slot.h).
#include "support/file_slot.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "support/fault.h"
#include "support/file_ops.h"
#include "support/os.h"
#include "support/slot_table.h"

namespace {

using slot_table::FileSlot;
using slot_table::kFirstRefill;
using slot_table::reads_only;
using slot_table::slot_at;

// A forward seek on a stream at the end of its file that moves at most this far
// becomes zero bytes written; a longer one is a real seek.
constexpr std::int64_t kMaxZeroGap = std::int64_t{64} * 1024;
constexpr char kZeros[4096] = {};
// A file written in bulk is handed to the disk in pieces of this size while the
// program goes on, instead of all at once by the final flush: the disk then
// works while the next piece is prepared. Small enough that a table of a few
// megabytes goes out early too, and does not wait behind the memo file's last
// pieces when both are flushed.
constexpr std::int64_t kWritebackChunk = std::int64_t{2} * 1024 * 1024;

struct SlotTable {
  std::array<std::unique_ptr<FileSlot>, kSlotCount> slots;
  int open_streams = kFirstFileSlot;

  SlotTable() {
    std::FILE* standard[kFirstFileSlot] = {stdin, stdout, stderr, nullptr, nullptr};
    for (int i = 0; i < kFirstFileSlot; ++i) {
      auto s = std::make_unique<FileSlot>();
      s->name = "<std>";
      s->stream = standard[i];
      s->in_use = 1;
      s->is_open = 1;
      slots[static_cast<std::size_t>(i)] = std::move(s);
    }
  }
};

// Never destroyed: streams still open when the program ends are flushed by
// the program's end, after static objects are gone, from the slots' buffers.
SlotTable& table() {
  static SlotTable* const t = new SlotTable;
  return *t;
}

// Between a read and a write on the same update stream the position must be set.
void switch_direction(FileSlot* s, std::int16_t op) {
  if ((s->mode & FM_UPDATE) != 0 && s->last_op != 0 && s->last_op != op) {
    std::fseek(s->stream, 0, SEEK_CUR);
  }
  s->last_op = op;
}

bool is_writable(const FileSlot* s) { return (s->mode & (FM_WRITE | FM_UPDATE)) != 0; }

// Reads up to count bytes at the file offset `at` into `to`: the number read
// (short only at the end of the file), or -1.
std::int64_t read_bytes(FileSlot* s, char* to, std::size_t count, std::int64_t at) {
  if (s->read_at) return os_read_at(s->stream, to, count, at);
  if (s->read_lost) {
    if (!os_seek(s->stream, at, SEEK_SET)) {
      std::clearerr(s->stream);
      return -1;
    }
    s->read_lost = false;
  }
  const std::size_t got = std::fread(to, 1, count, s->stream);
  if (std::ferror(s->stream) != 0) {
    std::clearerr(s->stream);
    s->read_lost = true;
    return -1;
  }
  return static_cast<std::int64_t>(got);
}

// file_read of a slot opened for reading only: from the slot's buffer, which
// is filled from where the last byte read or the last seek left the slot.
// A request of at least a buffer's size goes straight to the caller's memory.
std::int32_t buffered_read(FileSlot* s, void* out, std::size_t count) {
  const std::int64_t here = s->position;
  if (here < s->read_start || here > s->read_start + static_cast<std::int64_t>(s->read_fill)) {
    s->read_start = here;
    s->read_fill = 0;
    s->read_lost = true;
    s->read_chunk = 0;
  }
  auto* to = static_cast<char*>(out);
  std::size_t done = 0;
  while (done < count) {
    const std::int64_t at = here + static_cast<std::int64_t>(done);
    const auto offset = static_cast<std::size_t>(at - s->read_start);
    if (offset < s->read_fill) {
      const std::size_t n = std::min(s->read_fill - offset, count - done);
      std::memcpy(to + done, s->buffer.get() + offset, n);
      done += n;
      continue;
    }
    // Everything buffered is used up; the next byte is the one at `at`.
    const std::size_t want = count - done;
    const bool direct = want >= s->buffer_bytes;
    s->read_chunk = s->read_chunk == 0 ? std::min(kFirstRefill, s->buffer_bytes)
                                       : std::min(2 * s->read_chunk, s->buffer_bytes);
    const std::int64_t got =
        read_bytes(s, direct ? to + done : s->buffer.get(), direct ? want : s->read_chunk, at);
    if (got < 0) {
      s->read_start = here;
      s->read_fill = 0;
      s->read_lost = true;
      return -1;
    }
    const auto n = static_cast<std::size_t>(got);
    s->read_start = direct ? at + got : at;
    s->read_fill = direct ? 0 : n;
    if (direct) done += n;
    if (n == 0 || (direct && n < want)) break;  // the end of the file
  }
  s->position = static_cast<std::int32_t>(static_cast<std::uint32_t>(s->position) +
                                          static_cast<std::uint32_t>(done));
  return static_cast<std::int32_t>(done);
}

// The window of a regular file opened for reading only that holds the byte at
// `at`, after reading it there if no window does: into the window that follows
// the reading closest behind it, that is, whose end lies before the byte by no
// more than the window's last refill (that window reads on from the byte and
// asks for twice as much as before), else into the window least recently read
// from, which starts again at the byte with a small refill. The window's index,
// or -1 on a read error; a window that holds nothing after the refill stands
// at the end of the file.
std::ptrdiff_t window_holding(FileSlot* s, std::int64_t at) {
  FileSlot::ReadWindow* holding = nullptr;
  FileSlot::ReadWindow* follows = nullptr;
  FileSlot::ReadWindow* oldest = s->windows.data();
  for (FileSlot::ReadWindow& w : s->windows) {
    const std::int64_t end = w.start + static_cast<std::int64_t>(w.fill);
    if (w.fill > 0 && at >= w.start && at < end) {
      holding = &w;
      break;
    }
    if (w.chunk > 0 && at >= end && at - end <= static_cast<std::int64_t>(w.chunk) &&
        (follows == nullptr || end > follows->start + static_cast<std::int64_t>(follows->fill))) {
      follows = &w;
    }
    if (w.used < oldest->used) oldest = &w;
  }
  FileSlot::ReadWindow& w = holding != nullptr ? *holding : follows != nullptr ? *follows : *oldest;
  const std::ptrdiff_t index = &w - s->windows.data();
  s->last_window = static_cast<std::size_t>(index);
  w.used = ++s->window_clock;
  if (holding != nullptr) return index;
  const std::size_t chunk = follows != nullptr ? std::min(2 * w.chunk, s->buffer_bytes)
                                               : std::min(kFirstRefill, s->buffer_bytes);
  const std::int64_t got = read_bytes(
      s, s->window_bytes.get() + static_cast<std::size_t>(index) * s->buffer_bytes, chunk, at);
  if (got < 0) {
    w = FileSlot::ReadWindow{};
    return -1;
  }
  w.start = at;
  w.fill = static_cast<std::size_t>(got);
  w.chunk = chunk;
  return index;
}

void advance(FileSlot* s, std::size_t count) {
  s->position = static_cast<std::int32_t>(static_cast<std::uint32_t>(s->position) +
                                          static_cast<std::uint32_t>(count));
}

// Ends a transfer of n bytes through the stream: -1 when the stream failed (its
// error cleared for the next call), else n with the position moved past them.
std::int32_t end_transfer(FileSlot* s, std::size_t n) {
  if (std::ferror(s->stream) != 0) {
    std::clearerr(s->stream);
    return -1;
  }
  advance(s, n);
  return static_cast<std::int32_t>(n);
}

// file_read of a regular file opened for reading only, through the slot's
// windows (see window_holding).
std::int32_t window_read(FileSlot* s, void* out, std::size_t count) {
  auto* to = static_cast<char*>(out);
  const std::int64_t here = s->position;
  FileSlot::ReadWindow& last = s->windows[s->last_window];
  if (here >= last.start && here + static_cast<std::int64_t>(count) <=
                                last.start + static_cast<std::int64_t>(last.fill)) {
    // Mostly the bytes lie in the window read from last.
    std::memcpy(to,
                s->window_bytes.get() + s->last_window * s->buffer_bytes +
                    static_cast<std::size_t>(here - last.start),
                count);
    last.used = ++s->window_clock;
    advance(s, count);
    return static_cast<std::int32_t>(count);
  }
  std::size_t done = 0;
  while (done < count) {
    const std::int64_t at = here + static_cast<std::int64_t>(done);
    const std::size_t want = count - done;
    bool held = false;
    for (const FileSlot::ReadWindow& w : s->windows) {
      held =
          held || (w.fill > 0 && at >= w.start && at < w.start + static_cast<std::int64_t>(w.fill));
    }
    if (!held && want >= s->buffer_bytes) {
      // At least a window's worth: straight into the caller's memory.
      const std::int64_t got = read_bytes(s, to + done, want, at);
      if (got < 0) return -1;
      done += static_cast<std::size_t>(got);
      break;
    }
    const std::ptrdiff_t index = window_holding(s, at);
    if (index < 0) return -1;
    const FileSlot::ReadWindow& w = s->windows[static_cast<std::size_t>(index)];
    if (w.fill == 0) break;  // the end of the file
    const auto offset = static_cast<std::size_t>(at - w.start);
    const std::size_t n = std::min(w.fill - offset, want);
    std::memcpy(to + done,
                s->window_bytes.get() + static_cast<std::size_t>(index) * s->buffer_bytes + offset,
                n);
    done += n;
  }
  advance(s, done);
  return static_cast<std::int32_t>(done);
}

// Where the stream itself stands: behind the last byte transferred.
std::int64_t stream_position(const FileSlot* s) {
  return std::int64_t{s->position} - s->pending_gap;
}

// A remembered gap that no write follows becomes the real seek it stands for.
bool settle_gap(FileSlot* s) {
  if (s->pending_gap == 0) return true;
  if (!os_seek(s->stream, s->position, SEEK_SET)) {
    std::clearerr(s->stream);
    return false;
  }
  s->pending_gap = 0;
  s->last_op = 0;
  return true;
}

// The gap's bytes lie behind the file's end, so zero bytes written in their
// place give the file the same contents as a seek over them.
bool fill_gap(FileSlot* s) {
  while (s->pending_gap > 0) {
    const auto n = std::min<std::size_t>(static_cast<std::size_t>(s->pending_gap), sizeof kZeros);
    if (std::fwrite(kZeros, 1, n, s->stream) != n) return false;
    s->pending_gap -= static_cast<std::int32_t>(n);
  }
  return true;
}

// A free slot prepared for a stream of that name and mode, or -1.
std::int16_t claim_slot(const char* name, std::uint16_t mode, std::size_t buffer_bytes) {
  if (name == nullptr) return -1;
  SlotTable& t = table();
  std::int16_t found = -1;
  for (std::int16_t i = kFirstFileSlot; i < kSlotCount; ++i) {
    const FileSlot* s = t.slots[static_cast<std::size_t>(i)].get();
    if (s == nullptr || s->in_use == 0) {
      found = i;
      break;
    }
  }
  if (found < 0) return -1;
  auto& entry = t.slots[static_cast<std::size_t>(found)];
  if (!entry) entry = std::make_unique<FileSlot>();
  FileSlot* s = entry.get();
  s->name = name;
  s->mode = mode;
  if (t.open_streams >= kMaxOpenStreams) return -1;

  if (buffer_bytes == 0) buffer_bytes = kDefaultStreamBuffer;
  if (!s->buffer || s->buffer_bytes != buffer_bytes) {
    s->buffer.reset();
    s->buffer_bytes = 0;
    s->buffer.reset(new (std::nothrow) char[buffer_bytes]);
    if (!s->buffer) return -1;
    s->buffer_bytes = buffer_bytes;
  }
  return found;
}

// The slot takes over the stream f, which stands at offset `at`; false (with f
// closed) when the read windows of a read-only slot cannot be had.
bool attach_stream(std::int16_t slot, std::FILE* f, std::int32_t at) {
  FileSlot* s = table().slots[static_cast<std::size_t>(slot)].get();
  s->read_at = false;
  if (reads_only(s)) {
    std::setvbuf(f, nullptr, _IONBF, 0);
    s->read_at = os_is_regular(f);
    s->windows.fill(FileSlot::ReadWindow{});
    s->window_clock = 0;
    s->last_window = 0;
    if (s->read_at) {
      // Pages of windows never read into are never touched.
      s->window_bytes.reset(new (std::nothrow) char[s->windows.size() * s->buffer_bytes]);
      if (!s->window_bytes) {
        std::fclose(f);
        return false;
      }
    }
  } else {
    // stdio only honours a size given together with a buffer of the caller's.
    std::setvbuf(f, s->buffer.get(), _IOFBF, s->buffer_bytes);
  }
  s->read_start = 0;
  s->read_fill = 0;
  s->read_lost = false;
  s->read_chunk = 0;
  s->known_end = at;
  if ((s->mode & FM_UPDATE) != 0) {
    const std::int64_t size = os_size(f);
    if (size >= 0) s->known_end = size;
  }
  s->pending_gap = 0;
  s->unflushed = 0;
  s->scratch = false;
  s->stream = f;
  s->is_open = 1;
  s->in_use = 1;
  s->position = at;
  s->last_op = 0;
  ++table().open_streams;
  return true;
}

// Gives the slot back once its stream is closed: its window and name go.
void free_slot(FileSlot* s) {
  s->stream = nullptr;
  s->in_use = 0;
  s->is_open = 0;
  s->window_bytes.reset();
  s->name.clear();
  s->name.shrink_to_fit();
  --table().open_streams;
}

}  // namespace

FileSlot* slot_table::slot_at(std::int16_t slot) {
  if (slot < 0 || slot >= kSlotCount) return nullptr;
  FileSlot* s = table().slots[static_cast<std::size_t>(slot)].get();
  if (s == nullptr || s->in_use == 0 || s->stream == nullptr) return nullptr;
  return s;
}

std::int16_t file_open(const char* name, std::uint16_t mode, std::size_t buffer_bytes) {
  const std::int16_t slot = claim_slot(name, mode, buffer_bytes);
  if (slot == -1) return -1;
  const std::string host = path_resolve_case(name);
  std::FILE* f =
      fault_injected() ? nullptr : os_open(host, file_access(mode), (mode & FM_EXCLUSIVE) != 0);
  if (f == nullptr) return -1;
  if (!attach_stream(slot, f, 0)) return -1;
  if (file_access(mode) == FM_WRITE) fault_crash_point();
  return slot;
}

std::int16_t file_create_filled(const char* name, const void* head, std::uint16_t count,
                                std::size_t buffer_bytes) {
  const std::int16_t slot = claim_slot(name, FM_WRITE | FM_BINARY | FM_EXCLUSIVE, buffer_bytes);
  if (slot == -1) return -1;
  const std::string host = path_resolve_case(name);
  std::FILE* f = fault_injected() ? nullptr : os_create_filled(host, head, count);
  if (f == nullptr) return -1;
  if (!attach_stream(slot, f, count)) return -1;
  fault_crash_point();
  return slot;
}

std::int16_t file_open_scratch(std::size_t buffer_bytes) {
  const std::int16_t slot = claim_slot("<scratch>", FM_UPDATE | FM_BINARY, buffer_bytes);
  if (slot == -1 || fault_injected()) return -1;
  std::FILE* f = os_scratch_file();
  if (f == nullptr) return -1;
  if (!attach_stream(slot, f, 0)) return -1;
  table().slots[static_cast<std::size_t>(slot)]->scratch = true;
  return slot;
}

std::int32_t file_read(std::int16_t slot, void* buffer, std::uint16_t count) {
  FileSlot* s = slot_at(slot);
  if (s == nullptr) return -1;
  if (slot >= kFirstFileSlot && fault_injected()) return -1;
  if (reads_only(s)) {
    return s->read_at ? window_read(s, buffer, count) : buffered_read(s, buffer, count);
  }
  if (!settle_gap(s)) return -1;
  switch_direction(s, 1);
  return end_transfer(s, std::fread(buffer, 1, count, s->stream));
}

std::int32_t file_read_view(std::int16_t slot, std::uint16_t count, void* fallback,
                            const std::uint8_t** data) {
  FileSlot* s = slot_at(slot);
  if (s == nullptr) return -1;
  if (!reads_only(s) || !s->read_at) {
    *data = static_cast<const std::uint8_t*>(fallback);
    return file_read(slot, fallback, count);
  }
  if (slot >= kFirstFileSlot && fault_injected()) return -1;
  const std::int64_t here = s->position;
  const std::ptrdiff_t index = window_holding(s, here);
  if (index < 0) return -1;
  const FileSlot::ReadWindow& w = s->windows[static_cast<std::size_t>(index)];
  const auto offset = static_cast<std::size_t>(here - w.start);
  const std::size_t n = w.fill == 0 ? 0 : std::min<std::size_t>(w.fill - offset, count);
  *data = reinterpret_cast<const std::uint8_t*>(
      s->window_bytes.get() + static_cast<std::size_t>(index) * s->buffer_bytes + offset);
  advance(s, n);
  return static_cast<std::int32_t>(n);
}

std::int32_t file_write(std::int16_t slot, const void* buffer, std::uint16_t count) {
  FileSlot* s = slot_at(slot);
  if (s == nullptr) return -1;
  if (slot >= kFirstFileSlot && fault_injected()) return -1;
  switch_direction(s, 2);
  // A write of nothing leaves a remembered gap open, as it would leave a seek.
  if (count != 0 && !fill_gap(s)) {
    std::clearerr(s->stream);
    return -1;
  }
  const std::int32_t n = end_transfer(s, std::fwrite(buffer, 1, count, s->stream));
  if (n < 0) return -1;
  s->known_end = std::max<std::int64_t>(s->known_end, s->position);
  s->unflushed += n;
  if (s->unflushed >= kWritebackChunk && !s->scratch) {
    s->unflushed = 0;
    // Only a hint: what the stream still buffers follows later, and a failure
    // here changes nothing that the final flush does not report.
    os_start_writeback(s->stream);
  }
  if (slot >= kFirstFileSlot) fault_crash_point();
  return n;
}

namespace {

// Moves count bytes from or to `bytes` by `move` (file_read or file_write) in
// pieces of kSlotPieceBytes; false at the first piece not moved whole.
template <typename Byte, typename Move>
bool move_in_pieces(std::int16_t slot, Byte* bytes, std::size_t count, Move move) {
  while (count > 0) {
    const auto piece = static_cast<std::uint16_t>(std::min(count, kSlotPieceBytes));
    if (move(slot, bytes, piece) != piece) return false;
    bytes += piece;
    count -= piece;
  }
  return true;
}

}  // namespace

bool file_read_all(std::int16_t slot, void* buffer, std::size_t count) {
  return move_in_pieces(slot, static_cast<std::uint8_t*>(buffer), count, file_read);
}

bool file_write_all(std::int16_t slot, const void* buffer, std::size_t count) {
  return move_in_pieces(slot, static_cast<const std::uint8_t*>(buffer), count, file_write);
}

std::int32_t file_seek(std::int16_t slot, std::int32_t offset, int origin) {
  FileSlot* s = slot_at(slot);
  if (s == nullptr) return -1;
  if (origin < 0 || origin > 2) return -1;
  if (slot >= kFirstFileSlot && fault_injected()) return -1;
  // The slot knows its position: a seek to where the stream already stands is
  // not passed on, so that buffered data is neither flushed nor read again.
  std::int64_t target = -1;
  if (origin == 0) target = offset;
  if (origin == 1) target = std::int64_t{s->position} + offset;
  if (origin != 2 && target == s->position) return s->position;
  // Inside what a read-only slot has buffered, or anywhere in a regular file
  // that it reads: no need to ask the stream.
  if (origin != 2 && reads_only(s) && target >= 0 && target <= INT32_MAX &&
      (s->read_at || (target >= s->read_start &&
                      target <= s->read_start + static_cast<std::int64_t>(s->read_fill)))) {
    s->position = static_cast<std::int32_t>(target);
    return s->position;
  }
  // Forward, behind the end of the file, not far: remembered for the next write.
  const std::int64_t from = stream_position(s);
  if (origin != 2 && is_writable(s) && target > s->position && target <= INT32_MAX &&
      from >= s->known_end && target - from <= kMaxZeroGap) {
    s->pending_gap = static_cast<std::int32_t>(target - from);
    s->position = static_cast<std::int32_t>(target);
    return s->position;
  }
  const std::int32_t gap_before = s->pending_gap;
  s->pending_gap = 0;
  std::int32_t result = -1;
  if (origin != 2 && (target < 0 || target > INT32_MAX)) {
    result = -1;
  } else if (os_seek(s->stream, origin == 2 ? offset : target, origin == 2 ? SEEK_END : SEEK_SET)) {
    const std::int64_t at = origin == 2 ? os_tell(s->stream) : target;
    if (at >= 0 && at <= INT32_MAX) result = static_cast<std::int32_t>(at);
  }
  if (result == -1) {
    std::clearerr(s->stream);
    s->pending_gap = gap_before;
    return -1;
  }
  s->position = result;
  s->last_op = 0;
  s->read_start = result;
  s->read_fill = 0;
  s->read_lost = false;
  s->read_chunk = 0;
  return result;
}

std::int32_t file_tell(std::int16_t slot) {
  const FileSlot* s = slot_at(slot);
  return s == nullptr ? -1 : s->position;
}

std::int32_t file_length(std::int16_t slot) {
  FileSlot* s = slot_at(slot);
  if (s == nullptr) return -1;
  const std::int32_t here = file_tell(slot);
  if (here < 0) return -1;
  if (std::fflush(s->stream) != 0) return -1;
  const std::int64_t size = os_size(s->stream);
  if (size < 0 || size > INT32_MAX) return -1;
  if (is_writable(s)) s->known_end = size;
  return static_cast<std::int32_t>(size);
}

int file_close(std::int16_t slot) {
  if (slot < kFirstFileSlot || slot >= kSlotCount) return -1;
  FileSlot* s = table().slots[static_cast<std::size_t>(slot)].get();
  if (s == nullptr || s->in_use == 0) return -1;
  const bool written = is_writable(s);
  if (s->is_open != 0) {
    if (std::fclose(s->stream) != 0 || fault_injected()) {
      // The stream is gone either way; the slot can no longer be used for it.
      s->stream = nullptr;
      s->is_open = 0;
      s->in_use = 0;
      --table().open_streams;
      return -1;
    }
  }
  free_slot(s);
  if (written) fault_crash_point();
  return 0;
}

void file_close_all() {
  for (std::int16_t slot = kFirstFileSlot; slot < kSlotCount; ++slot) {
    FileSlot* s = table().slots[static_cast<std::size_t>(slot)].get();
    if (s == nullptr || s->in_use == 0) continue;
    if (s->is_open != 0) std::fclose(s->stream);
    free_slot(s);
  }
}

int file_sync(std::int16_t slot) {
  FileSlot* s = slot_at(slot);
  if (s == nullptr || (slot >= kFirstFileSlot && fault_injected())) return -1;
  if (std::fflush(s->stream) != 0) return -1;
  if (!os_sync(s->stream)) return -1;
  fault_crash_point();
  return 0;
}

const char* file_slot_name(std::int16_t slot) {
  const FileSlot* s = slot_at(slot);
  return s == nullptr ? nullptr : s->name.c_str();
}

int file_open_count() { return table().open_streams; }
