// The in-place commit. During the scan the input table is left alone: the
// changes of each record go to the journal beside the table (driver/journal.h).
// Once the new memo file is complete and on the disk, the journal is sealed and
// flushed, the changes are written into the table, and the new memo file takes
// the old one's place. Any failure on the way writes the table's original bytes
// back, so that the table and its memo file stay as they were, and is then
// reported. A run that ends without a chance to do so (a kill, a power cut)
// leaves the journal, and the next run finishes or undoes the pack from it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/commit.h"

#include "driver/program.h"
#include "support/error.h"
#include "support/fault.h"
#include "support/file_ops.h"
#include "support/file_slot.h"
#include "support/path.h"
#include "support/platform.h"

namespace {

// Files to remove on a fatal stop, and the journal of this run (whose name the
// error state may reference up to the end).
std::vector<std::string> g_created;
Journal g_journal;

void remove_created() {
  for (const std::string& name : g_created) file_remove(name.c_str());
  g_created.clear();
}

// Puts the original bytes back and reports the failure that led here (the
// error state stands as the failing step left it). When the table does not
// hold its original bytes afterwards, the journal and the scratch memo file
// stay for the next in-place pack, and a line after the report names the
// journal.
[[noreturn]] void fail_restored(ConversionRun& run) {
  const ErrorState failure = err_save();
  if (dbf_slot(run.input_table) != -1) dbf_close(run.input_table);
  const bool restored =
      journal_restore(*run.journal) == 0 || journal_table_is_original(*run.journal);
  err_restore(failure);
  if (restored) fail_run();
  g_created.clear();
  err_set_stop_hook(nullptr);
  err_report(0);
  std::fprintf(stderr, "\nTable not restored, journal kept: %s\n", run.journal->name.c_str());
  end_reported_run();
}

// The journaled records in file order: consecutive ones go out as one run of
// writes, with a seek only where unchanged records lie between them.
void write_records(ConversionRun& run) {
  DbfTable* t = run.input_table;
  Journal& j = *run.journal;
  if (journal_records_rewind(j) != 0) fail_restored(run);
  std::uint8_t* record = dbf_record_buffer(t);
  for (std::uint32_t i = 0; i < j.entries; ++i) {
    std::uint32_t index = 0;
    if (journal_next_record(j, &index, record) != 1) fail_restored(run);
    if (dbf_seek_record(t, static_cast<std::int32_t>(index), 0) != 0) fail_restored(run);
    if (dbf_write_record(t) != 0) fail_restored(run);
  }
}

void write_header(ConversionRun& run) {
  DbfTable* t = run.input_table;
  dbf_set_version(t, run.new_version);
  if (dbf_write_header(t) != 0) fail_restored(run);
}

}  // namespace

void remember_created(const std::string& name) {
  g_created.push_back(name);
  err_set_stop_hook(remove_created);
}

void forget_created() {
  g_created.clear();
  err_set_stop_hook(nullptr);
}

void journal_open(ConversionRun& run) {
  DbfTable* t = run.input_table;
  Journal& j = g_journal;
  j = Journal{};
  run.journal = &j;
  j.name = run.journal_name;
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
  h.old_memo = table_file_name(run, memo_kind_ext(run.old_kind));
  h.scratch_memo = run.scratch_memo_name;
  h.final_memo = run.commit_target;
  if (!memo_print_of(memo_name(run.old_memo), &h.old_print)) {
    fail_run_with(ERR_READ, memo_name(run.old_memo), nullptr);
  }
  run.original_bytes.assign(journal_original_bytes(h), 0);
  const int created = journal_create(j);
  if (created == 0 || created != ERR_EXISTS) remember_created(j.name);
  if (created != 0) fail_run();
}

void journal_record(ConversionRun& run) {
  if (journal_add(*run.journal, run.record_index, run.original_bytes.data(),
                  dbf_record_buffer(run.input_table)) != 0) {
    fail_run();
  }
}

void commit_in_place(ConversionRun& run, const std::string& final_name) {
  DbfTable* t = run.input_table;
  const std::string old_name = memo_name(run.old_memo);
  const std::string scratch = memo_name(run.new_memo);

  // The new memo file and the journal are whole and on the disk before the
  // table changes.
  if (memo_sync(run.new_memo) != 0) fail_run();
  if (memo_close(run.new_memo) != 0) fail_run();
  MemoPrint new_print;
  if (!memo_print_of(scratch.c_str(), &new_print))
    fail_run_with(ERR_READ, scratch.c_str(), nullptr);
  // The lock binds only runs of this program: another program may have
  // written the table meanwhile, and its changes would be lost.
  fault_table_hook(dbf_name(t));
  FileStamp now;
  if (!path_stamp(dbf_name(t), &now) || now.size != run.table_stamp.size ||
      now.modified != run.table_stamp.modified) {
    journal_close(*run.journal);
    fail_run_with(ERR_STOP, nullptr, "table changed during the pack");
  }
  if (journal_seal(*run.journal, new_print) != 0) fail_run();

  signals_hold(true);
  write_records(run);
  write_header(run);
  if (dbf_sync(t) != 0) fail_restored(run);
  if (dbf_close(t) != 0) fail_restored(run);
  memo_close(run.old_memo);

  file_copy_access(old_name.c_str(), scratch.c_str());
  // One rename puts the new file in place; the old file is never gone first.
  if (file_replace(scratch.c_str(), final_name.c_str()) != 0) {
    err_set(ERR_RENAME, memo_name(run.new_memo), nullptr);
    fail_restored(run);
  }
  // From here on the pack is done as far as the journal tells: a failure to
  // make the directory durable cannot be undone, and the next flush does it.
  dir_sync(final_name.c_str());
  if (path_resolve_case(final_name.c_str()) != path_resolve_case(old_name.c_str())) {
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
  forget_created();
  if (journal_remove(*run.journal) != 0) fail_run();
  signals_hold(false);
}
