// The journal against the table it belongs to: its original bytes put back,
// the commit's own bytes taken back, and the tests of whether the table
// holds the one or the other (journal/journal.h).
#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "dbf/dbf_table.h"
#include "journal/journal.h"
#include "journal/journal_io.h"
#include "support/coding.h"
#include "support/error.h"
#include "support/file_slot.h"

namespace {

using journal_io::kJournalBuffer;

// Where record `index` starts in the table; -1 when that lies past what a
// table file can hold.
std::int64_t record_start(const JournalHead& h, std::uint32_t index) {
  const std::int64_t start = std::int64_t{h.header_size} + std::int64_t{index} * h.record_size;
  return start + h.record_size > INT32_MAX ? -1 : start;
}

// Reads the bytes that an entry names (flag byte and pointers) from the table.
bool read_pointers(std::int16_t slot, const JournalHead& h, std::int64_t start, std::uint8_t* out) {
  const auto at = static_cast<std::int32_t>(start);
  if (file_seek(slot, at, 0) != at || !file_read_all(slot, out, 1)) return false;
  std::size_t from = 1;
  for (const JournalField& f : h.fields) {
    if (file_seek(slot, at + f.offset, 0) != at + f.offset ||
        !file_read_all(slot, out + from, f.width)) {
      return false;
    }
    from += f.width;
  }
  return true;
}

// Walks the entries of a whole journal front to back.
struct EntryReader {
  const Journal& j;
  std::int16_t slot = -1;
  std::vector<std::uint8_t> entry;

  explicit EntryReader(const Journal& journal) : j(journal), entry(journal.entry_bytes) {
    slot = file_open(j.name.c_str(), FM_READ | FM_BINARY, kJournalBuffer);
    if (slot != -1 && file_seek(slot, static_cast<std::int32_t>(j.head_bytes), 0) !=
                          static_cast<std::int32_t>(j.head_bytes)) {
      file_close(slot);
      slot = -1;
    }
  }
  ~EntryReader() {
    if (slot != -1) file_close(slot);
  }
  EntryReader(const EntryReader&) = delete;
  EntryReader& operator=(const EntryReader&) = delete;

  bool next(std::uint32_t* index) {
    if (slot == -1 || !file_read_all(slot, entry.data(), entry.size())) return false;
    *index = static_cast<std::uint32_t>(get_le32(entry.data()));
    return true;
  }
  const std::uint8_t* original() const { return entry.data() + 4; }
  const std::uint8_t* written() const { return entry.data() + 4 + journal_original_bytes(j.head); }
};

// Writes bytes at `at` of the table where they differ from what it holds.
int put_back(std::int16_t slot, std::int32_t at, const std::uint8_t* bytes, std::size_t n) {
  std::vector<std::uint8_t> held(n);
  if (file_seek(slot, at, 0) != at) return err_set_code(ERR_SEEK);
  if (!file_read_all(slot, held.data(), n)) return err_set_code(ERR_READ);
  if (std::memcmp(held.data(), bytes, n) == 0) return 0;
  if (file_seek(slot, at, 0) != at) return err_set_code(ERR_SEEK);
  return file_write_all(slot, bytes, n) ? 0 : err_set_code(ERR_WRITE);
}

// Puts `original` back at `at` of the table, byte by byte, only where the
// table holds `written` and the two differ.
int undo_own(std::int16_t slot, std::int32_t at, const std::uint8_t* original,
             const std::uint8_t* written, std::size_t n) {
  std::vector<std::uint8_t> held(n);
  if (file_seek(slot, at, 0) != at) return err_set_code(ERR_SEEK);
  if (!file_read_all(slot, held.data(), n)) return err_set_code(ERR_READ);
  bool change = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (held[i] == written[i] && held[i] != original[i]) {
      held[i] = original[i];
      change = true;
    }
  }
  if (!change) return 0;
  if (file_seek(slot, at, 0) != at) return err_set_code(ERR_SEEK);
  return file_write_all(slot, held.data(), n) ? 0 : err_set_code(ERR_WRITE);
}

// Calls put(at, original, written, n) for the flag byte and each memo field
// of every entry, front to back: the table's offset of the bytes, the bytes
// as the table held them and as the commit writes them. 0, or -1 with the
// error recorded (file: the table's name, or the journal's for a failed read).
template <class Put>
int for_each_entry_span(const Journal& j, Put put) {
  const JournalHead& h = j.head;
  EntryReader entries(j);
  for (std::uint32_t i = 0; i < j.entries; ++i) {
    std::uint32_t index = 0;
    if (!entries.next(&index)) {
      err_set(ERR_READ, j.name.c_str(), nullptr);
      return -1;
    }
    err_set_file(h.table.c_str());
    const std::int64_t start = record_start(h, index);
    if (start < 0) return err_set_code(ERR_SEEK);
    const auto at = static_cast<std::int32_t>(start);
    if (put(at, entries.original(), entries.written(), 1) != 0) return -1;
    std::size_t from = 1;
    for (const JournalField& f : h.fields) {
      if (put(at + f.offset, entries.original() + from, entries.written() + from, f.width) != 0) {
        return -1;
      }
      from += f.width;
    }
  }
  return 0;
}

int restore_entries(const Journal& j, std::int16_t table) {
  const JournalHead& h = j.head;
  if (put_back(table, 0, h.header_block.data(), h.header_block.size()) != 0) return -1;
  if (h.terminator_read && put_back(table, h.terminator_at, &h.terminator, 1) != 0) return -1;
  return for_each_entry_span(
      j, [table](std::int32_t at, const std::uint8_t* original, const std::uint8_t*,
                 std::size_t n) { return put_back(table, at, original, n); });
}

int undo_entries(const Journal& j, std::int16_t table, const std::uint8_t* header_written) {
  const JournalHead& h = j.head;
  if (undo_own(table, 0, h.header_block.data(), header_written, h.header_block.size()) != 0) {
    return -1;
  }
  const std::uint8_t end = kDbfHeaderEnd;
  if (h.terminator_read && h.terminator_at < h.header_size &&
      undo_own(table, h.terminator_at, &h.terminator, &end, 1) != 0) {
    return -1;
  }
  return for_each_entry_span(
      j, [table](std::int32_t at, const std::uint8_t* original, const std::uint8_t* written,
                 std::size_t n) { return undo_own(table, at, original, written, n); });
}

// Opens the table for update, has `work` write into it, and flushes and
// closes it; the journal's own files are closed first. 0, or -1 / the code
// with the error of the step that failed (file: the table's name).
template <class Work>
int rewrite_table(Journal& j, Work work) {
  journal_close(j);
  const JournalHead& h = j.head;
  err_set(0, h.table.c_str(), nullptr);
  const std::int16_t table = file_open(h.table.c_str(), FM_UPDATE | FM_BINARY, kJournalBuffer);
  if (table == -1) return err_set_code(ERR_OPEN);
  int failed = work(table);
  if (failed == 0) {
    err_set_file(h.table.c_str());
    if (file_sync(table) != 0) failed = err_set_code(ERR_CLOSE);
  }
  // The close must not wipe the report of the step that failed.
  const int closed = file_close(table);
  if (failed != 0) return -1;
  if (closed != 0) {
    err_set_file(h.table.c_str());
    return err_set_code(ERR_CLOSE);
  }
  return 0;
}

}  // namespace

int journal_restore(Journal& j) {
  return rewrite_table(j, [&j](std::int16_t table) { return restore_entries(j, table); });
}

int journal_undo_written(Journal& j, const std::uint8_t* header_written) {
  return rewrite_table(j, [&j, header_written](std::int16_t table) {
    return undo_entries(j, table, header_written);
  });
}

bool journal_table_is_original(const Journal& j) {
  const JournalHead& h = j.head;
  const std::int16_t table = file_open(h.table.c_str(), FM_READ | FM_BINARY, kJournalBuffer);
  if (table == -1) return false;
  std::vector<std::uint8_t> held(std::max(h.header_block.size(), journal_original_bytes(h)));
  bool same = file_seek(table, 0, 0) == 0 &&
              file_read_all(table, held.data(), h.header_block.size()) &&
              std::equal(h.header_block.begin(), h.header_block.end(), held.begin());
  if (same && h.terminator_read) {
    same = file_seek(table, h.terminator_at, 0) == h.terminator_at &&
           file_read_all(table, held.data(), 1) && held[0] == h.terminator;
  }
  EntryReader entries(j);
  for (std::uint32_t i = 0; i < j.entries && same; ++i) {
    std::uint32_t index = 0;
    const std::int64_t start = entries.next(&index) ? record_start(h, index) : -1;
    same = start >= 0 && read_pointers(table, h, start, held.data()) &&
           std::memcmp(held.data(), entries.original(), journal_original_bytes(h)) == 0;
  }
  file_close(table);
  return same;
}

namespace {

// Whether the entries of a whole journal lie inside the table's records, in
// increasing order, with the table holding at each either form.
bool entries_fit(const Journal& j) {
  const JournalHead& h = j.head;
  const std::int16_t table = file_open(h.table.c_str(), FM_READ | FM_BINARY, kJournalBuffer);
  if (table == -1) return false;
  const std::int64_t size = file_length(table);
  const std::size_t n = journal_original_bytes(h);
  std::vector<std::uint8_t> held(n);
  EntryReader entries(j);
  bool fits = true;
  std::int64_t last = -1;
  for (std::uint32_t i = 0; i < j.entries && fits; ++i) {
    std::uint32_t index = 0;
    fits = entries.next(&index) && index < h.record_count && std::int64_t{index} > last;
    last = index;
    const std::int64_t start = fits ? record_start(h, index) : -1;
    fits =
        start >= 0 && start + h.record_size <= size && read_pointers(table, h, start, held.data());
    // A write that a crash cut short (the commit's, or a put-back's) leaves
    // some bytes of an entry as they were and others as written.
    for (std::size_t b = 0; b < n && fits; ++b) {
      fits = held[b] == entries.original()[b] || held[b] == entries.written()[b];
    }
  }
  file_close(table);
  return fits;
}

bool same_fields(const std::vector<JournalField>& a, const std::vector<JournalField>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const JournalField& x, const JournalField& y) {
                      return x.offset == y.offset && x.width == y.width;
                    });
}

// The header block as the table holds it differs from the journal's only
// where the commit rewrites it; its terminator is the original or the
// commit's.
bool header_fits(const JournalHead& h, const JournalTableShape& table) {
  const std::size_t n = h.header_block.size();
  if (table.header_block.size() < n) return false;
  for (std::size_t at = 0; at < n; ++at) {
    if (table.header_block[at] != h.header_block[at] && !dbf_header_byte_is_rewritten(at, n)) {
      return false;
    }
  }
  if (!h.terminator_read) return true;
  const std::int16_t slot = file_open(h.table.c_str(), FM_READ | FM_BINARY);
  if (slot == -1) return false;
  std::uint8_t held = 0;
  const bool read =
      file_seek(slot, h.terminator_at, 0) == h.terminator_at && file_read_all(slot, &held, 1);
  file_close(slot);
  return read && (held == h.terminator || held == kDbfHeaderEnd);
}

}  // namespace

bool journal_fits(Journal& j, const JournalTableShape& table) {
  const JournalHead& h = j.head;
  // The terminator is where the table's lies, or at the header size when the
  // header has no room for it (the commit writes none there).
  const bool terminator =
      h.terminator_at == table.terminator_at || h.terminator_at == h.header_size;
  return h.header_size == table.header_size && h.record_size == table.record_size &&
         h.record_count == table.record_count && terminator &&
         same_fields(h.fields, table.fields) && header_fits(h, table) && entries_fit(j);
}

bool journal_holds_new_bytes(Journal& j, std::int64_t table_size) {
  const JournalHead& h = j.head;
  const std::int16_t table = file_open(h.table.c_str(), FM_READ | FM_BINARY, kJournalBuffer);
  if (table == -1) return false;
  const std::size_t n = journal_original_bytes(h);
  std::vector<std::uint8_t> held(n);
  EntryReader entries(j);
  bool found = false;
  std::uint32_t index = 0;
  for (std::uint32_t i = 0; i < j.entries && !found && entries.next(&index); ++i) {
    const std::int64_t start = record_start(h, index);
    if (start < 0 || start + h.record_size > table_size ||
        !read_pointers(table, h, start, held.data())) {
      continue;
    }
    bool either = true;
    bool written = false;
    for (std::size_t b = 0; b < n && either; ++b) {
      const std::uint8_t was = entries.original()[b];
      const std::uint8_t now = entries.written()[b];
      either = held[b] == was || held[b] == now;
      written = written || (was != now && held[b] == now);
    }
    found = either && written;
  }
  file_close(table);
  return found;
}
