/*
 * Keeps the original bytes of table records in a journal file, so that a table can be put back
 * from them, and beside it a scratch file with the whole record handed in for each. The journal is
 * a head, entries of equal size, an entry count and a CRC-32 over everything before the CRC.
 * journal_create must come first, then journal_add per record, then journal_seal; only after that
 * can the entries be read with journal_rewind and journal_next, or the records with their own
 * pair. journal_examine judges a journal found on disk and fills the Journal that journal_restore
 * then works from. Slots, running check and gathered bytes all live in that Journal, and failures
 * are reported through the shared error state.
 */
#include "driver/journal.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "dbf/dbf_table.h"
#include "driver/run.h"
#include "support/checksum.h"
#include "support/coding.h"
#include "support/error.h"
#include "support/file_ops.h"
#include "support/file_slot.h"
#include "support/path.h"

namespace {

// journal_examine compares these eight bytes before it believes anything else in the file; a file
// without them is reported as foreign.
constexpr std::uint8_t kMark[8] = {'K', 'V', 'J', 'R', 'N', 'L', '\r', '\n'};
constexpr std::uint16_t kLayoutVersion = 1;
// Four bytes of entry count, then four of check value. Both are written by journal_seal alone, so
// a journal that never got that far has no valid tail.
constexpr std::uint32_t kTailBytes = 8;
// The head is created in one write; names long enough to pass this are refused.
constexpr std::size_t kMaxHeadBytes = 0xFFFF;
constexpr std::size_t kJournalBuffer = std::size_t{64} * 1024;
constexpr std::size_t kCheckPiece = 0x8000;  // bytes per slot transfer
constexpr std::size_t kGather = 0x8000;      // entries gathered before they go out

// The error triples of the journal (its name, no item) and of the scratch file
// of the records (no name, item "scratch file"); both return the code.
int journal_error(const Journal& j, std::int16_t code) {
  // The error state is handed a pointer into j.name, so the Journal must outlive any report that
  // still names it.
  err_set_file(j.name.c_str());
  err_set_item(nullptr);
  return err_set_code(code);
}

int scratch_error(std::int16_t code) {
  err_set_file(nullptr);
  err_set_item("scratch file");
  return err_set_code(code);
}

// Numbers go out low byte first whatever the machine, which is the order Cursor::number puts them
// together in.
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Only the base name is stored, behind a two-byte length. Cursor::name adds the directory of the
// table at hand, so the journal still names the right files after the whole directory has moved.
void put_name(std::vector<std::uint8_t>& out, const std::string& name) {
  const char* base = path_base_name(name.c_str());
  const std::size_t n = std::strlen(base);
  put_u16(out, static_cast<std::uint16_t>(n));
  out.insert(out.end(), base, base + n);
}

// Reads the head's fields in order; any read past the end sets `bad`.
struct Cursor {
  const std::vector<std::uint8_t>& bytes;
  std::size_t at = 0;
  bool bad = false;

  const std::uint8_t* take(std::size_t n) {
    // Since `at` never passes the size, the subtraction cannot wrap. Once `bad` is set every later
    // take returns null, so decode_head can read on without a test after each field and check once
    // at the end.
    if (bad || n > bytes.size() - at) {
      bad = true;
      return nullptr;
    }
    const std::uint8_t* p = bytes.data() + at;
    at += n;
    return p;
  }
  std::uint64_t number(int n) {
    const std::uint8_t* p = take(static_cast<std::size_t>(n));
    std::uint64_t v = 0;
    // A failed take leaves the value 0; the caller learns of the failure from `bad`, not from the
    // number.
    for (int i = 0; p != nullptr && i < n; ++i) v |= std::uint64_t{p[i]} << (8 * i);
    return v;
  }
  // A name must be a plain file name: the files it names lie in the table's
  // directory, and one naming any other place is not this program's.
  std::string name(const std::string& dir) {
    const auto n = static_cast<std::size_t>(number(2));
    const std::uint8_t* p = take(n);
    if (p == nullptr) return {};
    std::string base(reinterpret_cast<const char*>(p), n);
    if (!path_is_plain_name(base)) {
      bad = true;
      return {};
    }
    return dir + base;
  }
};

// The order of fields here must match decode_head step for step. A field added to one and not the
// other shifts everything behind it.
std::vector<std::uint8_t> encode_head(const JournalHead& h) {
  std::vector<std::uint8_t> out(kMark, kMark + sizeof kMark);
  put_u16(out, kLayoutVersion);
  put_u32(out, 0);  // the head's size, set below
  out.push_back(static_cast<std::uint8_t>(h.header_block.size()));
  out.insert(out.end(), h.header_block.begin(), h.header_block.end());
  put_u32(out, static_cast<std::uint32_t>(h.terminator_at));
  out.push_back(h.terminator);
  out.push_back(h.terminator_read ? 1 : 0);
  put_u16(out, h.header_size);
  put_u16(out, h.record_size);
  put_u16(out, static_cast<std::uint16_t>(h.fields.size()));
  for (const JournalField& f : h.fields) {
    put_u16(out, f.offset);
    put_u16(out, f.width);
  }
  for (const std::string* name : {&h.table, &h.old_memo, &h.scratch_memo, &h.final_memo}) {
    put_name(out, *name);
  }
  put_u64(out, h.scratch_id.device);
  put_u64(out, h.scratch_id.inode);
  // Offset 10 is the mark (8) plus the version (2). The size is known only now that the names and
  // fields are in place; journal_examine needs it to know how much to read as head.
  put_le32(out.data() + 10, static_cast<std::int32_t>(out.size()));
  return out;
}

// The head of a journal of the table in dir; false when it is not one.
bool decode_head(const std::vector<std::uint8_t>& bytes, const std::string& dir, JournalHead* h) {
  Cursor c{bytes};
  // Skips the mark, the version and the head size, 14 bytes, which journal_examine has already
  // read.
  c.take(sizeof kMark + 6);
  const auto block = static_cast<std::size_t>(c.number(1));
  const std::uint8_t* p = c.take(block);
  if (p != nullptr) h->header_block.assign(p, p + block);
  h->terminator_at = static_cast<std::int32_t>(c.number(4));
  h->terminator = static_cast<std::uint8_t>(c.number(1));
  h->terminator_read = c.number(1) != 0;
  h->header_size = static_cast<std::uint16_t>(c.number(2));
  h->record_size = static_cast<std::uint16_t>(c.number(2));
  const auto count = static_cast<std::size_t>(c.number(2));
  h->fields.clear();
  // Stopping at `bad` keeps a wrong count from adding fields beyond the bytes that are there.
  for (std::size_t i = 0; i < count && !c.bad; ++i) {
    JournalField f;
    f.offset = static_cast<std::uint16_t>(c.number(2));
    f.width = static_cast<std::uint16_t>(c.number(2));
    // Every field must lie inside the record, because restore_into writes at these offsets and
    // would otherwise change a neighbouring record.
    if (std::size_t{f.offset} + f.width > h->record_size) c.bad = true;
    h->fields.push_back(f);
  }
  h->table = c.name(dir);
  h->old_memo = c.name(dir);
  h->scratch_memo = c.name(dir);
  h->final_memo = c.name(dir);
  h->scratch_id.device = c.number(8);
  h->scratch_id.inode = c.number(8);
  // The terminator lies right behind the descriptors, which the header size
  // holds; with no room left for it, it is the header size (32 in a header too
  // small for its own block).
  const std::int32_t terminator_last = std::max<std::int32_t>(h->header_size, kDbfHeaderBytes);
  const bool layout = (block == kDbf2HeaderBytes || block == kDbfHeaderBytes) &&
                      h->terminator_at >= static_cast<std::int32_t>(block) &&
                      h->terminator_at <= terminator_last;
  // The fields must use up the head exactly; bytes left over mean that the size and the contents
  // disagree.
  return !c.bad && c.at == bytes.size() && layout;
}

// Four bytes of record index, then the original bytes. With two memo fields of width 10 this is 4
// + 1 + 20 = 25.
std::uint32_t entry_bytes_of(const JournalHead& h) {
  return static_cast<std::uint32_t>(4 + journal_original_bytes(h));
}

bool write_exact(std::int16_t slot, const std::uint8_t* bytes, std::size_t n) {
  while (n > 0) {
    // A slot transfer takes a 16-bit count, so longer runs are cut up: 70000 bytes go out as
    // 32768, 32768 and 4464. A short transfer counts as a failure.
    const auto piece = static_cast<std::uint16_t>(n < kCheckPiece ? n : kCheckPiece);
    if (file_write(slot, bytes, piece) != piece) return false;
    bytes += piece;
    n -= piece;
  }
  return true;
}

int write_bytes(Journal& j, const std::uint8_t* bytes, std::size_t n) {
  // All journal bytes after the head must pass through here, in file order, or the stored check
  // value will not match the one journal_examine computes.
  j.check = crc32_update(j.check, bytes, n);
  return write_exact(j.slot, bytes, n) ? 0 : journal_error(j, ERR_WRITE);
}

bool read_exact(std::int16_t slot, std::uint8_t* to, std::size_t n) {
  while (n > 0) {
    const auto piece = static_cast<std::uint16_t>(n < kCheckPiece ? n : kCheckPiece);
    if (file_read(slot, to, piece) != piece) return false;
    to += piece;
    n -= piece;
  }
  return true;
}

int flush_entries(Journal& j) {
  const int written = write_bytes(j, j.pending.data(), j.pending.size());
  // The gathered bytes are dropped even when the write failed, so a failed flush cannot be
  // repeated; the journal is then unusable.
  j.pending.clear();
  return written;
}

int flush_records(Journal& j) {
  // No check value is kept for the scratch file.
  const bool written = write_exact(j.records, j.pending_records.data(), j.pending_records.size());
  j.pending_records.clear();
  if (written) return 0;
  return scratch_error(ERR_WRITE);
}

}  // namespace

std::size_t journal_original_bytes(const JournalHead& head) {
  // The 1 is the record's first byte, its deletion mark, which is kept along with the listed
  // fields.
  std::size_t n = 1;
  for (const JournalField& f : head.fields) n += f.width;
  return n;
}

int journal_create(Journal& j) {
  // The error state is set before the work, so the plain err_set_code returns below already carry
  // the journal's name.
  err_set_code(0);
  err_set_file(j.name.c_str());
  err_set_item(nullptr);
  const std::vector<std::uint8_t> head = encode_head(j.head);
  if (head.size() > kMaxHeadBytes) return err_set_code(ERR_CREATE);
  j.slot = file_create_filled(j.name.c_str(), head.data(), static_cast<std::uint16_t>(head.size()),
                              kJournalBuffer);
  if (j.slot == -1) {
    // Tells a name that is already taken from a create that failed for another reason.
    if (path_entry_kind(j.name.c_str()) != EntryKind::kMissing) {
      err_set_item("create");
      return err_set_code(ERR_EXISTS);
    }
    return err_set_code(ERR_CREATE);
  }
  j.head_bytes = static_cast<std::uint32_t>(head.size());
  j.entry_bytes = entry_bytes_of(j.head);
  j.entries = 0;
  j.check = crc32_update(0, head.data(), head.size());
  j.records = file_open_scratch(kJournalBuffer);
  if (j.records == -1) {
    // By now the journal file exists and its slot is open; journal_remove closes and deletes it.
    return scratch_error(ERR_CREATE);
  }
  return 0;
}

int journal_add(Journal& j, std::uint32_t index, const std::uint8_t* original,
                const std::uint8_t* record) {
  // Entries are gathered and go out in pieces of about kGather bytes: few
  // transfers for many small records.
  std::uint8_t at[4];
  put_le32(at, static_cast<std::int32_t>(index));
  j.pending.insert(j.pending.end(), at, at + 4);
  // `original` must hold the deletion mark and then the fields' bytes in the order of head.fields,
  // entry_bytes - 4 in all; `record` must hold record_size bytes.
  j.pending.insert(j.pending.end(), original, original + (j.entry_bytes - 4));
  j.pending_records.insert(j.pending_records.end(), at, at + 4);
  j.pending_records.insert(j.pending_records.end(), record, record + j.head.record_size);
  ++j.entries;
  // With entries of 25 bytes the 1311th brings the total to 32775 and sends them out. An error may
  // thus concern entries added much earlier.
  if (j.pending.size() >= kGather && flush_entries(j) != 0) return -1;
  if (j.pending_records.size() >= kGather && flush_records(j) != 0) return -1;
  return 0;
}

int journal_seal(Journal& j) {
  if (flush_entries(j) != 0 || flush_records(j) != 0) return -1;
  std::uint8_t tail[kTailBytes];
  put_le32(tail, static_cast<std::int32_t>(j.entries));
  // The count goes out by itself first, so that the check value written next covers it. That last
  // write moves j.check on, and it no longer equals the stored value.
  if (write_bytes(j, tail, 4) != 0) return -1;
  put_le32(tail + 4, static_cast<std::int32_t>(j.check));
  if (write_bytes(j, tail + 4, 4) != 0) return -1;
  const int synced = file_sync(j.slot);
  // The slot is closed even when the sync failed, and both results are judged afterwards. The
  // scratch file stays open for journal_next_record.
  const int closed = file_close(j.slot);
  j.slot = -1;
  if (synced != 0 || closed != 0 || dir_sync(j.name.c_str()) != 0) {
    return journal_error(j, ERR_CLOSE);
  }
  return 0;
}

int journal_rewind(Journal& j) {
  // Closes a slot still open from an earlier pass, so a pass can be started again at any time
  // after sealing.
  journal_close(j);
  err_set_code(0);
  err_set_file(j.name.c_str());
  err_set_item(nullptr);
  j.slot = file_open(j.name.c_str(), FM_READ | FM_BINARY, kJournalBuffer);
  if (j.slot == -1) return err_set_code(ERR_OPEN);
  if (file_seek(j.slot, static_cast<std::int32_t>(j.head_bytes), 0) == -1) {
    return err_set_code(ERR_SEEK);
  }
  return 0;
}

int journal_next(Journal& j, std::uint32_t* index, std::uint8_t* original) {
  j.entry.resize(j.entry_bytes);
  if (!read_exact(j.slot, j.entry.data(), j.entry_bytes)) {
    journal_error(j, ERR_READ);
    return -1;
  }
  *index = static_cast<std::uint32_t>(get_le32(j.entry.data()));
  std::memcpy(original, j.entry.data() + 4, j.entry_bytes - 4);
  return 1;
}

// Needed before the first journal_next_record, since the slot stands at its end after writing. The
// records then come back in the order they were added.
int journal_records_rewind(Journal& j) {
  if (file_seek(j.records, 0, 0) != 0) {
    return scratch_error(ERR_SEEK);
  }
  return 0;
}

int journal_next_record(Journal& j, std::uint32_t* index, std::uint8_t* record) {
  // The buffer is shared with journal_next, so each call sizes it anew.
  j.entry.resize(4 + std::size_t{j.head.record_size});
  if (!read_exact(j.records, j.entry.data(), j.entry.size())) {
    scratch_error(ERR_READ);
    return -1;
  }
  *index = static_cast<std::uint32_t>(get_le32(j.entry.data()));
  std::memcpy(record, j.entry.data() + 4, j.head.record_size);
  return 1;
}

// May be called repeatedly; -1 marks a closed slot. The file itself and the scratch file are left
// as they are.
void journal_close(Journal& j) {
  if (j.slot != -1) file_close(j.slot);
  j.slot = -1;
}

namespace {

void close_records(Journal& j) {
  if (j.records != -1) file_close(j.records);
  j.records = -1;
}

}  // namespace

int journal_remove(Journal& j) {
  // Both slots are closed before the error state is set, so nothing the closes report remains in
  // it.
  journal_close(j);
  close_records(j);
  err_set_code(0);
  err_set_file(j.name.c_str());
  err_set_item(nullptr);
  if (file_remove(j.name.c_str()) != 0) return err_set_code(ERR_DELETE);
  dir_sync(j.name.c_str());
  return 0;
}

namespace {

// Puts back the first `limit` entries, and the header block and terminator if `header` is set.
// Writing original bytes twice does no harm, so a restore that was cut short can be run again from
// the start.
int restore_into(Journal& j, DbfTable* t, std::uint32_t limit, bool header) {
  const JournalHead& h = j.head;
  if (dbf_attach(t, h.table.c_str()) != 0) return -1;
  int failed = 0;
  if (header) {
    failed |=
        dbf_patch(t, 0, h.header_block.data(), static_cast<std::uint16_t>(h.header_block.size()));
    // The terminator is written only if its original byte had been read; otherwise the journal
    // holds no real value for it.
    if (h.terminator_read) failed |= dbf_patch(t, h.terminator_at, &h.terminator, 1);
  }
  std::vector<std::uint8_t> original(journal_original_bytes(h));
  // With a limit of 0 the journal file is not opened at all and only the header can change.
  if (limit != 0 && journal_rewind(j) != 0) failed = -1;
  for (std::uint32_t i = 0; i < limit && failed == 0; ++i) {
    std::uint32_t index = 0;
    if (journal_next(j, &index, original.data()) != 1) {
      failed = -1;
      break;
    }
    // Indexes count from 0: with a header of 328 and records of 50, index 2 starts at 428. The sum
    // is made in 64 bits because table positions are 32-bit signed, and an overflow must be caught
    // rather than wrap to a wrong place.
    const std::int64_t start = std::int64_t{h.header_size} + std::int64_t{index} * h.record_size;
    if (start + h.record_size > INT32_MAX) {
      // As a seek in the table fails.
      err_set_file(dbf_name(t));
      err_set_item("record");
      failed = err_set_code(ERR_SEEK);
      break;
    }
    const auto at = static_cast<std::int32_t>(start);
    failed |= dbf_patch(t, at, original.data(), 1);
    std::size_t from = 1;
    // `from` walks the packed originals while f.offset gives the place in the record: fields of
    // width 10 at offsets 11 and 40 take bytes 1 to 10 and 11 to 20.
    for (const JournalField& f : h.fields) {
      failed |= dbf_patch(t, at + f.offset, original.data() + from, f.width);
      from += f.width;
    }
  }
  journal_close(j);
  if (failed != 0) {
    // The close must not wipe the report of the step that failed.
    const std::int16_t code = err_code();
    const char* file = err_file();
    const char* item = err_item();
    dbf_close(t);
    err_set_code(code);
    err_set_file(file);
    err_set_item(item);
    return -1;
  }
  // Success is reported only after the sync, because a caller such as recovery removes the journal
  // next and could not restore again.
  if (dbf_sync(t) != 0) return -1;
  return dbf_close(t);
}

}  // namespace

int journal_restore(Journal& j, std::uint32_t limit, bool header) {
  DbfTablePtr table{dbf_new()};
  if (!table) return -1;
  const int result = restore_into(j, table.get(), limit, header);
  // The error state must not name the table record, which goes now.
  if (result != 0 && err_file() == dbf_name(table.get())) err_set_file(j.head.table.c_str());
  return result;
}

JournalState journal_examine(Journal& j, const std::string& table, bool* failed) {
  *failed = false;
  if (path_entry_kind(j.name.c_str()) != EntryKind::kRegular) return JournalState::kNone;
  err_set_code(0);
  err_set_file(j.name.c_str());
  err_set_item(nullptr);
  const std::int16_t slot = file_open(j.name.c_str(), FM_READ | FM_BINARY, kJournalBuffer);
  if (slot == -1) {
    *failed = true;
    err_set_code(ERR_OPEN);
    return JournalState::kNone;
  }
  // Every read below stays inside the file's size: one that fails is a fault
  // of the disk, never taken for a torn journal.
  const std::int32_t size = file_length(slot);
  const auto total = static_cast<std::uint32_t>(size);
  std::vector<std::uint8_t> bytes(sizeof kMark + 6);
  // The verdict starts at foreign and is raised step by step: torn once the head names this table,
  // whole once length and check value agree. j.head may be partly filled for a foreign file and is
  // meaningful only for the other two.
  JournalState state = JournalState::kForeign;
  bool read = size >= 0;
  if (read && total >= bytes.size()) {
    read = read_exact(slot, bytes.data(), bytes.size());
    if (read && std::memcmp(bytes.data(), kMark, sizeof kMark) == 0) {
      const auto head_bytes = static_cast<std::uint32_t>(get_le32(bytes.data() + 10));
      bool head_read = false;
      // The size comes from the file and is unproven, so it is bounded before it sets the buffer's
      // length. A size out of range leaves the file foreign.
      if (head_bytes >= bytes.size() && head_bytes <= kMaxHeadBytes && head_bytes <= total) {
        bytes.resize(head_bytes);
        // The first 14 bytes are already in the buffer; the rest of the head is read in behind
        // them.
        read = read_exact(slot, bytes.data() + sizeof kMark + 6, head_bytes - sizeof kMark - 6);
        head_read = read;
      }
      // A head that cannot be made out does not name the table: not its journal.
      if (head_read && decode_head(bytes, path_dir_part(table.c_str()), &j.head) &&
          path_equal_any_case(path_base_name(j.head.table.c_str()),
                              path_base_name(table.c_str()))) {
        // The caller's spelling of the path replaces the one built from the journal, so later
        // opens use the name the run uses.
        j.head.table = table;
        j.head_bytes = head_bytes;
        j.entry_bytes = entry_bytes_of(j.head);
        state = JournalState::kTorn;
        std::uint8_t tail[kTailBytes] = {};
        if (total >= head_bytes + kTailBytes) {
          read = file_seek(slot, size - 8, 0) == size - 8 && read_exact(slot, tail, kTailBytes);
          const auto count = static_cast<std::uint32_t>(get_le32(tail));
          // The count must explain the file's length exactly: a head of 120 bytes and 3 entries of
          // 25 need 120 + 75 + 8 = 203. In 64 bits a senseless count cannot wrap around to a
          // match.
          const std::uint64_t want =
              std::uint64_t{head_bytes} + std::uint64_t{count} * j.entry_bytes + kTailBytes;
          if (read && want == total) {
            read = file_seek(slot, 0, 0) == 0;
            std::uint32_t check = 0;
            std::vector<std::uint8_t> piece(kCheckPiece);
            // Covers all but the last four bytes, the head and count included, starting from 0
            // just as journal_create does.
            for (std::uint32_t left = total - 4; left > 0 && read;) {
              const std::uint32_t n = left < kCheckPiece ? left : kCheckPiece;
              read = read_exact(slot, piece.data(), n);
              check = crc32_update(check, piece.data(), n);
              left -= n;
            }
            if (read && check == static_cast<std::uint32_t>(get_le32(tail + 4))) {
              j.entries = count;
              state = JournalState::kWhole;
            }
          }
        }
      }
    }
  }
  file_close(slot);
  if (!read) {
    *failed = true;
    err_set_code(ERR_READ);
    return JournalState::kNone;
  }
  return state;
}
