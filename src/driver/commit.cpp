// The in-place commit. During the scan the input table is left alone: the
// changes of each record go to a scratch journal. Once the new memo file is
// complete and on the disk, the changes are written into the table, and the new
// memo file takes the old one's place. Any failure on the way writes the
// table's original bytes back, so that the table and its memo file stay as they
// were, and is then reported.
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/run.h"
#include "support/error.h"
#include "support/file_slot.h"
#include "support/path.h"

namespace {

std::string g_scratch_memo;

std::size_t changed_bytes(const ConversionRun& run) {
  std::size_t n = 1;
  for (const FieldDescriptor* f : run.memo_fields) n += field_length(f);
  return n;
}

// The journal's stream buffer; it outlives the stream, which the program's
// end may still have to flush.
char g_journal_buffer[64 * 1024];

// What the commit has overwritten so far, to be put back on failure.
struct Undo {
  std::uint32_t records_written = 0;
  bool header_written = false;
  std::uint8_t header_block[kDbfHeaderBytes] = {};
  std::int32_t terminator_at = 0;
  std::uint8_t terminator = 0;
  bool terminator_read = false;
};

bool write_at(std::int16_t slot, std::int32_t at, const std::uint8_t* bytes, std::size_t n) {
  return file_seek(slot, at, 0) == at &&
         file_write(slot, bytes, static_cast<std::uint16_t>(n)) == static_cast<std::int32_t>(n);
}

// Writes the original bytes back through a slot of its own. The error state
// is not touched: the failure that led here is the one reported.
void restore_table(ConversionRun& run, const Undo& undo) {
  DbfTable* t = run.input_table;
  if (dbf_slot(t) != -1) {
    file_close(dbf_slot(t));
    t->slot = -1;
  }
  const std::int16_t slot = file_open(dbf_name(t), FM_UPDATE | FM_BINARY);
  if (slot == -1) return;
  if (undo.header_written) {
    const std::size_t block = dbf_version(t) == 2 ? kDbf2HeaderBytes : kDbfHeaderBytes;
    write_at(slot, 0, undo.header_block, block);
    if (undo.terminator_read) write_at(slot, undo.terminator_at, &undo.terminator, 1);
  }
  std::vector<std::uint8_t> entry(run.journal.entry_bytes);
  std::rewind(run.journal.scratch);
  const std::uint8_t* base = dbf_record_buffer(t);
  for (std::uint32_t i = 0; i < undo.records_written; ++i) {
    if (std::fread(entry.data(), 1, entry.size(), run.journal.scratch) != entry.size()) break;
    const auto index = static_cast<std::uint32_t>(get_le32(entry.data()));
    const std::uint8_t* original = entry.data() + 4;
    const auto start =
        static_cast<std::int32_t>(dbf_header_size(t) + std::int64_t{index} * dbf_record_size(t));
    write_at(slot, start, original, 1);
    const std::uint8_t* p = original + 1;
    for (const FieldDescriptor* f : run.memo_fields) {
      write_at(slot, static_cast<std::int32_t>(start + (field_data(f) - base)), p, field_length(f));
      p += field_length(f);
    }
  }
  file_sync(slot);
  file_close(slot);
}

[[noreturn]] void fail_restored(ConversionRun& run, const Undo& undo) {
  restore_table(run, undo);
  fail_run();
}

void hold_signals(bool hold) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGQUIT);
  sigprocmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

// The journaled records in file order: consecutive ones go out as one run of
// writes, with a seek only where unchanged records lie between them.
void write_records(ConversionRun& run, Undo& undo) {
  DbfTable* t = run.input_table;
  std::vector<std::uint8_t> entry(run.journal.entry_bytes);
  std::rewind(run.journal.scratch);
  const std::size_t record_at = 4 + changed_bytes(run);
  std::uint8_t* record = dbf_record_buffer(t);
  for (std::uint32_t i = 0; i < run.journal.entries; ++i) {
    if (std::fread(entry.data(), 1, entry.size(), run.journal.scratch) != entry.size()) {
      err_set_code(ERR_READ);
      err_set_file(nullptr);
      err_set_item("scratch file");
      fail_restored(run, undo);
    }
    const auto index = static_cast<std::int32_t>(get_le32(entry.data()));
    std::memcpy(record, entry.data() + record_at, dbf_record_size(t));
    if (dbf_seek_record(t, index, 0) != 0) fail_restored(run, undo);
    ++undo.records_written;  // counted before the write: a part-write is put back too
    if (dbf_write_record(t) != 0) fail_restored(run, undo);
  }
}

void write_header(ConversionRun& run, Undo& undo) {
  DbfTable* t = run.input_table;
  std::memcpy(undo.header_block, t->header_block, sizeof undo.header_block);
  const bool dbase2 = dbf_version(t) == 2;
  undo.terminator_at = dbase2 ? kDbf2HeaderBytes + kDbf2DescriptorBytes * dbf_field_count(t)
                              : kDbfHeaderBytes + kDbfDescriptorBytes * dbf_field_count(t);
  if (file_seek(dbf_slot(t), undo.terminator_at, 0) == undo.terminator_at &&
      file_read(dbf_slot(t), &undo.terminator, 1) == 1) {
    undo.terminator_read = true;
  }
  undo.header_written = true;
  dbf_set_version(t, run.new_version);
  if (dbf_write_header(t) != 0) fail_restored(run, undo);
}

}  // namespace

void set_scratch_memo(const std::string& name) {
  g_scratch_memo = name;
  err_set_stop_hook(remove_scratch_memo);
}

void remove_scratch_memo() {
  if (!g_scratch_memo.empty()) file_remove(g_scratch_memo.c_str());
}

void journal_open(ConversionRun& run) {
  run.original_bytes.assign(changed_bytes(run), 0);
  run.journal.entry_bytes = 4 + changed_bytes(run) + dbf_record_size(run.input_table);
  run.journal.scratch = std::tmpfile();
  if (run.journal.scratch == nullptr) fail_run_with(ERR_CREATE, nullptr, "scratch file");
  std::setvbuf(run.journal.scratch, g_journal_buffer, _IOFBF, sizeof g_journal_buffer);
}

void journal_record(ConversionRun& run) {
  std::uint8_t head[4];
  put_le32(head, static_cast<std::int32_t>(run.record_index));
  const std::size_t n = changed_bytes(run);
  const std::size_t size = dbf_record_size(run.input_table);
  if (std::fwrite(head, 1, 4, run.journal.scratch) != 4 ||
      std::fwrite(run.original_bytes.data(), 1, n, run.journal.scratch) != n ||
      std::fwrite(dbf_record_buffer(run.input_table), 1, size, run.journal.scratch) != size) {
    fail_run_with(ERR_WRITE, nullptr, "scratch file");
  }
  ++run.journal.entries;
}

void commit_in_place(ConversionRun& run, const std::string& final_name) {
  DbfTable* t = run.input_table;
  const std::string old_name = memo_name(run.old_memo);
  const std::string scratch = memo_name(run.new_memo);

  // The new memo file is whole and on the disk before the table changes.
  if (memo_sync(run.new_memo) != 0) fail_run();
  if (memo_close(run.new_memo) != 0) fail_run();
  if (std::fflush(run.journal.scratch) != 0) fail_run_with(ERR_WRITE, nullptr, "scratch file");

  hold_signals(true);
  Undo undo;
  write_records(run, undo);
  write_header(run, undo);
  if (file_sync(dbf_slot(t)) != 0) {
    err_set_code(ERR_CLOSE);
    err_set_file(dbf_name(t));
    err_set_item(nullptr);
    fail_restored(run, undo);
  }
  if (dbf_close(t) != 0) fail_restored(run, undo);
  memo_close(run.old_memo);

  // The new memo file keeps the old one's permission bits.
  struct stat st {};
  if (::stat(path_resolve_case(old_name.c_str()).c_str(), &st) == 0) {
    ::chmod(path_resolve_case(scratch.c_str()).c_str(), st.st_mode & 07777);
  }
  // One rename puts the new file in place; the old file is never gone first.
  if (file_replace(scratch.c_str(), final_name.c_str()) != 0) {
    err_set_code(ERR_RENAME);
    err_set_file(memo_name(run.new_memo));
    err_set_item(nullptr);
    fail_restored(run, undo);
  }
  if (path_resolve_case(final_name.c_str()) != path_resolve_case(old_name.c_str())) {
    if (file_remove(old_name.c_str()) != 0) {
      // Put the scratch file back, so that the old memo file stays the table's.
      file_replace(final_name.c_str(), scratch.c_str());
      err_set_code(ERR_DELETE);
      err_set_file(memo_name(run.old_memo));
      err_set_item(nullptr);
      fail_restored(run, undo);
    }
  }
  // The journal is kept to the end: a failure up to here puts the table back from it.
  std::fclose(run.journal.scratch);
  run.journal.scratch = nullptr;
  g_scratch_memo.clear();
  err_set_stop_hook(nullptr);
  hold_signals(false);
}
