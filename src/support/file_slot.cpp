#include "support/file_slot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "support/fault.h"
#include "support/path.h"

namespace {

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

FileSlot* slot_at(std::int16_t slot) {
  if (slot < 0 || slot >= kSlotCount) return nullptr;
  FileSlot* s = table().slots[static_cast<std::size_t>(slot)].get();
  if (s == nullptr || s->in_use == 0 || s->stream == nullptr) return nullptr;
  return s;
}

// Between a read and a write on the same update stream the position must be set.
void switch_direction(FileSlot* s, std::int16_t op) {
  if ((s->mode & FM_UPDATE) != 0 && s->last_op != 0 && s->last_op != op) {
    std::fseek(s->stream, 0, SEEK_CUR);
  }
  s->last_op = op;
}

bool is_writable(const FileSlot* s) { return (s->mode & (FM_WRITE | FM_UPDATE)) != 0; }
bool reads_only(const FileSlot* s) { return (s->mode & 0x07) == FM_READ; }

// Reads up to count bytes at the file offset `at` into `to`: the number read
// (short only at the end of the file), or -1.
std::int64_t read_bytes(FileSlot* s, char* to, std::size_t count, std::int64_t at) {
  if (s->read_at) {
    std::size_t done = 0;
    while (done < count) {
      const ssize_t n = ::pread(::fileno(s->stream), to + done, count - done,
                                static_cast<off_t>(at + static_cast<std::int64_t>(done)));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return -1;
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
  }
  if (s->read_lost) {
    if (::fseeko(s->stream, static_cast<off_t>(at), SEEK_SET) != 0) {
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

// file_read of a regular file opened for reading only, through the slot's
// windows. A byte that no window holds is read into the window that follows
// the reading closest behind it, that is, whose end lies before the byte by no
// more than the window's last refill: that window reads on from the byte and
// asks for twice as much as before. Else the window least recently read from
// starts again at the byte, with a small refill.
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
    s->position = static_cast<std::int32_t>(static_cast<std::uint32_t>(s->position) +
                                            static_cast<std::uint32_t>(count));
    return static_cast<std::int32_t>(count);
  }
  std::size_t done = 0;
  while (done < count) {
    const std::int64_t at = here + static_cast<std::int64_t>(done);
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
    const std::size_t slot_index = static_cast<std::size_t>((holding != nullptr   ? holding
                                                             : follows != nullptr ? follows
                                                                                  : oldest) -
                                                            s->windows.data());
    char* bytes = s->window_bytes.get() + slot_index * s->buffer_bytes;
    s->last_window = slot_index;
    if (holding != nullptr) {
      const auto offset = static_cast<std::size_t>(at - holding->start);
      const std::size_t n = std::min(holding->fill - offset, count - done);
      std::memcpy(to + done, bytes + offset, n);
      done += n;
      holding->used = ++s->window_clock;
      continue;
    }
    const std::size_t want = count - done;
    if (want >= s->buffer_bytes) {
      // At least a window's worth: straight into the caller's memory.
      const std::int64_t got = read_bytes(s, to + done, want, at);
      if (got < 0) return -1;
      done += static_cast<std::size_t>(got);
      break;
    }
    FileSlot::ReadWindow& w = follows != nullptr ? *follows : *oldest;
    const std::size_t chunk = follows != nullptr ? std::min(2 * w.chunk, s->buffer_bytes)
                                                 : std::min(kFirstRefill, s->buffer_bytes);
    const std::int64_t got = read_bytes(s, bytes, chunk, at);
    if (got < 0) {
      w = FileSlot::ReadWindow{};
      return -1;
    }
    w.start = at;
    w.fill = static_cast<std::size_t>(got);
    w.chunk = chunk;
    w.used = ++s->window_clock;
    if (got == 0) break;  // the end of the file
  }
  s->position = static_cast<std::int32_t>(static_cast<std::uint32_t>(s->position) +
                                          static_cast<std::uint32_t>(done));
  return static_cast<std::int32_t>(done);
}

// Where the stream itself stands: behind the last byte transferred.
std::int64_t stream_position(const FileSlot* s) {
  return std::int64_t{s->position} - s->pending_gap;
}

// A remembered gap that no write follows becomes the real seek it stands for.
bool settle_gap(FileSlot* s) {
  if (s->pending_gap == 0) return true;
  if (::fseeko(s->stream, static_cast<off_t>(s->position), SEEK_SET) != 0) {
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

std::FILE* open_stream(const std::string& host, std::uint16_t mode) {
  const std::uint16_t access = mode & 0x07;
  const bool exclusive = access == FM_WRITE && (mode & FM_EXCLUSIVE) != 0;
  int flags = O_CLOEXEC;
  const char* mode_string = nullptr;
  // "t" would mean nothing on this platform: every stream is binary.
  switch (access) {
    case FM_READ:
      flags |= O_RDONLY;
      mode_string = "rb";
      break;
    case FM_WRITE:
      flags |= O_WRONLY | O_CREAT | (exclusive ? O_EXCL | O_NOFOLLOW : 0);
      mode_string = "wb";
      break;
    case FM_UPDATE:
      flags |= O_RDWR;
      mode_string = "r+b";
      break;
    default: return nullptr;
  }
  // Only regular files are opened. The open itself never waits (a named pipe
  // without a writer would block it for ever); what it opened is looked at
  // before anything else happens, so nothing else is ever truncated.
  const int fd = ::open(host.c_str(), flags | O_NONBLOCK, 0666);
  if (fd < 0) return nullptr;
  struct stat st {};
  const int status = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || status == -1 ||
      ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0 ||
      (access == FM_WRITE && !exclusive && ::ftruncate(fd, 0) != 0)) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* f = ::fdopen(fd, mode_string);
  if (f == nullptr) ::close(fd);
  return f;
}

bool write_all(int fd, const void* bytes, std::size_t n) {
  const auto* p = static_cast<const char*>(bytes);
  while (n > 0) {
    const ssize_t done = ::write(fd, p, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    p += done;
    n -= static_cast<std::size_t>(done);
  }
  return true;
}

// A new file that shows under its name only with its first bytes in it:
// written as an unnamed file of the directory, then linked under the
// name (which fails when anything, a link included, has that name). Where the
// file system has no unnamed files, the file is created new and written at once.
std::FILE* create_filled_stream(const std::string& host, const void* head, std::size_t n) {
  const std::string dir_part = path_dir_part(host.c_str());
  const char* dir = dir_part.empty() ? "." : dir_part.c_str();
  int fd = ::open(dir, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd >= 0) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (!write_all(fd, head, n)) {
      ::close(fd);
      return nullptr;
    }
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, host.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      const int why = errno;
      ::close(fd);
      if (why == EEXIST) return nullptr;
      fd = -1;  // no way to name it: made the plain way below
    }
  }
  if (fd < 0) {
    fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    if (!write_all(fd, head, n)) {
      ::close(fd);
      return nullptr;
    }
  }
  std::FILE* f = ::fdopen(fd, "wb");
  if (f == nullptr) ::close(fd);
  return f;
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
    struct stat st {};
    s->read_at = ::fstat(::fileno(f), &st) == 0 && S_ISREG(st.st_mode);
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
    struct stat st {};
    if (::fstat(::fileno(f), &st) == 0) s->known_end = st.st_size;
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

}  // namespace

std::int16_t file_open(const char* name, std::uint16_t mode, std::size_t buffer_bytes) {
  const std::int16_t slot = claim_slot(name, mode, buffer_bytes);
  if (slot == -1) return -1;
  const std::string host = path_resolve_case(name);
  std::FILE* f = fault_injected() ? nullptr : open_stream(host, mode);
  if (f == nullptr) return -1;
  if (!attach_stream(slot, f, 0)) return -1;
  if ((mode & 0x07) == FM_WRITE) fault_crash_point();
  return slot;
}

std::int16_t file_create_filled(const char* name, const void* head, std::uint16_t count,
                                std::size_t buffer_bytes) {
  const std::int16_t slot = claim_slot(name, FM_WRITE | FM_BINARY | FM_EXCLUSIVE, buffer_bytes);
  if (slot == -1) return -1;
  const std::string host = path_resolve_case(name);
  std::FILE* f = fault_injected() ? nullptr : create_filled_stream(host, head, count);
  if (f == nullptr) return -1;
  if (!attach_stream(slot, f, count)) return -1;
  fault_crash_point();
  return slot;
}

std::int16_t file_open_scratch(std::size_t buffer_bytes) {
  const std::int16_t slot = claim_slot("<scratch>", FM_UPDATE | FM_BINARY, buffer_bytes);
  if (slot == -1 || fault_injected()) return -1;
  const char* env = std::getenv("TMPDIR");
  const std::string dir = env != nullptr && env[0] != '\0' ? env : "/tmp";
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    // No unnamed files there: a named one, unlinked at once.
    std::string name = dir + "/korvate-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
  }
  if (fd < 0) return -1;
  std::FILE* f = ::fdopen(fd, "w+b");
  if (f == nullptr) {
    ::close(fd);
    return -1;
  }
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
  const std::size_t n = std::fread(buffer, 1, count, s->stream);
  if (std::ferror(s->stream) != 0) {
    std::clearerr(s->stream);
    return -1;
  }
  s->position = static_cast<std::int32_t>(static_cast<std::uint32_t>(s->position) +
                                          static_cast<std::uint32_t>(n));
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
  const std::size_t n = std::fwrite(buffer, 1, count, s->stream);
  if (std::ferror(s->stream) != 0) {
    std::clearerr(s->stream);
    return -1;
  }
  s->position = static_cast<std::int32_t>(static_cast<std::uint32_t>(s->position) +
                                          static_cast<std::uint32_t>(n));
  s->known_end = std::max<std::int64_t>(s->known_end, s->position);
  s->unflushed += static_cast<std::int64_t>(n);
  if (s->unflushed >= kWritebackChunk && !s->scratch) {
    s->unflushed = 0;
    // Only a hint: what the stream still buffers follows later, and a failure
    // here changes nothing that the final flush does not report.
    ::sync_file_range(::fileno(s->stream), 0, 0, SYNC_FILE_RANGE_WRITE);
  }
  if (slot >= kFirstFileSlot) fault_crash_point();
  return static_cast<std::int32_t>(n);
}

std::int32_t file_seek(std::int16_t slot, std::int32_t offset, int origin) {
  FileSlot* s = slot_at(slot);
  if (s == nullptr) return -1;
  if (origin < 0 || origin > 2) return -1;
  if (fault_injected()) return -1;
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
  } else if (::fseeko(s->stream, static_cast<off_t>(origin == 2 ? offset : target),
                      origin == 2 ? SEEK_END : SEEK_SET) == 0) {
    const off_t at = origin == 2 ? ::ftello(s->stream) : static_cast<off_t>(target);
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
  struct stat st {};
  if (::fstat(::fileno(s->stream), &st) != 0) return -1;
  if (st.st_size < 0 || st.st_size > INT32_MAX) return -1;
  if (is_writable(s)) s->known_end = st.st_size;
  return static_cast<std::int32_t>(st.st_size);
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
  s->stream = nullptr;
  s->in_use = 0;
  s->is_open = 0;
  s->window_bytes.reset();
  s->name.clear();
  s->name.shrink_to_fit();
  --table().open_streams;
  if (written) fault_crash_point();
  return 0;
}

int file_sync(std::int16_t slot) {
  FileSlot* s = slot_at(slot);
  if (s == nullptr || fault_injected()) return -1;
  if (std::fflush(s->stream) != 0) return -1;
  if (::fsync(::fileno(s->stream)) != 0) return -1;
  fault_crash_point();
  return 0;
}

const char* file_slot_name(std::int16_t slot) {
  const FileSlot* s = slot_at(slot);
  return s == nullptr ? nullptr : s->name.c_str();
}

int file_open_count() { return table().open_streams; }
