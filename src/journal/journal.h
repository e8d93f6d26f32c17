// journal/journal.h: the journal of an in-place pack (.DBJ, beside the table).
//
// It holds what the commit overwrites in the table and what it writes there,
// so that a run that ends at any moment (a kill, a crash, a power cut) can be
// finished or undone by the next in-place pack of the table. It is created
// new, with its head already in it, when the pack's files are made; an entry
// for each changed record follows during the scan. Before the first byte of
// the table changes, it is sealed: the tail (entry count and check value) is
// written, the new memo file's fingerprint put into the head, the file and its
// directory flushed, and only then is the state byte in the head set to
// "sealed" and flushed in its turn. A cut can shorten the file but never
// clears that byte: a journal that says it is sealed and is not whole is
// damaged, never one that a pack was still writing. The records as they are
// to be written go to a scratch file without a name beside it (index and
// record), which a recovery never needs.
// Numbers little-endian:
//   OFFSET SIZE DESCRIPTION
//      0    8   mark "KVJRNL\r\n"
//      8    2   layout version, 3 (any other: not a journal of this layout)
//     10    4   H: bytes of the head, the mark included (entries start there)
//     14    1   state: 0 while it is written, 0xA5 once sealed (any other
//                 value: damaged)
//     15   12   8 size and 4 CRC-32 of the first block (kPrintBytes, or the
//                 whole file when smaller) of the new memo file; zero until
//                 the seal
//     27    2   the table's name: 2 bytes of length and the bytes (no NUL),
//                 first of the names, so that a journal cut inside its head
//                 still tells whose it is
//           1   B: bytes of the table's header block that the commit rewrites
//           B   the header block as the table held it
//               4 offset of the header terminator, 1 its byte, 1 whether it
//                 was there to be read (0 or 1)
//               2 header size, 2 record size, 4 record count of the table
//               1 kind of the old memo file, 1 kind of the new one
//               2 F: memo fields, then F x (2 offset in the record, 2 width)
//               three more names, as the table's: the old memo file, the
//                 scratch memo file, the final memo file; file names only:
//                 all lie in the table's directory
//               8 size and 4 CRC-32 of the first block of the old memo file
//   H       E x N entries, E = 4 + 2 x (1 + the sum of the widths): the record
//               index, then the record's flag byte and each memo field's
//               pointer bytes as the table holds them, then the same bytes as
//               the commit writes them
//   H+E*N   4   N, the entry count
//           4   CRC-32 of the entries and N, followed by the head as sealed
// A sealed journal is whole when its size is H + E*N + 8 and its check value
// holds; one that names this table and is not whole (its head cut or not to be
// made out, or the rest) is damaged. A head with a name that is not a plain file name (empty, ".",
// "..", or with a separator of the platform), a header block of other than 8 or 32 bytes, a
// terminator outside the header or a field outside the record is not one that this program writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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
  MemoPrint new_print;  // size 0 until the seal
};

struct Journal {
  std::string name;
  JournalHead head;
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
// the scratch file of the records no file and item "scratch file". *made
// (where given) tells whether the journal file is one that this call made,
// whatever the result: the file that a caller taking its work back removes.
int journal_create(Journal& j, bool* made = nullptr);
// original: the flag and pointers as the table holds them; record: the whole
// record as the commit writes it.
int journal_add(Journal& j, std::uint32_t index, const std::uint8_t* original,
                const std::uint8_t* record);
// Writes the tail and the new memo file's fingerprint, flushes the journal and
// its directory to the disk, and then marks the journal sealed and flushes it
// again.
int journal_seal(Journal& j, const MemoPrint& new_print);
// The most bytes that the journal of an in-place pack of a table with this
// many records can take, when each entry keeps pointer_bytes (the flag byte
// and the memo fields' widths) twice.
std::uint64_t journal_bytes_at_most(std::uint32_t record_count, std::size_t pointer_bytes);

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
// no journal of this table (another layout, a head that cannot be made out or
// that names another table); one that was never sealed (a pack that ended
// while it was written, before the table was touched); one that was sealed
// but is not whole (cut short, a wrong check value, larger than any journal
// of the table it describes: never to be removed or acted on); or whole.
enum class JournalState { kNone, kForeign, kOpen, kDamaged, kWhole };
// Looks at the journal named j.name of the table `table` (its name as this run
// forms it) and reads nothing of the table; kOpen, kDamaged and kWhole fill
// j.head (j.head.table becomes `table`), kWhole the entry count too. A read
// that failed records the error and sets *failed.
JournalState journal_examine(Journal& j, const std::string& table, bool* failed);

// The table as it is now, which a whole journal must match: its shape, its
// header block and terminator, and its memo fields.
struct JournalTableShape {
  std::uint16_t header_size = 0;
  std::uint16_t record_size = 0;
  std::uint32_t record_count = 0;
  std::int64_t file_size = 0;
  std::vector<std::uint8_t> header_block;
  std::int32_t terminator_at = 0;
  std::vector<JournalField> fields;
};
// Whether a whole journal fits the table: its shape, the same memo fields,
// a header block that differs from the table's only in bytes that the commit
// rewrites and a terminator that is the original or the commit's, and every
// entry inside the table's records, in increasing order, with the table
// holding at each either the original bytes or those that the commit writes
// (byte by byte: a write cut short leaves some of each). false also when the
// table cannot be read.
bool journal_fits(Journal& j, const JournalTableShape& table);
// Whether the table holds, at an entry of the journal that lies inside its
// file, part of what the commit writes: at every byte either form, and at some
// byte where the two differ the commit's.
bool journal_holds_new_bytes(Journal& j, std::int64_t table_size);
