// driver/journal.h: the journal of an in-place pack (.DBJ, beside the table).
//
// It holds what the commit overwrites in the table, so that a run that ends at
// any moment (a kill, a crash, a power cut) can be finished or undone by the
// next run. It is created new, with its head already in it, when the pack's
// files are made; an entry for each changed record follows during the scan;
// the tail (entry count and check value) is written, and the file and its
// directory flushed, before the first byte of the table changes. The records
// as they are to be written go to a scratch file without a name beside it
// (index and record), which a recovery never needs. Numbers little-endian:
//   OFFSET SIZE DESCRIPTION
//      0    8   mark "KVJRNL\r\n"
//      8    2   layout version, 1
//     10    4   H: bytes of the head, the mark included (entries start there)
//     14    1   B: bytes of the table's header block that the commit rewrites
//     15    B   the header block as the table held it
//               4 offset of the header terminator, 1 its byte, 1 whether it
//                 was there to be read (0 or 1)
//               2 header size, 2 record size of the table
//               2 F: memo fields, then F x (2 offset in the record, 2 width)
//               four names, each 2 bytes of length and the bytes (no NUL):
//                 the table, the old memo file, the scratch memo file, the
//                 final memo file; file names only: all lie in the table's
//                 directory
//               8 device and 8 file number of the scratch memo file (a rename
//                 keeps them: the final name showing them means it was done)
//   H       E x N entries, E = 5 + (sum of the widths): 4 record index, then
//               the record's flag byte and each memo field's pointer bytes as
//               the table holds them
//   H+E*N   4   N, the entry count
//           4   CRC-32 of every byte before it
// A journal is whole when its size is H + E*N + 8 and the check value holds.
// A head with a name that is not a plain file name (empty, ".", "..", or with
// '/', '\\', or on Windows ':'), a header block of other than 8 or 32 bytes, or a terminator
// outside the header is not a journal of this program's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/platform.h"

struct JournalField {
  std::uint16_t offset = 0;  // in the record
  std::uint16_t width = 0;
};

// What the head of a journal says. Names are as the program forms them (with
// the table's directory); the file keeps only their last component.
struct JournalHead {
  std::vector<std::uint8_t> header_block;
  std::int32_t terminator_at = 0;
  std::uint8_t terminator = 0;
  bool terminator_read = false;
  std::uint16_t header_size = 0;
  std::uint16_t record_size = 0;
  std::vector<JournalField> fields;
  std::string table, old_memo, scratch_memo, final_memo;
  FileIdentity scratch_id;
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

// Bytes of the flag and pointers that one entry keeps.
std::size_t journal_original_bytes(const JournalHead& head);

// Writing. Each returns 0, or records the error (file: the journal's name) and
// returns it: 10 or 21 (item "create") to create, 14 to write, 12 to flush; for
// the scratch file of the records no file and item "scratch file".
int journal_create(Journal& j);
int journal_add(Journal& j, std::uint32_t index, const std::uint8_t* original,
                const std::uint8_t* record);
// Writes the tail and flushes the journal and its directory to the disk.
int journal_seal(Journal& j);

// Reading the entries back, front to back; journal_next fills the record index
// and the original bytes and returns 1, or records the error and returns -1.
int journal_rewind(Journal& j);
int journal_next(Journal& j, std::uint32_t* index, std::uint8_t* original);
// The same for the records to be written, in the same order.
int journal_records_rewind(Journal& j);
int journal_next_record(Journal& j, std::uint32_t* index, std::uint8_t* record);
void journal_close(Journal& j);
// Removes the journal and flushes its directory; 0 or error 13.
int journal_remove(Journal& j);

// Puts the original bytes of the header (when header is set) and of the first
// `limit` entries back into the table file, and flushes it; 0 or the error.
int journal_restore(Journal& j, std::uint32_t limit, bool header);

// What an entry of the journal's name turned out to be.
enum class JournalState { kNone, kForeign, kTorn, kWhole };
// Looks at the journal named j.name of the table `table`; kTorn and kWhole fill
// j.head (as far as it could be read, for kTorn). An entry that could not be
// read records the error and gives -1 through *failed.
JournalState journal_examine(Journal& j, const std::string& table, bool* failed);
