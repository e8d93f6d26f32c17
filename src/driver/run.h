// driver/run.h: the conversion driver's working state, shared by its phases:
// set-up, the record scan (with the memo transfer in pack mode) and finishing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/options.h"
#include "dbf/dbf_table.h"
#include "driver/journal.h"
#include "memo/memo_file.h"

template <auto Release>
struct Releaser {
  template <class T>
  void operator()(T* p) const noexcept {
    Release(p);
  }
};
using DbfTablePtr = std::unique_ptr<DbfTable, Releaser<&dbf_delete>>;
using MemoFilePtr = std::unique_ptr<MemoFile, Releaser<&memo_delete>>;

enum class RunMode { kCheck, kNewTable, kInPlace };

struct PackPrefetch;

constexpr std::size_t TRANSFER_BUFFER_BYTES = 1000;

// Memo pointer fields. A field 10 bytes wide holds the block number as
// decimal text (blanks: no memo), or hex-coded: 0x01, five filler bytes, the
// block number le32 in bytes 6-9. A field 4 bytes wide (every memo field of a
// Visual FoxPro table, and some of other tables) holds it little-endian, read
// unsigned (0: no memo). Each field has its own form.
enum class PointerForm { kText, kBinary };
constexpr int kMemoPointerBytes = kMemoTextPointerBytes;
constexpr int kBinaryPointerBytes = kMemoBinaryPointerBytes;

// How the scan treats one memo field.
struct MemoFieldUse {
  PointerForm form = PointerForm::kText;
  // A general, picture, binary or blob field: FoxPro blocks of picture and
  // object type are in use for it, as text blocks are.
  bool object = false;
  // Its memos are copied unchanged whatever /CU and /CL say.
  bool binary = false;
};

// The state of one memo: 0 sound, 1-3 faults, 4-8 reserved, 9 hex-coded pointer.
enum MemoProblem : int {
  kMemoSound = 0,
  kMemoDeleted = 1,
  kMemoLost = 2,
  kMemoTooBig = 3,
  kMemoHexCode = 9,
};
const char* memo_problem_label(int code);

// The block number that a memo field of the form names: 0 for none, -1 for text
// that is no number (binary pointers: 0 to 4294967295). code becomes
// kMemoHexCode for a hex-coded pointer, otherwise kMemoSound.
std::int64_t memo_pointer_read(const std::uint8_t* field, PointerForm form, int* code);
// Stores block into the field: right-aligned text, or 4 bytes little-endian.
void memo_pointer_write(std::uint8_t* field, PointerForm form, std::int32_t block);
// Makes the field name no memo: 10 blanks, or 4 zero bytes.
void memo_pointer_clear(std::uint8_t* field, PointerForm form);

// One line of the problem list on standard output; returns 0. block is the
// pointer's number as read; the file position is its 32-bit product.
int report_problem_line(const MemoBlockInfo* info, std::int32_t record_number, const char* field,
                        std::int64_t block, std::uint16_t block_size, int code);

struct ConversionRun {
  RunMode mode = RunMode::kCheck;
  // The input table's name as formed (".DBF" added when it has none) and as
  // found on the disk; the latter's extension sets the letter case of the
  // extensions formed for the table's other files.
  std::string table_name;
  std::string table_on_disk;
  DbfTable* input_table = nullptr;
  DbfTable* output_table = nullptr;  // the input table itself in in-place mode
  std::vector<FieldDescriptor*> memo_fields;
  std::vector<MemoFieldUse> memo_uses;  // one for each of memo_fields
  MemoFile* old_memo = nullptr;
  MemoFile* new_memo = nullptr;  // old_memo in check mode
  MemoBlockInfo* old_block = nullptr;
  MemoBlockInfo* new_block = nullptr;  // old_block in check mode
  // A Visual FoxPro table keeps its own version byte; its memo file is of the
  // FoxPro kind, and its memo fields hold binary pointers.
  bool visual_foxpro = false;
  // A dBASE 7 table keeps its own version byte too; its memo file is of the
  // dBASE IV kind.
  bool dbase7 = false;
  MemoKind old_kind = 0;
  MemoKind new_kind = 0;
  std::uint8_t new_version = 0;  // the version byte that a written table header gets
  std::int32_t old_total_blocks = 0;
  std::int32_t next_new_block = 0;
  bool new_block_size_given = false;
  std::vector<std::uint8_t> transfer_buffer;
  std::uint32_t input_record_count = 0;
  std::uint32_t record_index = 0;
  bool record_changed = false;
  bool eof_char_seen = false;

  std::int32_t memo_count = 0;
  std::int32_t smallest_memo = 0;
  std::int32_t largest_memo = 0;
  std::int32_t raw_total = 0;
  std::int32_t overhead_total = 0;
  std::int32_t blocks_total = 0;

  // Owners of what the run creates; the fields above only borrow.
  DbfTablePtr input_owner;
  DbfTablePtr output_owner;
  MemoFilePtr old_memo_owner;
  MemoFilePtr new_memo_owner;

  // In-place mode: the scratch memo file and the deferred record changes.
  // Changed records are kept aside until the new memo file is complete: the
  // original bytes of their flag byte and memo pointers in the journal beside
  // the table, the whole records as they are to be written in a scratch file
  // (driver/journal.h). Records are journaled in file order, so the commit
  // writes them front to back without reading the table again.
  std::string scratch_memo_name;
  std::string final_memo_name;  // the new memo file's name as formed
  std::string commit_target;    // the name it is renamed to (its case as on the disk)
  std::string journal_name;
  Journal* journal = nullptr;
  FileStamp table_stamp;                     // the table's size and time when opened
  PackPrefetch* prefetch = nullptr;          // reading ahead during a pack's scan
  std::vector<std::uint8_t> original_bytes;  // flag byte and pointers as read, each field's width
};

bool in_pack_mode(const ConversionRun& run);

// The threads a run may use: KORVATE_THREADS (1 to 64), else one. The
// program is one single-threaded process unless the setting asks for more;
// with more, other threads measure a check's memos, format a listing's lines
// and read a pack's memos ahead, and the results are the same byte for byte.
std::size_t run_threads();

// The name of a file beside the input table (its memo file, the scratch memo
// file, the journal): the table's name as formed with ext (".DBT") in place of its
// extension, the extension in the letter case of the table's on the disk.
std::string table_file_name(const ConversionRun& run, const char* ext);

// Reports the error state and ends the program with exit status 2; the second
// form records code, file and item first.
[[noreturn]] void fail_run();
[[noreturn]] void fail_run_with(std::int16_t code, const char* file, const char* item);

// Phases. Every failure ends the program through err_report(1).
void run_setup(ConversionRun& run, int argc, char** argv);
void run_scan(ConversionRun& run);
void run_finish(ConversionRun& run);

// Reading ahead for a pack (driver/prefetch.cpp): `threads` threads read the
// memos of the records that the scan comes to next and hand them to the old
// memo file's slot just before the scan reads them. nullptr when the table is
// too small for it to pay or no thread could be started.
PackPrefetch* prefetch_start(const ConversionRun& run, std::size_t threads);
// Before the scan reads the memo of the field (index in memo_fields) of the
// record (index in the table), at the block its pointer names.
void prefetch_supply(PackPrefetch* p, std::uint32_t record, std::size_t field, std::int64_t block);
void prefetch_stop(PackPrefetch* p);
// Stops the reading ahead under way, if any (a run that fails).
void prefetch_stop_active();

// Memo transfer (pack mode), of the memo of memo field `field` (index in
// memo_fields) that old_block describes.
void transfer_memo(ConversionRun& run, std::size_t field);
void rewrite_pointer(ConversionRun& run, std::size_t field, std::int32_t old_block, int code);
void write_back_record(ConversionRun& run);
char* memo_to_upper(char* buffer, std::size_t count);
char* memo_to_lower(char* buffer, std::size_t count);
// "%*ld" into one shared 20-character buffer, valid until the next call.
const char* long_to_text(long value, int width);

// Files that the run has created and that a fatal stop removes again, in the
// order they were made.
void remember_created(const std::string& name);
void forget_created();

// Looks at a journal beside the table, right after the table file is opened
// and locked and before anything of it is read. A journal that fits the table
// tells of an in-place pack that ended before its end: an in-place pack
// finishes or undoes it (and says so on standard error); other runs stop at it.
// One that does not fit is left alone; a torn one an in-place pack removes.
// A failure ends the run with the error of the failing operation.
void examine_journal(ConversionRun& run);

// In-place commit: deferred records, then the replacement of the memo file.
// journal_open makes the journal; the .DBC file must exist by then.
void journal_open(ConversionRun& run);
void journal_record(ConversionRun& run);
// Writes the deferred records and the header into the input table and puts the
// new memo file in the place of the old one; on any failure the input table is
// restored and the error reported.
void commit_in_place(ConversionRun& run, const std::string& final_name);

// The program: set-up, scan, finishing; returns the exit status.
int run_main(int argc, char** argv);
