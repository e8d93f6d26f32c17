// The journal's file: made, fed and sealed by an in-place pack and removed
// once its commit is done; examined by the next run of the table
// (journal/journal.h has its layout).
#include "journal/journal.h"

#include <algorithm>
#include <cstring>

#include "dbf/dbf_table.h"
#include "journal/journal_io.h"
#include "support/checksum.h"
#include "support/coding.h"
#include "support/error.h"
#include "support/file_ops.h"
#include "support/file_slot.h"
#include "support/path.h"
#include "support/platform.h"

namespace {

using journal_io::kJournalBuffer;

constexpr std::uint8_t kMark[8] = {'K', 'V', 'J', 'R', 'N', 'L', '\r', '\n'};
constexpr std::uint16_t kLayoutVersion = 3;
constexpr std::size_t kHeadBytesAt = 10;
constexpr std::size_t kStateAt = 14;
constexpr std::size_t kNewPrintAt = 15;
constexpr std::size_t kPrintFieldBytes = 12;  // 8 size, 4 check value
// Mark, version, head size, state, the new memo file's fingerprint.
constexpr std::uint32_t kFixedBytes = kNewPrintAt + kPrintFieldBytes;
constexpr std::uint32_t kTailBytes = 8;  // the entry count, the check value
constexpr std::uint32_t kCheckBytes = 4;
// The state byte: one bit flipped in either value gives neither.
constexpr std::uint8_t kStateOpen = 0x00;
constexpr std::uint8_t kStateSealed = 0xA5;
// The head is created in one write; names long enough to pass this are refused.
constexpr std::size_t kMaxHeadBytes = kSlotMaxCount;
constexpr std::size_t kGather = 0x8000;  // entries gathered before they go out

// The error triples of the journal (its name, no item) and of the scratch file
// of the records (no name, item "scratch file"); both return the code.
int journal_error(const Journal& j, std::int16_t code) {
  return err_set(code, j.name.c_str(), nullptr);
}

int scratch_error(std::int16_t code) { return err_set(code, nullptr, "scratch file"); }

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) { append_le(out, v, 2); }
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) { append_le(out, v, 4); }
void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) { append_le(out, v, 8); }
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
    return p == nullptr ? 0 : get_le(p, n);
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

std::vector<std::uint8_t> encode_head(const JournalHead& h, std::uint8_t state) {
  std::vector<std::uint8_t> out(kMark, kMark + sizeof kMark);
  put_u16(out, kLayoutVersion);
  put_u32(out, 0);  // the head's size, set below
  out.push_back(state);
  put_u64(out, h.new_print.size);
  put_u32(out, h.new_print.check);
  put_name(out, h.table);
  out.push_back(static_cast<std::uint8_t>(h.header_block.size()));
  out.insert(out.end(), h.header_block.begin(), h.header_block.end());
  put_u32(out, static_cast<std::uint32_t>(h.terminator_at));
  out.push_back(h.terminator);
  out.push_back(h.terminator_read ? 1 : 0);
  put_u16(out, h.header_size);
  put_u16(out, h.record_size);
  put_u32(out, h.record_count);
  out.push_back(h.old_kind);
  out.push_back(h.new_kind);
  put_u16(out, static_cast<std::uint16_t>(h.fields.size()));
  for (const JournalField& f : h.fields) {
    put_u16(out, f.offset);
    put_u16(out, f.width);
  }
  for (const std::string* name : {&h.old_memo, &h.scratch_memo, &h.final_memo}) {
    put_name(out, *name);
  }
  put_u64(out, h.old_print.size);
  put_u32(out, h.old_print.check);
  put_le32(out.data() + kHeadBytesAt, static_cast<std::int32_t>(out.size()));
  return out;
}

// The head of a journal of a table in dir; false when it cannot be made out.
bool decode_head(const std::vector<std::uint8_t>& bytes, const std::string& dir, JournalHead* h) {
  Cursor c{bytes};
  c.take(kNewPrintAt);
  h->new_print.size = c.number(8);
  h->new_print.check = static_cast<std::uint32_t>(c.number(4));
  h->table = c.name(dir);
  const auto block = static_cast<std::size_t>(c.number(1));
  const std::uint8_t* p = c.take(block);
  if (p != nullptr) h->header_block.assign(p, p + block);
  h->terminator_at = static_cast<std::int32_t>(c.number(4));
  h->terminator = static_cast<std::uint8_t>(c.number(1));
  h->terminator_read = c.number(1) != 0;
  h->header_size = static_cast<std::uint16_t>(c.number(2));
  h->record_size = static_cast<std::uint16_t>(c.number(2));
  h->record_count = static_cast<std::uint32_t>(c.number(4));
  h->old_kind = static_cast<std::uint8_t>(c.number(1));
  h->new_kind = static_cast<std::uint8_t>(c.number(1));
  const auto count = static_cast<std::size_t>(c.number(2));
  h->fields.clear();
  for (std::size_t i = 0; i < count && !c.bad; ++i) {
    JournalField f;
    f.offset = static_cast<std::uint16_t>(c.number(2));
    f.width = static_cast<std::uint16_t>(c.number(2));
    // A field lies behind the flag byte and inside the record.
    if (f.offset == 0 || std::size_t{f.offset} + f.width > h->record_size) c.bad = true;
    h->fields.push_back(f);
  }
  h->old_memo = c.name(dir);
  h->scratch_memo = c.name(dir);
  h->final_memo = c.name(dir);
  h->old_print.size = c.number(8);
  h->old_print.check = static_cast<std::uint32_t>(c.number(4));
  // The terminator lies right behind the descriptors, which the header size
  // holds; with no room left for it, it is the header size (32 in a header too
  // small for its own block).
  const std::int32_t terminator_last = std::max<std::int32_t>(h->header_size, kDbfHeaderBytes);
  const bool layout = (block == kDbf2HeaderBytes || block == kDbfHeaderBytes) &&
                      h->terminator_at >= static_cast<std::int32_t>(block) &&
                      h->terminator_at <= terminator_last && h->record_size != 0;
  return !c.bad && c.at == bytes.size() && layout;
}

std::uint32_t entry_bytes_of(const JournalHead& h) {
  return static_cast<std::uint32_t>(4 + 2 * journal_original_bytes(h));
}

int write_bytes(Journal& j, const std::uint8_t* bytes, std::size_t n) {
  j.check = crc32_update(j.check, bytes, n);
  return file_write_all(j.slot, bytes, n) ? 0 : journal_error(j, ERR_WRITE);
}

int flush_entries(Journal& j) {
  const int written = write_bytes(j, j.pending.data(), j.pending.size());
  j.pending.clear();
  return written;
}

int flush_records(Journal& j) {
  const bool written =
      file_write_all(j.records, j.pending_records.data(), j.pending_records.size());
  j.pending_records.clear();
  if (written) return 0;
  return scratch_error(ERR_WRITE);
}

void close_records(Journal& j) {
  if (j.records != -1) file_close(j.records);
  j.records = -1;
}

// The flag byte and the pointers of a whole record, in the order of an entry.
void pick_pointers(const JournalHead& h, const std::uint8_t* record, std::uint8_t* out) {
  out[0] = record[0];
  std::size_t at = 1;
  for (const JournalField& f : h.fields) {
    std::memcpy(out + at, record + f.offset, f.width);
    at += f.width;
  }
}

}  // namespace

std::size_t journal_original_bytes(const JournalHead& head) {
  std::size_t n = 1;
  for (const JournalField& f : head.fields) n += f.width;
  return n;
}

bool memo_print_of(const char* name, MemoPrint* out) {
  if (path_entry_kind(name) != EntryKind::kRegular || path_is_linked(name)) return false;
  const std::int16_t slot = file_open(name, FM_READ | FM_BINARY, kPrintBytes);
  if (slot == -1) return false;
  const std::int32_t size = file_length(slot);
  bool read = size >= 0;
  if (read) {
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), kPrintBytes);
    std::vector<std::uint8_t> first(n);
    read = file_read_all(slot, first.data(), n);
    out->size = static_cast<std::uint64_t>(size);
    out->check = crc32_update(0, first.data(), n);
  }
  file_close(slot);
  return read;
}

int journal_create(Journal& j, bool* made) {
  if (made != nullptr) *made = false;
  err_set(0, j.name.c_str(), nullptr);
  j.head.new_print = MemoPrint{};
  const std::vector<std::uint8_t> head = encode_head(j.head, kStateOpen);
  if (head.size() > kMaxHeadBytes) return err_set_code(ERR_CREATE);
  j.slot = file_create_filled(j.name.c_str(), head.data(), static_cast<std::uint16_t>(head.size()),
                              kJournalBuffer);
  if (j.slot == -1) return err_create_failed(j.name.c_str(), CreateRule::kNoEntry);
  if (made != nullptr) *made = true;
  j.head_bytes = static_cast<std::uint32_t>(head.size());
  j.entry_bytes = entry_bytes_of(j.head);
  j.entries = 0;
  j.check = 0;  // the entries' and the count's; the head is added at the seal
  j.records = file_open_scratch(kJournalBuffer);
  if (j.records == -1) {
    return scratch_error(ERR_CREATE);
  }
  return 0;
}

int journal_add(Journal& j, std::uint32_t index, const std::uint8_t* original,
                const std::uint8_t* record) {
  // Entries are gathered and go out in pieces of about kGather bytes: few
  // transfers for many small records.
  const std::size_t bytes = journal_original_bytes(j.head);
  std::uint8_t at[4];
  put_le32(at, static_cast<std::int32_t>(index));
  j.pending.insert(j.pending.end(), at, at + 4);
  j.pending.insert(j.pending.end(), original, original + bytes);
  const std::size_t written = j.pending.size();
  j.pending.resize(written + bytes);
  pick_pointers(j.head, record, j.pending.data() + written);
  j.pending_records.insert(j.pending_records.end(), at, at + 4);
  j.pending_records.insert(j.pending_records.end(), original, original + bytes);
  j.pending_records.insert(j.pending_records.end(), record, record + j.head.record_size);
  ++j.entries;
  if (j.pending.size() >= kGather && flush_entries(j) != 0) return -1;
  if (j.pending_records.size() >= kGather && flush_records(j) != 0) return -1;
  return 0;
}

int journal_seal(Journal& j, const MemoPrint& new_print) {
  if (flush_entries(j) != 0 || flush_records(j) != 0) return -1;
  j.head.new_print = new_print;
  std::vector<std::uint8_t> tail;
  put_u32(tail, j.entries);
  if (write_bytes(j, tail.data(), tail.size()) != 0) return -1;
  const std::vector<std::uint8_t> sealed = encode_head(j.head, kStateSealed);
  std::uint8_t check[4];
  put_le32(check, static_cast<std::int32_t>(crc32_update(j.check, sealed.data(), sealed.size())));
  if (!file_write_all(j.slot, check, sizeof check)) return journal_error(j, ERR_WRITE);
  // The fingerprint goes into the head, and all of the journal to the disk,
  // before the state byte says sealed: a journal that says so is complete
  // wherever it was cut afterwards.
  const auto print_at = static_cast<std::int32_t>(kNewPrintAt);
  if (file_seek(j.slot, print_at, 0) != print_at) return journal_error(j, ERR_SEEK);
  if (!file_write_all(j.slot, sealed.data() + kNewPrintAt, kPrintFieldBytes)) {
    return journal_error(j, ERR_WRITE);
  }
  if (file_sync(j.slot) != 0 || dir_sync(j.name.c_str()) != 0) return journal_error(j, ERR_CLOSE);
  const auto state_at = static_cast<std::int32_t>(kStateAt);
  if (file_seek(j.slot, state_at, 0) != state_at) return journal_error(j, ERR_SEEK);
  if (!file_write_all(j.slot, &kStateSealed, 1)) return journal_error(j, ERR_WRITE);
  const int synced = file_sync(j.slot);
  const int closed = file_close(j.slot);
  j.slot = -1;
  if (synced != 0 || closed != 0) return journal_error(j, ERR_CLOSE);
  return 0;
}

std::uint64_t journal_bytes_at_most(std::uint32_t record_count, std::size_t pointer_bytes) {
  return std::uint64_t{kMaxHeadBytes} + kTailBytes +
         std::uint64_t{record_count} * (4 + 2 * std::uint64_t{pointer_bytes});
}

int journal_records_rewind(Journal& j) {
  if (file_seek(j.records, 0, 0) != 0) {
    return scratch_error(ERR_SEEK);
  }
  return 0;
}

int journal_next_record(Journal& j, std::uint32_t* index, std::uint8_t* record,
                        std::uint8_t* original) {
  const std::size_t bytes = journal_original_bytes(j.head);
  j.entry.resize(4 + bytes + std::size_t{j.head.record_size});
  if (!file_read_all(j.records, j.entry.data(), j.entry.size())) {
    scratch_error(ERR_READ);
    return -1;
  }
  *index = static_cast<std::uint32_t>(get_le32(j.entry.data()));
  if (original != nullptr) std::memcpy(original, j.entry.data() + 4, bytes);
  std::memcpy(record, j.entry.data() + 4 + bytes, j.head.record_size);
  return 1;
}

void journal_close(Journal& j) {
  if (j.slot != -1) file_close(j.slot);
  j.slot = -1;
  close_records(j);
}

int journal_remove(Journal& j) {
  journal_close(j);
  err_set(0, j.name.c_str(), nullptr);
  if (file_remove(j.name.c_str()) != 0) return err_set_code(ERR_DELETE);
  dir_sync(j.name.c_str());
  return 0;
}

namespace {

// The check value of a whole journal: its entries and count (the bytes from
// the head's end to the check value), then its head.
bool journal_check_value(std::int16_t slot, const std::vector<std::uint8_t>& head,
                         std::uint32_t total, std::uint32_t* check) {
  const auto from = static_cast<std::int32_t>(head.size());
  if (file_seek(slot, from, 0) != from) return false;
  std::vector<std::uint8_t> piece(kSlotPieceBytes);
  std::uint32_t value = 0;
  for (std::uint32_t left = total - kCheckBytes - static_cast<std::uint32_t>(head.size());
       left > 0;) {
    const std::uint32_t n =
        left < kSlotPieceBytes ? left : static_cast<std::uint32_t>(kSlotPieceBytes);
    if (!file_read_all(slot, piece.data(), n)) return false;
    value = crc32_update(value, piece.data(), n);
    left -= n;
  }
  *check = crc32_update(value, head.data(), head.size());
  return true;
}

// What examining a journal file has read of it so far.
struct Examination {
  std::int16_t slot = -1;
  std::int32_t size = 0;
  std::uint32_t total = 0;  // the size as unsigned: a negative one passes no test
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(kFixedBytes);
  bool read = true;  // false once a read failed
};

// A journal whose head says it is sealed (or whose state byte is damaged):
// only a whole one is acted on. It is no larger than a pack of the table it
// describes can write.
JournalState examine_sealed(Journal& j, Examination& x, std::uint8_t seal) {
  const JournalHead& h = j.head;
  const std::uint64_t largest =
      std::uint64_t{j.head_bytes} + kTailBytes +
      std::uint64_t{h.record_count} * (4 + 2 * std::uint64_t{h.record_size});
  if (seal != kStateSealed || x.total < j.head_bytes + kTailBytes || x.total > largest) {
    return JournalState::kDamaged;
  }
  std::uint8_t tail[kTailBytes] = {};
  const auto tail_at = x.size - static_cast<std::int32_t>(kTailBytes);
  x.read = file_seek(x.slot, tail_at, 0) == tail_at && file_read_all(x.slot, tail, kTailBytes);
  if (!x.read) return JournalState::kDamaged;
  const auto count = static_cast<std::uint32_t>(get_le32(tail));
  const std::uint64_t want =
      std::uint64_t{j.head_bytes} + std::uint64_t{count} * j.entry_bytes + kTailBytes;
  if (want != x.total || count > h.record_count) return JournalState::kDamaged;
  std::uint32_t check = 0;
  x.read = journal_check_value(x.slot, x.bytes, x.total, &check);
  if (!x.read || check != static_cast<std::uint32_t>(get_le32(tail + 4))) {
    return JournalState::kDamaged;
  }
  j.entries = count;
  return JournalState::kWhole;
}

// The state of the journal file open in x.slot, from its head on.
JournalState examine_file(Journal& j, const std::string& table, Examination& x) {
  std::vector<std::uint8_t>& bytes = x.bytes;
  if (x.size < 0 || x.total < kFixedBytes) return JournalState::kForeign;
  x.read = file_read_all(x.slot, bytes.data(), bytes.size());
  if (!x.read || std::memcmp(bytes.data(), kMark, sizeof kMark) != 0 ||
      get_le16(bytes.data() + sizeof kMark) != kLayoutVersion) {
    return JournalState::kForeign;
  }
  // Whose it is the table's name right behind the fixed part tells; a file
  // that does not hold that much says nothing of whose it is.
  const auto head_bytes = static_cast<std::uint32_t>(get_le32(bytes.data() + kHeadBytesAt));
  if (head_bytes < kFixedBytes + 2 || head_bytes > kMaxHeadBytes) return JournalState::kForeign;
  bytes.resize(std::min(head_bytes, x.total));
  x.read = file_read_all(x.slot, bytes.data() + kFixedBytes, bytes.size() - kFixedBytes);
  if (!x.read || bytes.size() < kFixedBytes + 2) return JournalState::kForeign;
  const std::size_t name_bytes = get_le16(bytes.data() + kFixedBytes);
  if (kFixedBytes + 2 + name_bytes > bytes.size()) return JournalState::kForeign;
  const std::string base(reinterpret_cast<const char*>(bytes.data()) + kFixedBytes + 2, name_bytes);
  const std::string named = path_dir_part(table.c_str()) + base;
  // One that names another file than this run's table is another table's.
  if (!path_is_plain_name(base) || !path_same_file(named.c_str(), table.c_str())) {
    return JournalState::kForeign;
  }
  const std::uint8_t seal = bytes[kStateAt];
  // The rest of the head cut off: one never sealed tells nothing more, one
  // sealed is damaged. A head there whole that cannot be made out is no
  // journal of this layout.
  if (head_bytes > x.total) {
    return seal != kStateOpen ? JournalState::kDamaged : JournalState::kForeign;
  }
  if (!decode_head(bytes, path_dir_part(table.c_str()), &j.head)) return JournalState::kForeign;
  j.head.table = table;
  j.head_bytes = head_bytes;
  j.entry_bytes = entry_bytes_of(j.head);
  if (seal == kStateOpen) return JournalState::kOpen;
  return examine_sealed(j, x, seal);
}

}  // namespace

JournalState journal_examine(Journal& j, const std::string& table, bool* failed) {
  *failed = false;
  if (path_entry_kind(j.name.c_str()) != EntryKind::kRegular) return JournalState::kNone;
  err_set(0, j.name.c_str(), nullptr);
  Examination x;
  x.slot = file_open(j.name.c_str(), FM_READ | FM_BINARY, kJournalBuffer);
  if (x.slot == -1) {
    *failed = true;
    err_set_code(ERR_OPEN);
    return JournalState::kNone;
  }
  // Every read stays inside the file's size: one that fails is a fault of
  // the disk, never taken for a cut. A file too large for its size to be told
  // is no journal: no pack writes one.
  x.size = file_length(x.slot);
  x.total = static_cast<std::uint32_t>(x.size);
  const JournalState state = examine_file(j, table, x);
  file_close(x.slot);
  if (!x.read) {
    *failed = true;
    err_set_code(ERR_READ);
    return JournalState::kNone;
  }
  return state;
}
