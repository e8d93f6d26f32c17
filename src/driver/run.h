// driver/run.h: the state of one run of the program, which its phases (set-up,
// the record scan with the memo transfer in pack mode, the commit of an
// in-place pack, finishing) read and change in turn on the main thread. Other
// threads never read it: each of their jobs gets a copy of what it needs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/options.h"
#include "dbf/dbf_table.h"
#include "dbf/pointer_codec.h"
#include "journal/journal.h"
#include "memo/memo_file.h"
#include "support/file_ops.h"
#include "support/file_slot.h"
#include "support/path.h"
#include "support/platform.h"

template <auto Release>
struct Releaser {
  template <class T>
  void operator()(T* p) const noexcept {
    Release(p);
  }
};
using DbfTablePtr = std::unique_ptr<DbfTable, Releaser<&dbf_delete>>;
using MemoFilePtr = std::unique_ptr<MemoFile, Releaser<&memo_delete>>;
using FileReaderPtr = std::unique_ptr<FileReader, Releaser<&file_reader_delete>>;

enum class RunMode { kCheck, kNewTable, kInPlace };

struct PackPrefetch;

// Memo data is copied in pieces of at most this many bytes: each piece is read,
// its letter case converted and written before the next, so that a break is
// seen between pieces and the new memo file takes one write a piece (which
// fixes the points at which a run that is cut off can have stopped). The
// buffer they pass through (`transfer_buffer`) is larger: it is also the
// scratch space of the dBASE III measuring scan, which reads whole blocks
// many at a time.
constexpr std::size_t TRANSFER_BUFFER_BYTES = 1000;
static_assert(TRANSFER_BUFFER_BYTES <= kSlotMaxCount, "a piece is one read and one write");

// How the scan treats one memo field.
struct MemoFieldUse {
  PointerForm form = PointerForm::kText;
  // A general, picture, binary or blob field: FoxPro blocks of picture and
  // object type are in use for it, as text blocks are.
  bool object = false;
  // Its memos are copied unchanged whatever /CU and /CL say.
  bool binary = false;
};

// The files of an in-place pack of the table from a memo file of kind
// old_kind to one of new_kind, as this run forms their names: the old memo
// file, the scratch memo file (".DBC"), the journal (".DBJ"), and the final
// memo file's name as formed and as made beside the old memo file (its base in
// the letter case found on the disk), which a new file of that name gets when
// none exists yet.
struct PackNames {
  std::string old_memo;
  std::string scratch;
  std::string journal;
  std::string final_memo;
  std::string final_beside_old;
};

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
  // The lines of problems listed: Deleted, Lost, Too big, Hex code and EOF
  // char (not the lines of sound memos that /I lists).
  long problem_lines = 0;

  // Owners of what the run creates; the fields above only borrow.
  DbfTablePtr input_owner;
  DbfTablePtr output_owner;
  MemoFilePtr old_memo_owner;
  MemoFilePtr new_memo_owner;

  // In-place mode: the scratch memo file and the deferred record changes.
  // Changed records are kept aside until the new memo file is complete: the
  // original bytes of their flag byte and memo pointers in the journal beside
  // the table, the whole records as they are to be written in a scratch file
  // (journal/journal.h). Records are journaled in file order, so the commit
  // writes them front to back without reading the table again.
  PackNames names;
  std::string commit_target;  // the name the new memo file is renamed to
  Journal* journal = nullptr;
  // The table's stamp and the check value of its bytes, and the old memo
  // file's stamp, when the run opened them.
  FileStamp table_stamp;
  std::uint64_t table_check = 0;
  FileStamp memo_stamp;
  PackPrefetch* prefetch = nullptr;  // reading ahead during a pack's scan (pack_scan owns it)
  std::vector<std::uint8_t> original_bytes;  // flag byte and pointers as read, each field's width
};

inline bool in_pack_mode(const ConversionRun& run) { return run.mode != RunMode::kCheck; }

// The name of a file beside the input table (its memo file, the scratch memo
// file, the journal): the table's name as formed with ext (".DBT") in place of its
// extension, the extension in the letter case of the table's on the disk.
inline std::string table_file_name(const ConversionRun& run, const char* ext) {
  return path_form_name(run.table_name, ext, run.table_on_disk);
}

inline PackNames pack_names(const ConversionRun& run, MemoKind old_kind, MemoKind new_kind) {
  PackNames n;
  const char* ext = memo_kind_ext(new_kind);
  n.old_memo = table_file_name(run, memo_kind_ext(old_kind));
  n.scratch = table_file_name(run, ".DBC");
  n.journal = table_file_name(run, ".DBJ");
  n.final_memo = table_file_name(run, ext);
  n.final_beside_old =
      path_form_name(path_resolve_case(n.old_memo.c_str()), ext, run.table_on_disk);
  return n;
}
