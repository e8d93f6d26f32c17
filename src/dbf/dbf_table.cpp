#include "dbf/dbf_table.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "support/coding.h"
#include "support/error.h"
#include "support/file_slot.h"
#include "support/path.h"
#include "support/platform.h"

namespace {

constexpr int kRecordCountAt = 4, kHeaderSizeAt = 8, kRecordSizeAt = 10, kMdxAt = 28;
// Header bytes from here to 31 are copied into a new table from its model.
constexpr int kLayoutCopiedFrom = 12;
constexpr int kYearAt = 1, kMonthAt = 2, kDayAt = 3;
constexpr int kCount2At = 1, kMonth2At = 3, kDay2At = 4, kYear2At = 5, kRecordSize2At = 6;
// A dBASE II header always has room for this many descriptors.
constexpr std::int16_t kDbf2Descriptors = 32;
// Version bits of dBASE IV SQL tables (FoxPro's 0xF5 has the first set too).
constexpr std::uint8_t kVersionSqlBit = 0x40, kVersionSystemBit = 0x20;
constexpr std::uint8_t kVersionFoxPro = 0xF5;

bool is_dbase2(const DbfTable* t) { return t->version == kDbfVersionDbase2; }
bool is_dbase7(const DbfTable* t) { return dbf_version_is_dbase7(t->version); }

std::int32_t terminator_position(const DbfTable* t) {
  if (is_dbase2(t)) return kDbf2HeaderBytes + kDbf2DescriptorBytes * t->field_count;
  if (is_dbase7(t)) return kDbf7DescriptorsAt + kDbf7DescriptorBytes * t->field_count;
  return kDbfHeaderBytes + kDbfDescriptorBytes * t->field_count;
}

// A new table with a model (dbf_copy_header_layout) copies its header beyond
// the 32-byte block (descriptors, terminator and what follows it) instead of
// writing descriptors made from the fields; a dBASE II header is always made
// from the fields.
bool copies_header_layout(const DbfTable* t) { return !is_dbase2(t) && !t->header_rest.empty(); }

// Byte 28 stays as the file held it: Visual FoxPro keeps its table flags
// there, and a new dBASE 7 table has it copied from its model. Elsewhere it
// is the production MDX flag.
bool keeps_byte_28(const DbfTable* t) {
  return dbf_is_visual_foxpro(t) || (is_dbase7(t) && !t->header_rest.empty());
}

void release_fields(DbfTable* t) {
  // A failed open can leave a count beyond the list ("too many fields").
  const int owned = std::min(static_cast<int>(t->field_count), static_cast<int>(t->fields.size()));
  for (int i = owned - 1; i >= 0; --i) {
    field_delete(t->fields[static_cast<std::size_t>(i)]);
    // Cleared so that no entry keeps pointing at a released descriptor.
    t->fields[static_cast<std::size_t>(i)] = nullptr;
  }
}

}  // namespace

DbfTable* dbf_new() {
  auto* t = err_new<DbfTable>("dbf");
  if (t == nullptr) return nullptr;
  t->fields.assign(DBF_MAX_FIELDS, nullptr);
  return t;
}

// Does not close the file: a slot that is still open must go through dbf_close first, also after a
// failed dbf_open.
void dbf_delete(DbfTable* t) {
  if (t == nullptr) return;
  if (t->field_count > 0) release_fields(t);
  delete t;
}

void dbf_set_name(DbfTable* t, const char* name) { t->name = name; }

void dbf_set_header_size(DbfTable* t, std::uint16_t size) {
  t->header_size = size;
  if (is_dbase2(t)) {
    t->field_count = kDbf2Descriptors;
  } else if (is_dbase7(t)) {
    // The descriptors begin behind the language driver name.
    t->field_count = static_cast<std::int16_t>(
        size < kDbf7DescriptorsAt ? 0 : (size - kDbf7DescriptorsAt) / kDbf7DescriptorBytes);
  } else {
    // A header smaller than its own 32-byte block holds no descriptor.
    t->field_count = static_cast<std::int16_t>(
        size < kDbfHeaderBytes ? 0 : (size - kDbfHeaderBytes) / kDbfDescriptorBytes);
  }
}

void dbf_set_field_count(DbfTable* t, std::int16_t count) {
  t->field_count = count;
  if (is_dbase2(t)) {
    t->header_size = kDbf2HeaderSize;
  } else if (is_dbase7(t)) {
    t->header_size =
        static_cast<std::uint16_t>(kDbf7DescriptorsAt + kDbf7DescriptorBytes * count + 1);
  } else {
    t->header_size = static_cast<std::uint16_t>(kDbfHeaderBytes + kDbfDescriptorBytes * count + 1);
  }
}

int dbf_read_header(DbfTable* t) {
  err_set(0, dbf_name(t), "dbf header info");
  if (file_seek(t->slot, 0, 0) != 0) return err_set_code(ERR_SEEK);
  std::uint8_t block[kDbfHeaderBytes] = {};
  if (file_read(t->slot, block, 1) != 1) return err_set_code(ERR_READ);
  if (t->version == 0) t->version = block[0];
  const int more = is_dbase2(t) ? kDbf2HeaderBytes - 1 : kDbfHeaderBytes - 1;
  if (file_read(t->slot, block + 1, static_cast<std::uint16_t>(more)) != more) {
    return err_set_code(ERR_READ);
  }
  std::memcpy(t->header_block, block, sizeof block);
  if (is_dbase2(t)) {
    t->record_count = get_le16(block + kCount2At);
    t->update_date[0] = block[kYear2At];
    t->update_date[1] = block[kMonth2At];
    t->update_date[2] = block[kDay2At];
    t->record_size = get_le16(block + kRecordSize2At);
    t->header_size = kDbf2HeaderSize;
    t->production_mdx = 0;
  } else {
    t->update_date[0] = block[kYearAt];
    t->update_date[1] = block[kMonthAt];
    t->update_date[2] = block[kDayAt];
    t->record_count = static_cast<std::uint32_t>(get_le32(block + kRecordCountAt));
    t->header_size = get_le16(block + kHeaderSizeAt);
    t->record_size = get_le16(block + kRecordSizeAt);
    t->production_mdx = block[kMdxAt] != 0 ? 1 : 0;
  }
  return 0;
}

int dbf_open(DbfTable* t, const char* name, int for_update) {
  const int opened = dbf_open_file(t, name, for_update);
  if (opened != 0) return opened;
  return dbf_read_layout(t);
}

int dbf_open_file(DbfTable* t, const char* name, int for_update) {
  std::string full(name);
  path_default_ext(full, kDbfExt);
  dbf_set_name(t, full.c_str());
  err_set(0, dbf_name(t), nullptr);
  t->slot = file_open(dbf_name(t), for_update != 0 ? FM_UPDATE | FM_BINARY : FM_READ | FM_BINARY,
                      t->stream_buffer);
  if (t->slot == -1) return err_set_code(ERR_OPEN);
  // Another run may be rewriting the table: nothing of it is read before the
  // lock is had. A file system that keeps no locks leaves a table that is only
  // read unlocked; one that is to be rewritten cannot be, since another run
  // could not see that it is.
  if (t->lock == DbfLock::kNone) return 0;
  const int locked = file_lock(t->slot, t->lock == DbfLock::kExclusive);
  if (locked == kFileInUse) {
    err_set_item("in use by another run");
    return err_set_code(ERR_OPEN);
  }
  if (locked == kFileLockFailed && t->lock == DbfLock::kExclusive) {
    err_set_item("cannot be locked: use /O");
    return err_set_code(ERR_OPEN);
  }
  return 0;
}

DbfShape dbf_shape_of(const std::uint8_t* bytes, std::size_t n) {
  std::uint8_t block[kDbfHeaderBytes] = {};
  std::memcpy(block, bytes, n < sizeof block ? n : sizeof block);
  DbfShape shape;
  if (block[0] == kDbfVersionDbase2) {
    shape.record_count = get_le16(block + kCount2At);
    shape.record_size = get_le16(block + kRecordSize2At);
    shape.header_size = kDbf2HeaderSize;
  } else {
    shape.record_count = static_cast<std::uint32_t>(get_le32(block + kRecordCountAt));
    shape.header_size = get_le16(block + kHeaderSizeAt);
    shape.record_size = get_le16(block + kRecordSizeAt);
  }
  return shape;
}

int dbf_read_layout(DbfTable* t) {
  err_set(0, dbf_name(t), nullptr);
  t->file_size = file_length(t->slot);
  if (t->file_size == -1) return err_set_code(ERR_FILE_SIZE);
  if (dbf_read_header(t) != 0) return -1;
  dbf_set_header_size(t, t->header_size);

  if (t->record_size == 0) {
    err_set_item("record");
    return err_set_code(ERR_MEMORY);
  }
  t->own_buffer.assign(t->record_size, ' ');
  t->record_buffer = t->own_buffer.data();
  if (t->field_count > DBF_MAX_FIELDS) {
    err_set_item("too many fields");
    return err_set_code(ERR_PARAM);
  }

  std::size_t offset = 1;  // byte 0 of a record is the deletion flag
  std::vector<std::size_t> starts;
  for (int i = 0; i < t->field_count; ++i) {
    FieldDescriptor* f = field_new();
    if (f == nullptr) return -1;
    t->fields[static_cast<std::size_t>(i)] = f;
    if (field_read(f, t->slot, t->version, i) != 0) {
      t->field_count = static_cast<std::int16_t>(i + 1);  // owned, released by dbf_delete
      return -1;
    }
    const auto first = static_cast<std::uint8_t>(f->name[0]);
    if (first == 0x00 || first == kDbfHeaderEnd) {
      field_delete(f);
      t->fields[static_cast<std::size_t>(i)] = nullptr;
      t->field_count = static_cast<std::int16_t>(i);
      break;
    }
    starts.push_back(offset);
    offset += f->length;
  }
  // Fields that reach past the record size still get room of their own: the
  // record buffer grows, blank, and reads fill only its first record_size bytes.
  if (offset > t->own_buffer.size()) t->own_buffer.resize(offset, ' ');
  t->record_buffer = t->own_buffer.data();
  for (int i = 0; i < t->field_count; ++i) {
    field_set_data(t->fields[static_cast<std::size_t>(i)],
                   t->record_buffer + starts[static_cast<std::size_t>(i)], 1);
  }

  t->current_record = 0;
  if (file_seek(t->slot, t->header_size, 0) == -1) {
    err_set_item("record");
    return err_set_code(ERR_SEEK);
  }
  return 0;
}

int dbf_create(DbfTable* t, const char* name, std::uint8_t version, FieldDescriptor* const* fields,
               int count, int must_not_exist, bool* made) {
  if (made != nullptr) *made = false;
  std::string full(name);
  path_default_ext(full, kDbfExt);
  dbf_set_name(t, full.c_str());
  err_set(0, dbf_name(t), nullptr);
  // With must_not_exist the new table is created in one step and never
  // replaces anything.
  t->slot = file_open(dbf_name(t), FM_WRITE | FM_BINARY | (must_not_exist != 0 ? FM_EXCLUSIVE : 0));
  if (t->slot == -1) {
    return err_create_failed(dbf_name(t),
                             must_not_exist != 0 ? CreateRule::kNewFile : CreateRule::kMayReplace);
  }
  if (made != nullptr) *made = true;

  t->version = version;
  dbf_set_field_count(t, static_cast<std::int16_t>(count));
  t->record_count = 0;
  t->record_size = 1;
  if (copies_header_layout(t)) {
    // The model's header behind its 32-byte block, byte for byte: the
    // descriptors with the bytes that other programs keep in them (counters,
    // flags), the terminator and what follows it up to the header size (a
    // Visual FoxPro backlink, dBASE 7 field properties); a dBASE 7 header's
    // language driver name in front of its descriptors.
    t->header_size = static_cast<std::uint16_t>(kDbfHeaderBytes + t->header_rest.size());
    for (int i = 0; i < count; ++i) {
      t->record_size = static_cast<std::uint16_t>(t->record_size + fields[i]->length);
    }
    err_set_item("field");
    const auto n = static_cast<std::int32_t>(t->header_rest.size());
    if (file_seek(t->slot, kDbfHeaderBytes, 0) != kDbfHeaderBytes) return err_set_code(ERR_SEEK);
    if (file_write(t->slot, t->header_rest.data(), static_cast<std::uint16_t>(n)) != n) {
      return err_set_code(ERR_WRITE);
    }
    // The count places the terminator behind the last descriptor; the
    // descriptors themselves stay the caller's.
    const int written = dbf_write_header(t);
    t->field_count = 0;
    if (written != 0) return -1;
    file_close(t->slot);
    const std::string own_name = t->name;
    return dbf_open(t, own_name.c_str(), 1);
  }
  if (is_dbase2(t)) {
    err_set_item("dBASE II header");
    const std::vector<std::uint8_t> zeros(kDbf2HeaderSize, 0);
    if (file_write(t->slot, zeros.data(), kDbf2HeaderSize) != kDbf2HeaderSize) {
      return err_set_code(ERR_WRITE);
    }
  }
  for (int i = 0; i < count; ++i) {
    t->fields[static_cast<std::size_t>(i)] = fields[i];  // the caller's, until re-opened
    t->record_size = static_cast<std::uint16_t>(t->record_size + fields[i]->length);
    if (field_write(fields[i], t->slot, t->version, i) != 0) {
      t->field_count = 0;  // the descriptors are the caller's: never released here
      return -1;
    }
  }
  const int written = dbf_write_header(t);
  const std::int16_t count_written = t->field_count;
  t->field_count = 0;  // the caller's descriptors are not the table's to release
  for (int i = 0; i < count_written; ++i) t->fields[static_cast<std::size_t>(i)] = nullptr;
  if (written != 0) return -1;
  file_close(t->slot);
  const std::string own_name = t->name;
  return dbf_open(t, own_name.c_str(), 1);
}

int dbf_header_image(const DbfTable* t, std::uint8_t* block) {
  std::fill(block, block + kDbfHeaderBytes, std::uint8_t{0});
  int size = 0;
  if (is_dbase2(t)) {
    block[0] = t->version;
    put_le16(block + kCount2At, static_cast<std::uint16_t>(t->record_count));
    block[kMonth2At] = t->update_date[1];
    block[kDay2At] = t->update_date[2];
    block[kYear2At] = t->update_date[0];
    put_le16(block + kRecordSize2At, t->record_size);
    size = kDbf2HeaderBytes;
  } else {
    // Bytes the program does not own stay as the file held them.
    std::memcpy(block, t->header_block, kDbfHeaderBytes);
    block[0] = t->version;
    block[kYearAt] = t->update_date[0];
    block[kMonthAt] = t->update_date[1];
    block[kDayAt] = t->update_date[2];
    put_le32(block + kRecordCountAt, static_cast<std::int32_t>(t->record_count));
    put_le16(block + kHeaderSizeAt, t->header_size);
    put_le16(block + kRecordSizeAt, t->record_size);
    if (!keeps_byte_28(t)) block[kMdxAt] = t->production_mdx;
    size = kDbfHeaderBytes;
  }
  return size;
}

int dbf_write_header(DbfTable* t) {
  err_set(0, dbf_name(t), "dbf header info");
  if (file_seek(t->slot, 0, 0) != 0) return err_set_code(ERR_SEEK);
  const std::tm local = local_time_now();
  t->update_date[0] = static_cast<std::uint8_t>(local.tm_year);
  t->update_date[1] = static_cast<std::uint8_t>(local.tm_mon + 1);
  t->update_date[2] = static_cast<std::uint8_t>(local.tm_mday);
  std::uint8_t block[kDbfHeaderBytes] = {};
  const int size = dbf_header_image(t, block);
  if (file_write(t->slot, block, static_cast<std::uint16_t>(size)) != size) {
    return err_set_code(ERR_WRITE);
  }
  // A header whose descriptors fill it to its last byte has no room for the
  // terminator: that place is the first record's flag byte, which stays.
  if (terminator_position(t) >= t->header_size) return 0;
  err_set_item("header terminator");
  if (file_seek(t->slot, terminator_position(t), 0) == -1) return err_set_code(ERR_SEEK);
  const std::uint8_t end = kDbfHeaderEnd;
  if (file_write(t->slot, &end, 1) != 1) return err_set_code(ERR_WRITE);
  return 0;
}

int dbf_copy_header_layout(DbfTable* to, DbfTable* from) {
  err_set(0, dbf_name(from), "dbf header info");
  to->header_rest.clear();
  // A dBASE II header has another layout: a new table is made from its fields.
  if (is_dbase2(from)) return 0;
  std::copy(from->header_block + kLayoutCopiedFrom, from->header_block + kDbfHeaderBytes,
            to->header_block + kLayoutCopiedFrom);
  if (from->header_size <= kDbfHeaderBytes) return 0;
  std::vector<std::uint8_t> rest(from->header_size - std::size_t{kDbfHeaderBytes});
  const auto n = static_cast<std::int32_t>(rest.size());
  if (file_seek(from->slot, kDbfHeaderBytes, 0) != kDbfHeaderBytes) return err_set_code(ERR_SEEK);
  if (file_read(from->slot, rest.data(), static_cast<std::uint16_t>(n)) != n) {
    return err_set_code(ERR_READ);
  }
  to->header_rest = std::move(rest);
  return 0;
}

int dbf_close(DbfTable* t) {
  err_set(0, dbf_name(t), nullptr);
  const int closed = file_close(t->slot);
  t->slot = -1;
  if (closed != 0) return err_set_code(ERR_CLOSE);
  return 0;
}

int dbf_sync(DbfTable* t) {
  err_set(0, dbf_name(t), nullptr);
  if (file_sync(t->slot) != 0) return err_set_code(ERR_CLOSE);
  return 0;
}

int dbf_read_byte(DbfTable* t, std::int32_t at, std::uint8_t* byte) {
  err_set(0, dbf_name(t), "record");
  const std::int32_t got = file_seek(t->slot, at, 0) == at ? file_read(t->slot, byte, 1) : -1;
  if (got < 0) {
    err_set_code(ERR_READ);
    return -1;
  }
  return got;
}

int dbf_more_records_than_counted(DbfTable* t) {
  // Computed in 64 bits, because a 32-bit count times a 16-bit size can exceed 32 bits. With
  // header size 129, record size 16 and 10 records the counted end is 289, and the file needs at
  // least 305 bytes to hold one more.
  const std::int64_t counted_end =
      std::int64_t{t->header_size} + std::int64_t{t->record_count} * t->record_size;
  if (t->record_size == 0 || counted_end + t->record_size > t->file_size) return 0;
  std::uint8_t behind = 0;
  // The narrowing cast loses nothing: the test above has shown that the offset lies below
  // file_size, itself a 32-bit value.
  const int got = dbf_read_byte(t, static_cast<std::int32_t>(counted_end), &behind);
  if (got < 0) return -1;
  return got == 1 && behind != kDbfEofMark ? 1 : 0;
}

std::int32_t dbf_terminator_position(const DbfTable* t) { return terminator_position(t); }

bool dbf_header_byte_is_rewritten(std::size_t at, std::size_t block_bytes) {
  if (at == 0) return true;
  if (block_bytes == kDbf2HeaderBytes) return at == kMonth2At || at == kDay2At || at == kYear2At;
  return at == kYearAt || at == kMonthAt || at == kDayAt || at == kMdxAt;
}

const char* dbf_type_name(std::uint8_t version) {
  if (dbf_version_is_visual_foxpro(version)) return "Visual FoxPro";
  if (dbf_version_is_dbase7(version)) return "dBASE 7";
  if (version == kDbfVersionDbase2) return "dBASE II";
  if (version != kVersionFoxPro && (version & kVersionSqlBit) != 0) {
    return (version & kVersionSystemBit) != 0 ? "SQL System Table" : "SQL Table";
  }
  return "dBASE III/IV";
}

// Prints the values held in memory without touching the file, so the table should have been opened
// before. The field count is the one dbf_open settled on, not the limit derived from the header
// size.
void dbf_print_info(const DbfTable* t) {
  std::printf("\t       DBF name: %s\n", t->name.c_str());
  std::printf("\t       DBF type: %s\n", dbf_type_name(t->version));
  std::printf("\t       DBF size: %ld bytes\n", static_cast<long>(t->file_size));
  std::printf("\t    record size: %u bytes\n", static_cast<unsigned>(t->record_size));
  std::printf("\t    header size: %u bytes\n", static_cast<unsigned>(t->header_size));
  std::printf("\t   # of records: %lu\n", static_cast<unsigned long>(t->record_count));
  std::printf("\t    # of fields: %d\n", static_cast<int>(t->field_count));
  std::printf("\t production MDX: %s\n", t->production_mdx != 0 ? "YES" : "NO ");
}
