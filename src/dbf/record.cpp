// Records of a table file: reading, writing, positioning, the record count
// and the end-of-file mark.
#include <cstring>

#include "dbf/dbf_table.h"
#include "support/coding.h"
#include "support/error.h"
#include "support/file_slot.h"

namespace {

// Offsets are 32-bit products, as the positions of a file below 2 GiB are.
std::int32_t wrap32(std::int64_t v) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

std::int32_t record_position(const DbfTable* t, std::uint32_t record) {
  return dbf_record_position(t->header_size, t->record_size, record);
}

// A write or a seek past the last record makes the table that many records
// long. Only the count in memory changes: the file gets its end mark and the
// header its count once, when the table is finished (dbf_write_end_mark,
// dbf_write_header).
void note_growth(DbfTable* t) {
  if (t->current_record > t->record_count) t->record_count = t->current_record;
}

}  // namespace

int dbf_read_record(DbfTable* t) {
  return dbf_read_next_record(t) == DbfRead::kWhole ? 0 : ERR_READ;
}

DbfRead dbf_read_next_record(DbfTable* t) {
  err_set_code(0);
  err_set_file(dbf_name(t));
  const std::int32_t got = file_read(t->slot, t->record_buffer, t->record_size);
  if (got != t->record_size) {
    err_set_item("record");
    err_set_code(ERR_READ);
    return got < 0 ? DbfRead::kFailed : DbfRead::kCutShort;
  }
  ++t->current_record;
  return DbfRead::kWhole;
}

int dbf_write_record(DbfTable* t) {
  err_set_code(0);
  err_set_file(dbf_name(t));
  if (file_write(t->slot, t->record_buffer, t->record_size) != t->record_size) {
    err_set_item("record");
    return err_set_code(ERR_WRITE);
  }
  ++t->current_record;
  note_growth(t);
  return 0;
}

int dbf_seek_record(DbfTable* t, std::int32_t n, int whence) {
  err_set_file(dbf_name(t));
  std::uint32_t target = 0;
  std::int32_t result = -1;
  const auto delta = static_cast<std::uint32_t>(n);
  if (whence == 1) {
    target = t->current_record + delta;
    result = file_seek(t->slot, wrap32(std::int64_t{n} * t->record_size), 1);
  } else {
    target = (whence == 2 ? t->record_count : 0u) + delta;
    result = file_seek(t->slot, record_position(t, target), 0);
  }
  if (result == -1) {
    err_set_item("record");
    return err_set_code(ERR_SEEK);
  }
  t->current_record = target;
  note_growth(t);
  return 0;
}

int dbf_write_end_mark(DbfTable* t) {
  err_set(0, dbf_name(t), "eof marker");
  if (file_seek(t->slot, record_position(t, t->record_count), 0) == -1) {
    return err_set_code(ERR_SEEK);
  }
  const std::uint8_t mark = kDbfEofMark;
  if (file_write(t->slot, &mark, 1) != 1) return err_set_code(ERR_WRITE);
  return 0;
}

int dbf_write_record_count(std::uint32_t count, std::int16_t slot, std::uint8_t version) {
  err_set_code(0);
  err_set_item("record count");
  const bool dbase2 = version == kDbfVersionDbase2;
  if (file_seek(slot, dbase2 ? 1 : 4, 0) == -1) return err_set_code(ERR_SEEK);
  std::uint8_t bytes[4];
  // Low byte first, so the two-byte dBASE II count is simply the first half: 300 gives 2C 01.
  put_le32(bytes, static_cast<std::int32_t>(count));
  const int width = dbase2 ? 2 : 4;
  if (file_write(slot, bytes, static_cast<std::uint16_t>(width)) != width) {
    return err_set_code(ERR_WRITE);
  }
  return 0;
}

void dbf_set_record_buffer(DbfTable* t, std::uint8_t* bytes, int share) {
  if (share != 0) {
    t->record_buffer = bytes;
  } else {
    std::memcpy(t->record_buffer, bytes, t->record_size);
  }
}
