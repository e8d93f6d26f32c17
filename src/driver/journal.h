// driver/journal.h: the journal of an in-place pack (.DBJ, beside the table).
//
// It holds what the commit overwrites in the table and what it writes there,
// so that a run that ends at any moment (a kill, a crash, a power cut) can be
// finished or undone by the next in-place pack of the table. It is created
// new, with its head already in it, when the pack's files are made; an entry
// for each changed record follows during the scan; the tail (entry count, the
// new memo file's fingerprint and the check value) is written, and the file
// and its directory flushed, before the first byte of the table changes. The
// records as they are to be written go to a scratch file without a name
// beside it (index and record), which a recovery never needs.
// Numbers little-endian:
//   OFFSET SIZE DESCRIPTION
//      0    8   mark "KVJRNL\r\n"
//      8    2   layout version, 2 (any other: not a journal of this layout)
//     10    4   H: bytes of the head, the mark included (entries start there)
//     14    1   B: bytes of the table's header block that the commit rewrites
//     15    B   the header block as the table held it
//               4 offset of the header terminator, 1 its byte, 1 whether it
//                 was there to be read (0 or 1)
//               2 header size, 2 record size, 4 record count of the table
//               1 kind of the old memo file, 1 kind of the new one
//               2 F: memo fields, then F x (2 offset in the record, 2 width)
//               four names, each 2 bytes of length and the bytes (no NUL):
//                 the table, the old memo file, the scratch memo file, the
//                 final memo file; file names only: all lie in the table's
//                 directory
//               8 size and 4 CRC-32 of the first block (kPrintBytes, or the
//                 whole file when smaller) of the old memo file
//   H       E x N entries, E = 4 + 2 x (1 + the sum of the widths): the record
//               index, then the record's flag byte and each memo field's
//               pointer bytes as the table holds them, then the same bytes as
//               the commit writes them
//   H+E*N   4   N, the entry count
//           8   size and 4 CRC-32 of the first block of the new memo file
//           4   CRC-32 of every byte before it
// A journal is sealed when its check value holds, and then whole when its
// size is H + E*N + 20. A head with a name that is not a plain file name
// (empty, ".", "..", or with a separator of the platform), a header block of
// other than 8 or 32 bytes, a terminator outside the header or a field outside
// the record is not one that this program writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/platform.h"

struct JournalField {
  std::uint16_t offset = 0;  // in the record
  std::uint16_t width = 0;
};

// What tells one memo file from another: its size and a check value of its
// first block. Device and file numbers change with copies, restores and
// reboots, and so tell nothing.
struct MemoPrint {
  std::uint64_t size = 0;
  std::uint32_t check = 0;
};
constexpr std::uint32_t kPrintBytes = 0x10000;

// The fingerprint of the regular file of that name (a link is not followed);
// false when there is none or it cannot be read.
bool memo_print_of(const char* name, MemoPrint* out);

// What the head of a journal says. Names are as the program forms them (with
// the table's directory); the file keeps only their last component.
struct JournalHead {
  std::vector<std::uint8_t> header_block;
  std::int32_t terminator_at = 0;
  std::uint8_t terminator = 0;
  bool terminator_read = false;
  std::uint16_t header_size = 0;
  std::uint16_t record_size = 0;
  std::uint32_t record_count = 0;
  std::uint8_t old_kind = 0;
  std::uint8_t new_kind = 0;
  std::vector<JournalField> fields;
  std::string table, old_memo, scratch_memo, final_memo;
  MemoPrint old_print;
};

struct Journal {
  std::string name;
  JournalHead head;
  MemoPrint new_print;  // from the tail
  std::int16_t slot = -1;
  std::uint32_t head_bytes = 0;
  std::uint32_t entry_bytes = 0;
  std::uint32_t entries = 0;
  std::uint32_t check = 0;
  std::vector<std::uint8_t> entry;  // one entry as written or read
  std::int16_t records = -1;        // the scratch file of the records to be written
  std::vector<std::uint8_t> pending, pending_records;  // gathered, not yet written
};

// Bytes of the flag and pointers that one entry keeps, once as they were and
// once as they are written.
std::size_t journal_original_bytes(const JournalHead& head);

// Writing. Each returns 0, or records the error (file: the journal's name) and
// returns it: 10 or 21 (item "create") to create, 14 to write, 12 to flush; for
// the scratch file of the records no file and item "scratch file".
int journal_create(Journal& j);
// original: the flag and pointers as the table holds them; record: the whole
// record as the commit writes it.
int journal_add(Journal& j, std::uint32_t index, const std::uint8_t* original,
                const std::uint8_t* record);
// Writes the tail with the new memo file's fingerprint and flushes the journal
// and its directory to the disk.
int journal_seal(Journal& j, const MemoPrint& new_print);

// The records to be written, front to back; journal_next_record fills the
// record index, the record and (unless nullptr) the flag and pointers as the
// table held them, and returns 1, or records the error and returns -1.
int journal_records_rewind(Journal& j);
int journal_next_record(Journal& j, std::uint32_t* index, std::uint8_t* record,
                        std::uint8_t* original = nullptr);
// Closes the journal's files (the journal stays on the disk).
void journal_close(Journal& j);
// Removes the journal and flushes its directory; 0 or error 13.
int journal_remove(Journal& j);

// Puts the original bytes of the header block, its terminator and every entry
// back into the table file where it does not hold them already, and flushes
// it; 0 or the error (file: the table's name).
int journal_restore(Journal& j);
// After another program wrote the table during the commit: puts the original
// bytes back byte by byte only where the table holds those that the commit
// wrote (header_written: the header block as the commit wrote it, the
// terminator 0x0D), so that every byte the other program wrote stays; then
// flushes the table. 0 or the error (file: the table's name).
int journal_undo_written(Journal& j, const std::uint8_t* header_written);
// Whether the table file holds the original bytes at every place the journal
// names.
bool journal_table_is_original(const Journal& j);

// What an entry of the journal's name turned out to be: none; a file that is
// no journal of this table (another layout, another table, other sizes, a
// head that cannot be made out, a size that its entry count does not give,
// larger than any journal of the table); one of this layout cut short or with
// a wrong check value (a pack that ended while it was written, before the
// table was touched); or whole.
enum class JournalState { kNone, kForeign, kTorn, kWhole };
// The table as it is now, which a journal must match.
struct JournalTableShape {
  std::uint16_t header_size = 0;
  std::uint16_t record_size = 0;
  std::uint32_t record_count = 0;
  std::int64_t file_size = 0;
};
// Looks at the journal named j.name of the table `table` (its name as this run
// forms it) whose header says `shape`; kTorn and kWhole fill j.head (as far as
// it could be read, for kTorn). An entry that could not be read records the
// error and sets *failed. A journal never reads more than its head, its tail
// and, when both fit the table, the entries that the table can hold.
JournalState journal_examine(Journal& j, const std::string& table, const JournalTableShape& shape,
                             bool* failed);
// Whether every entry of a whole journal lies inside the table's records, in
// increasing order, and the table holds at each either the original bytes or
// those that the commit writes (byte by byte: a write cut short leaves some of
// each). false also when the table cannot be read.
bool journal_entries_fit(Journal& j);
