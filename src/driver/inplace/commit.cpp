// The in-place commit. During the scan the input table is left alone: the
// changes of each record go to the journal beside the table (journal/journal.h).
// Once the new memo file is complete and on the disk, the journal is sealed and
// flushed, the changes are written into the table, and the new memo file takes
// the old one's place. Any failure on the way writes the table's original bytes
// back, so that the table and its memo file stay as they were, and is then
// reported. A run that ends without a chance to do so (a kill, a power cut)
// leaves the journal, and the next run finishes or undoes the pack from it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "driver/inplace/commit.h"

#include "driver/program.h"
#include "driver/undo.h"
#include "support/checksum.h"
#include "support/error.h"
#include "support/fault.h"
#include "support/file_ops.h"
#include "support/file_slot.h"
#include "support/platform.h"

namespace {

// The journal of this run (whose name the error state may reference up to
// the end).
Journal g_journal;

// The header block as the commit wrote it: the original one until then.
std::uint8_t g_header_written[kDbfHeaderBytes];

// The table is read through a reader of its own, in windows of this size.
constexpr std::size_t kReadWindow = std::size_t{256} * 1024;

// Reports the failure that led here (the error state stands as the step that
// failed left it) while the journal and the scratch memo file stay for the
// next in-place pack, and a line after the report names the journal.
[[noreturn]] void stop_keeping_journal(ConversionRun& run) {
  forget_created();
  err_report(0);
  std::fprintf(stderr, "\nTable not restored, journal kept: %s\n", run.journal->name.c_str());
  end_reported_run();
}

// Puts the original bytes back and reports the failure that led here. When
// the table does not hold its original bytes afterwards, the journal and the
// scratch memo file stay.
[[noreturn]] void fail_restored(ConversionRun& run) {
  const ErrorState failure = err_save();
  if (dbf_slot(run.input_table) != -1) dbf_close(run.input_table);
  bool restored = false;
  try {
    restored = journal_restore(*run.journal) == 0 || journal_table_is_original(*run.journal);
  } catch (const std::bad_alloc&) {
    // Without memory to read the table back, what it holds is unknown: the
    // journal stays, and the next in-place pack decides.
    restored = false;
  }
  err_restore(failure);
  if (restored) fail_run();
  stop_keeping_journal(run);
}

// Another program wrote the table or the memo file while the commit wrote
// the table: the original bytes go back only where the commit's own bytes
// stand, so that every byte the other program wrote stays, beside the old
// memo file; then the scratch memo file and the journal go, and the run stops.
[[noreturn]] void stop_changed(ConversionRun& run, const char* what) {
  if (dbf_slot(run.input_table) != -1) dbf_close(run.input_table);
  bool undone = false;
  try {
    undone = journal_undo_written(*run.journal, g_header_written) == 0;
  } catch (const std::bad_alloc&) {
    // Putting back every original byte would write over the other program's:
    // the journal stays for the next in-place pack to decide.
    undone = false;
  }
  if (!undone) stop_keeping_journal(run);
  fail_run_with(ERR_STOP, nullptr, what);
}

constexpr const char* kTableChanged = "table changed during the pack";
constexpr const char* kMemoChanged = "memo file changed during the pack";

// Reads n bytes from `at` on through the reader; false when the file ends
// before them or a read fails.
bool read_span(FileReader* reader, std::int64_t at, std::size_t n, std::uint8_t* to) {
  while (n > 0) {
    const std::uint8_t* bytes = nullptr;
    const std::int64_t got = file_reader_view(reader, at, n, &bytes);
    if (got <= 0) return false;
    const auto count = static_cast<std::size_t>(got);
    std::memcpy(to, bytes, count);
    to += count;
    at += got;
    n -= count;
  }
  return true;
}

// A reader of the table of its own; made before the journal is sealed, so
// that one that cannot be had stops the pack before the table is touched.
// It reads nothing until it is first asked.
FileReaderPtr table_reader(ConversionRun& run) {
  FileReaderPtr reader{file_reader_new(dbf_slot(run.input_table), kReadWindow)};
  if (!reader) fail_run_with(ERR_READ, dbf_name(run.input_table), nullptr);
  return reader;
}

// Whether the table's size is still the one it had when the run opened it (a
// program that appends records changes it).
bool table_size_kept(const ConversionRun& run) {
  FileStamp now;
  return path_stamp(dbf_name(run.input_table), &now) && now.size == run.table_stamp.size;
}

// The journaled records in file order: consecutive ones go out as one run of
// writes, with a seek only where unchanged records lie between them. Each
// record must hold what the scan read, right before it is written: where
// another program changed it after the seal, the commit stops there.
void write_records(ConversionRun& run, FileReader* reader) {
  DbfTable* t = run.input_table;
  Journal& j = *run.journal;
  const JournalHead& h = j.head;
  if (journal_records_rewind(j) != 0) fail_restored(run);
  std::uint8_t* record = dbf_record_buffer(t);
  std::vector<std::uint8_t> original(journal_original_bytes(h));
  std::vector<std::uint8_t> scanned(h.record_size);
  std::vector<std::uint8_t> held(h.record_size);
  for (std::uint32_t i = 0; i < j.entries; ++i) {
    std::uint32_t index = 0;
    if (journal_next_record(j, &index, record, original.data()) != 1) fail_restored(run);
    std::memcpy(scanned.data(), record, scanned.size());
    scanned[0] = original[0];
    std::size_t from = 1;
    for (const JournalField& f : h.fields) {
      std::memcpy(scanned.data() + f.offset, original.data() + from, f.width);
      from += f.width;
    }
    const std::int32_t at = dbf_record_position(h.header_size, h.record_size, index);
    if (!read_span(reader, at, held.size(), held.data()) || held != scanned) {
      stop_changed(run, kTableChanged);
    }
    if (dbf_seek_record(t, static_cast<std::int32_t>(index), 0) != 0) fail_restored(run);
    if (dbf_write_record(t) != 0) fail_restored(run);
  }
}

// The header block and its terminator, where they still hold what the table
// held when the run opened it.
void write_header(ConversionRun& run, FileReader* reader) {
  DbfTable* t = run.input_table;
  const JournalHead& h = run.journal->head;
  std::vector<std::uint8_t> held(h.header_block.size());
  std::uint8_t end = 0;
  if (!read_span(reader, 0, held.size(), held.data()) || held != h.header_block ||
      (h.terminator_read &&
       (!read_span(reader, h.terminator_at, 1, &end) || end != h.terminator))) {
    stop_changed(run, kTableChanged);
  }
  dbf_set_version(t, run.new_version);
  if (dbf_write_header(t) != 0) fail_restored(run);
  dbf_header_image(t, g_header_written);
}

// Reads the written table back: it must hold every record and the header as
// the commit wrote them, at its size as found.
bool table_holds_written(ConversionRun& run, FileReader* reader) {
  Journal& j = *run.journal;
  const JournalHead& h = j.head;
  if (journal_records_rewind(j) != 0) fail_restored(run);
  std::vector<std::uint8_t> record(h.record_size);
  std::vector<std::uint8_t> held(h.record_size);
  for (std::uint32_t i = 0; i < j.entries; ++i) {
    std::uint32_t index = 0;
    if (journal_next_record(j, &index, record.data()) != 1) fail_restored(run);
    const std::int32_t at = dbf_record_position(h.header_size, h.record_size, index);
    if (!read_span(reader, at, held.size(), held.data()) || held != record) return false;
  }
  const std::size_t n = h.header_block.size();
  held.resize(n);
  if (!read_span(reader, 0, n, held.data()) ||
      !std::equal(held.begin(), held.end(), g_header_written)) {
    return false;
  }
  std::uint8_t end = 0;
  if (h.terminator_at < h.header_size &&
      (!read_span(reader, h.terminator_at, 1, &end) || end != kDbfHeaderEnd)) {
    return false;
  }
  return table_size_kept(run);
}

}  // namespace

bool table_check_value(DbfTable* t, std::uint64_t* check) {
  FileReaderPtr reader{file_reader_new(dbf_slot(t), kReadWindow)};
  if (!reader) return false;
  ByteHash hash;
  for (std::int64_t at = 0;;) {
    const std::uint8_t* bytes = nullptr;
    const std::int64_t got = file_reader_view(reader.get(), at, kReadWindow, &bytes);
    if (got < 0) return false;
    if (got == 0) break;
    hash.update(bytes, static_cast<std::size_t>(got));
    at += got;
  }
  *check = hash.value();
  return true;
}

void journal_open(ConversionRun& run) {
  DbfTable* t = run.input_table;
  Journal& j = g_journal;
  j = Journal{};
  run.journal = &j;
  j.name = run.names.journal;
  JournalHead& h = j.head;
  const std::uint8_t* block = dbf_header_original(t);
  h.header_block.assign(block, block + dbf_header_block_bytes(t));
  h.terminator_at = dbf_terminator_position(t);
  const int got = dbf_read_byte(t, h.terminator_at, &h.terminator);
  if (got < 0) fail_run();
  h.terminator_read = got == 1;
  h.header_size = dbf_header_size(t);
  h.record_size = dbf_record_size(t);
  h.record_count = dbf_record_count(t);
  h.old_kind = run.old_kind;
  h.new_kind = run.new_kind;
  h.fields.clear();
  const std::uint8_t* base = dbf_record_buffer(t);
  for (const FieldDescriptor* f : run.memo_fields) {
    h.fields.push_back({static_cast<std::uint16_t>(field_data(f) - base), field_length(f)});
  }
  h.table = run.table_name;
  h.old_memo = run.names.old_memo;
  h.scratch_memo = run.names.scratch;
  h.final_memo = run.commit_target;
  if (!memo_print_of(memo_name(run.old_memo), &h.old_print)) {
    fail_run_with(ERR_READ, memo_name(run.old_memo), nullptr);
  }
  run.original_bytes.assign(journal_original_bytes(h), 0);
  bool made = false;
  const int created = journal_create(j, &made);
  if (made) remember_created(j.name);
  if (created != 0) fail_run();
}

void journal_record(ConversionRun& run) {
  if (journal_add(*run.journal, run.record_index, run.original_bytes.data(),
                  dbf_record_buffer(run.input_table)) != 0) {
    fail_run();
  }
}

namespace {

// The new memo file whole and on the disk and closed; its fingerprint.
MemoPrint finish_new_memo(ConversionRun& run, const std::string& scratch) {
  if (memo_sync(run.new_memo) != 0) fail_run();
  if (memo_close(run.new_memo) != 0) fail_run();
  MemoPrint new_print;
  if (!memo_print_of(scratch.c_str(), &new_print)) {
    fail_run_with(ERR_READ, scratch.c_str(), nullptr);
  }
  return new_print;
}

// The lock binds only runs of this program: another program may have written
// the table or the memo file meanwhile, and its changes would be lost. Whole-
// second times leave a save within the same second unseen: the time of the
// last change of the file itself, which no program can set back, and the
// table's bytes tell it. Either change stops the run before the seal.
void check_unchanged_before_seal(ConversionRun& run, const std::string& old_name) {
  DbfTable* t = run.input_table;
  fault_pause_at("seal");
  fault_table_hook(dbf_name(t));
  FileStamp now;
  std::uint64_t check = 0;
  if (!path_stamp(dbf_name(t), &now) || !(now == run.table_stamp) ||
      !table_check_value(t, &check) || check != run.table_check) {
    journal_close(*run.journal);
    fail_run_with(ERR_STOP, nullptr, kTableChanged);
  }
  if (!path_stamp(old_name.c_str(), &now) || !(now == run.memo_stamp)) {
    journal_close(*run.journal);
    fail_run_with(ERR_STOP, nullptr, kMemoChanged);
  }
}

// After the seal: the records and the header written into the table and on
// the disk, then read back. Other programs may still write between the seal
// and the rename: each record is compared right before it is written, and
// the whole table once more once it is on the disk.
void write_table(ConversionRun& run, FileReader* reader, FileReader* back,
                 const std::string& old_name) {
  try {
    if (!table_size_kept(run)) stop_changed(run, kTableChanged);
    write_records(run, reader);
    write_header(run, reader);
    if (dbf_sync(run.input_table) != 0) fail_restored(run);
    fault_pause_at("written");
    if (!table_holds_written(run, back)) stop_changed(run, kTableChanged);
    FileStamp now;
    if (!path_stamp(old_name.c_str(), &now) || !(now == run.memo_stamp)) {
      stop_changed(run, kMemoChanged);
    }
  } catch (const std::bad_alloc&) {
    // The table may hold some of the pack's bytes: they go back before the
    // run stops, and the journal stays where they cannot.
    err_set(ERR_MEMORY, nullptr, "memory");
    fail_restored(run);
  }
}

// The new memo file under its final name in one rename, the old one never
// gone first; then the old one removed where its name is another.
void replace_memo_file(ConversionRun& run, const std::string& scratch, const std::string& old_name,
                       const std::string& final_name) {
  file_copy_access(old_name.c_str(), scratch.c_str());
  if (file_replace(scratch.c_str(), final_name.c_str()) != 0) {
    err_set(ERR_RENAME, memo_name(run.new_memo), nullptr);
    fail_restored(run);
  }
  // From here on the pack is done as far as the journal tells: a failure to
  // make the directory durable cannot be undone, and the next flush does it.
  dir_sync(final_name.c_str());
  if (path_resolve_case(final_name.c_str()) == path_resolve_case(old_name.c_str())) return;
  if (file_remove(old_name.c_str()) != 0) {
    err_set(ERR_DELETE, memo_name(run.old_memo), nullptr);
    // Put the scratch file back, so that the old memo file stays the table's.
    // Where that fails too, the new memo file stands under its final name:
    // the pack is then done as far as the journal tells, which is kept for
    // the next in-place pack to complete it.
    if (file_replace(final_name.c_str(), scratch.c_str()) != 0) {
      forget_created();
      fail_run();
    }
    dir_sync(final_name.c_str());
    fail_restored(run);
  }
  dir_sync(old_name.c_str());
}

}  // namespace

void commit_in_place(ConversionRun& run, const std::string& final_name) {
  const std::string old_name = memo_name(run.old_memo);
  const std::string scratch = memo_name(run.new_memo);

  // The new memo file and the journal are whole and on the disk before the
  // table changes.
  const MemoPrint new_print = finish_new_memo(run, scratch);
  check_unchanged_before_seal(run, old_name);
  std::copy(run.journal->head.header_block.begin(), run.journal->head.header_block.end(),
            g_header_written);
  // What the commit reads with: the table as it goes, and the table read back
  // once it is written.
  const FileReaderPtr reader = table_reader(run);
  const FileReaderPtr back = table_reader(run);
  // The last point where a break takes the pack back. From the journal's seal
  // on, the commit finishes first.
  break_point();
  signals_hold(true);
  if (journal_seal(*run.journal, new_print) != 0) fail_run();

  fault_pause_at("sealed");
  write_table(run, reader.get(), back.get(), old_name);
  try {
    if (dbf_close(run.input_table) != 0) fail_restored(run);
    memo_close(run.old_memo);
    replace_memo_file(run, scratch, old_name, final_name);
  } catch (const std::bad_alloc&) {
    // The table holds the pack's bytes, and the new memo file may or may not
    // stand under its final name: the journal and the scratch file stay, and
    // the next in-place pack tells which from the memo files.
    err_set(ERR_MEMORY, nullptr, "memory");
    stop_keeping_journal(run);
  }
  forget_created();
  if (journal_remove(*run.journal) != 0) fail_run();
  signals_hold(false);
  // A break that came during the commit ends the process now that the pack
  // is complete and its journal gone.
  break_point();
}
