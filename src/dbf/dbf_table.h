// dbf/dbf_table.h: one table file (.DBF), its header, descriptors and records.
//
// dBASE III/IV header, 32 bytes at offset 0, numbers little-endian:
//   OFFSET SIZE DESCRIPTION
//      0    1   version byte (also selects the memo file layout)
//      1    3   date of last update: year - 1900, month, day
//      4    4   record count
//      8    2   header size (the offset of record 0)
//     10    2   record size, the deletion flag byte included
//     28    1   production MDX flag (Visual FoxPro: table flags)
//     29    1   code page mark
//     32   32n  field descriptors, then the terminator 0x0D and whatever
//               other programs keep behind it up to the header size
// Bytes 12-27 and 29-31, the descriptors' bytes that the program does not
// read (counters and flags of other programs) and the bytes behind the
// terminator are kept in place and copied whole into a new table.
// Visual FoxPro tables (version bytes 0x30, 0x31, 0x32) have the same header
// block; a 263-byte backlink follows the terminator inside the header size,
// and the descriptors carry displacements, flags and autoincrement values.
// The program owns none of that: the descriptors, the backlink and byte 28
// are kept in place and copied whole into a new table.
// dBASE 7 tables (version bytes 0x04, 0x8C) have the same header block too:
//   OFFSET SIZE DESCRIPTION
//      0   32   header block as above (28: production MDX flag)
//     32   32   language driver name, zero-filled
//     64    4   reserved
//     68   48n  field descriptors (field.h), then the terminator 0x0D
//               and the field properties up to the header size
// The descriptors, the language driver name and the field properties are kept
// in place and copied whole into a new table; its memo file is a dBASE IV one.
// In every layout the terminator is written behind the last descriptor where
// the header has room for it.
// dBASE II header (version byte 2), 8 bytes: version, record count (2 bytes),
// month, day, year - 1900, record size (2 bytes); 16-byte descriptors from 8;
// the header area is always 521 bytes.
//
// Record k lies at header size + k x record size; 0x1A follows the last record.
// A table grows record by record in memory: a write or a seek past the last
// record raises the count there, and the file gets its end mark and the
// header its count when the table is finished.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dbf/field.h"

constexpr int DBF_MAX_FIELDS = 1024;
constexpr int kDbfHeaderBytes = 32;
constexpr int kDbf2HeaderBytes = 8;
constexpr std::uint16_t kDbf2HeaderSize = 521;
constexpr std::uint8_t kDbfHeaderEnd = 0x0D;
constexpr std::uint8_t kDbfEofMark = 0x1A;
constexpr int kDbfCodePageAt = 29;
// A table file's extension: a table named without one has this one.
constexpr const char* kDbfExt = ".DBF";

inline bool dbf_version_is_visual_foxpro(std::uint8_t version) {
  return version >= 0x30 && version <= 0x32;
}

// The lock that dbf_open takes on the table file against other runs.
enum class DbfLock : std::uint8_t { kNone, kShared, kExclusive };

struct DbfTable {
  std::int16_t slot = -1;
  std::string name;
  std::uint8_t version = 0;  // 0: taken from the file when the header is read
  std::uint8_t update_date[3] = {};
  std::uint16_t header_size = 0;
  std::uint8_t production_mdx = 0;
  std::int16_t field_count = 0;
  std::vector<FieldDescriptor*> fields;   // entries 0 .. field_count - 1 are owned
  std::uint8_t* record_buffer = nullptr;  // own_buffer's bytes, or borrowed ones
  std::vector<std::uint8_t> own_buffer;
  std::uint16_t record_size = 0;
  std::uint32_t current_record = 0;
  std::uint32_t record_count = 0;
  std::int32_t file_size = 0;
  // The header block as the file held it; bytes the program does not own
  // (flags, code page mark) are written back unchanged.
  std::uint8_t header_block[kDbfHeaderBytes] = {};
  // Stream buffer of the file when it is opened or created; 0 for the default.
  std::size_t stream_buffer = 0;
  DbfLock lock = DbfLock::kNone;
  // Header bytes 32 up to the header size of a new table's model, which
  // dbf_create writes in place of descriptors made from the fields
  // (dbf_copy_header_layout).
  std::vector<std::uint8_t> header_rest;
};

// Zero-filled, or nullptr (error 110, item "dbf").
DbfTable* dbf_new();
// Releases the table, its descriptors and its own record buffer; accepts nullptr.
void dbf_delete(DbfTable* t);
// Opens an existing table (".DBF" added to a name without extension), reads its
// header and descriptors and positions at record 0. With a lock set
// (dbf_set_lock), the lock is taken on the file right after it is opened,
// before anything is read, and held to the program's end: when another run
// holds one that conflicts, error 11 with the item "in use by another run";
// when the file system keeps no locks, a shared lock is done without and an
// exclusive one is error 11 with the item "cannot be locked: use /O".
int dbf_open(DbfTable* t, const char* name, int for_update);
// The two halves of dbf_open, for a caller with work of its own between
// them: dbf_open_file opens the file and takes the lock (0 or -1 with the
// error state of dbf_open); dbf_read_layout then reads the header and the
// descriptors and positions at record 0.
int dbf_open_file(DbfTable* t, const char* name, int for_update);
int dbf_read_layout(DbfTable* t);
// The header size, record size and record count that a table's first header
// bytes give (n of them, at most 32; those missing count as zero).
struct DbfShape {
  std::uint16_t header_size = 0;
  std::uint16_t record_size = 0;
  std::uint32_t record_count = 0;
};
DbfShape dbf_shape_of(const std::uint8_t* block, std::size_t n);
// Creates a table from the caller's descriptors (they stay the caller's) and
// opens it for update. must_not_exist: an existing file is error 21, item "create".
// *made (where given) tells whether the file of the name is one that this call
// made (or emptied, without must_not_exist), whatever the result: the file that
// a caller taking its work back removes.
int dbf_create(DbfTable* t, const char* name, std::uint8_t version, FieldDescriptor* const* fields,
               int count, int must_not_exist, bool* made = nullptr);
int dbf_read_header(DbfTable* t);
// Writes the header block and the terminator behind the last descriptor, where
// the header has room for it; the date is today's.
int dbf_write_header(DbfTable* t);
// The header block that dbf_write_header writes from the table's values as
// they stand (its date: the last written or read), into 32 bytes; the number
// of bytes it writes (8 for dBASE II, else 32).
int dbf_header_image(const DbfTable* t, std::uint8_t* block);
// Makes the next dbf_create of `to` take header bytes 12-31 and every byte
// from 32 up to the header size from the open table `from` (read through its
// slot, which is left anywhere), unless either is a dBASE II table. Byte 28
// is copied only into Visual FoxPro and dBASE 7 tables; the others get their
// production MDX flag there. 0 or the error code.
int dbf_copy_header_layout(DbfTable* to, DbfTable* from);
int dbf_close(DbfTable* t);
// Writes buffered data out and flushes the file to the disk; 0 or error 12.
int dbf_sync(DbfTable* t);
// Reads the byte at the file offset `at`: 1, 0 when the file ends before it, or
// error 15 as -1 (item "record").
int dbf_read_byte(DbfTable* t, std::int32_t at, std::uint8_t* byte);
// Whether the file holds at least one whole record behind the counted ones
// while the byte behind the last counted record is not the end mark: 1 or 0,
// or -1 when that byte cannot be read (error 15, item "record").
int dbf_more_records_than_counted(DbfTable* t);
// The eight information lines on standard output.
void dbf_print_info(const DbfTable* t);
// The type name that the information lines show for a version byte.
const char* dbf_type_name(std::uint8_t version);

inline const char* dbf_name(const DbfTable* t) { return t->name.c_str(); }
inline std::uint8_t dbf_version(const DbfTable* t) { return t->version; }
inline bool dbf_is_visual_foxpro(const DbfTable* t) {
  return dbf_version_is_visual_foxpro(t->version);
}
inline bool dbf_is_dbase7(const DbfTable* t) { return dbf_version_is_dbase7(t->version); }
inline void dbf_set_version(DbfTable* t, std::uint8_t v) { t->version = v; }
inline std::int16_t dbf_field_count(const DbfTable* t) { return t->field_count; }
inline FieldDescriptor* dbf_field_at(const DbfTable* t, int i) {
  return t->fields[static_cast<std::size_t>(i)];
}
inline FieldDescriptor* const* dbf_fields(const DbfTable* t) { return t->fields.data(); }
inline std::uint32_t dbf_record_count(const DbfTable* t) { return t->record_count; }
inline std::uint16_t dbf_record_size(const DbfTable* t) { return t->record_size; }
inline std::uint16_t dbf_header_size(const DbfTable* t) { return t->header_size; }
// The file offset of record k (from 0) of a table with these sizes: the 32-bit
// product, as the positions of a file below 2 GiB are.
inline std::int32_t dbf_record_position(std::uint16_t header_size, std::uint16_t record_size,
                                        std::uint32_t record) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(
      static_cast<std::uint64_t>(std::int64_t{header_size} + std::int64_t{record} * record_size)));
}
inline std::int32_t dbf_file_size(const DbfTable* t) { return t->file_size; }
inline std::int16_t dbf_slot(const DbfTable* t) { return t->slot; }
// The header block as the file held it when the table was opened, and how many
// of its bytes dbf_write_header writes (8 for dBASE II, else 32).
inline const std::uint8_t* dbf_header_original(const DbfTable* t) { return t->header_block; }
inline int dbf_header_block_bytes(const DbfTable* t) {
  return t->version == kDbfVersionDbase2 ? kDbf2HeaderBytes : kDbfHeaderBytes;
}
// Whether dbf_write_header may give byte `at` of a header block of
// block_bytes (8 or 32) another value than the file held: the version byte,
// the date and, in a 32-byte block, the production MDX flag. Every other byte
// it writes as the file held it.
bool dbf_header_byte_is_rewritten(std::size_t at, std::size_t block_bytes);
// Where dbf_write_header puts the header terminator.
std::int32_t dbf_terminator_position(const DbfTable* t);
inline void dbf_set_production_mdx(DbfTable* t, std::uint8_t on) { t->production_mdx = on; }
// The stream buffer size for the next dbf_open or dbf_create (records are read
// and written front to back, so a large one saves system calls).
inline void dbf_set_stream_buffer(DbfTable* t, std::size_t bytes) { t->stream_buffer = bytes; }
inline void dbf_set_lock(DbfTable* t, DbfLock lock) { t->lock = lock; }

void dbf_set_name(DbfTable* t, const char* name);
void dbf_set_header_size(DbfTable* t, std::uint16_t size);
void dbf_set_field_count(DbfTable* t, std::int16_t count);

// Records.
int dbf_read_record(DbfTable* t);
// How a read of the next record ended: the record whole, the file ending
// before the record does (a table cut short), or a failed read. Both of the
// latter leave error 15, item "record", as dbf_read_record does.
enum class DbfRead : std::uint8_t { kWhole, kCutShort, kFailed };
DbfRead dbf_read_next_record(DbfTable* t);
int dbf_write_record(DbfTable* t);
// whence 0: record n; 1: current record + n (relative); 2: record count + n.
int dbf_seek_record(DbfTable* t, std::int32_t n, int whence);
int dbf_write_record_count(std::uint32_t count, std::int16_t slot, std::uint8_t version);
// Writes the end mark 0x1A right behind the last record (at record_count,
// also when there is none), as a table that is finished gets it; the header's
// count is dbf_write_header's. 0 or error 16 or 14 (item "eof marker").
int dbf_write_end_mark(DbfTable* t);
inline std::uint8_t* dbf_record_buffer(const DbfTable* t) { return t->record_buffer; }
// share: the table reads into and writes from the caller's bytes, never releasing
// them. Otherwise record_size bytes are copied into the buffer in use.
void dbf_set_record_buffer(DbfTable* t, std::uint8_t* bytes, int share);
