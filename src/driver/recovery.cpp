// Recovery of an in-place pack that ended before its end: the journal beside
// the table examined before anything of the table is read, and the pack it
// tells of finished or undone (driver/journal.h has the journal's format).
#include "driver/recovery.h"

#include "driver/program.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "driver/journal.h"
#include "support/error.h"
#include "support/file_ops.h"
#include "support/file_slot.h"
#include "support/path.h"
#include "support/platform.h"

namespace {

// The journal examined (whose name the error state may reference up to the end).
Journal g_examined;

// Removes a scratch file of the pack that a kill left: only a plain file of
// the name that this run forms, never what a link of that name reaches.
void remove_left_over(const std::string& name) {
  if (path_entry_kind(name.c_str()) != EntryKind::kRegular || path_is_linked(name.c_str())) return;
  if (file_remove(name.c_str()) != 0) fail_run_with(ERR_DELETE, name.c_str(), nullptr);
  dir_sync(name.c_str());
}

bool same_base(const std::string& a, const std::string& b) {
  return std::strcmp(path_base_name(a.c_str()), path_base_name(b.c_str())) == 0;
}

// Whether the names a journal records are those that this run forms from the
// table's name and the kinds the journal records, byte for byte.
bool names_fit(const ConversionRun& run, const JournalHead& h) {
  const std::string old_memo = table_file_name(run, memo_kind_ext(h.old_kind));
  const char* ext = memo_kind_ext(h.new_kind);
  return same_base(h.old_memo, old_memo) &&
         same_base(h.scratch_memo, table_file_name(run, ".DBC")) &&
         (same_base(h.final_memo, table_file_name(run, ext)) ||
          same_base(h.final_memo,
                    path_form_name(path_resolve_case(old_memo.c_str()), ext, run.table_on_disk)));
}

// The shape of the table as its header gives it now; false when it cannot be
// read (the open that follows reports that).
bool table_shape(const std::string& table, JournalTableShape* out) {
  const std::int16_t slot = file_open(table.c_str(), FM_READ | FM_BINARY);
  if (slot == -1) return false;
  std::uint8_t block[kDbfHeaderBytes] = {};
  const std::int32_t size = file_length(slot);
  const std::int32_t got = size < 0 ? -1 : file_read(slot, block, sizeof block);
  file_close(slot);
  if (got < 0) return false;
  const DbfShape shape = dbf_shape_of(block, static_cast<std::size_t>(got));
  out->header_size = shape.header_size;
  out->record_size = shape.record_size;
  out->record_count = shape.record_count;
  out->file_size = size;
  return true;
}

bool same_print(const MemoPrint& a, const MemoPrint& b) {
  return a.size == b.size && a.check == b.check;
}

// Finishes or undoes the pack that a fitting journal tells of. The memo files'
// fingerprints tell how far it came.
void recover(const ConversionRun& run, Journal& j) {
  const JournalHead& h = j.head;
  if (path_is_linked(h.table.c_str()) || path_is_linked(h.old_memo.c_str()) ||
      path_is_linked(h.final_memo.c_str())) {
    fail_run_with(ERR_PARAM, nullptr, "linked file needs /O");
  }
  MemoPrint found;
  // The scratch file still holding the new memo file means the rename was not
  // reached, even where the file under the final name looks the same: a pack
  // of a memo file with no room to win can write one of the same size and the
  // same first bytes, and taking that for done would remove the new file.
  const bool scratch_is_new =
      memo_print_of(h.scratch_memo.c_str(), &found) && same_print(found, j.new_print);
  if (!scratch_is_new && memo_print_of(h.final_memo.c_str(), &found) &&
      same_print(found, j.new_print)) {
    // Renamed: what is left is the old memo file of another extension.
    if (path_resolve_case(h.final_memo.c_str()) != path_resolve_case(h.old_memo.c_str())) {
      remove_left_over(h.old_memo);
    }
    remove_left_over(h.scratch_memo);
    if (journal_remove(j) != 0) fail_run();
    std::fprintf(stderr, "Interrupted pack completed: %s\n", run.table_name.c_str());
    return;
  }
  if (memo_print_of(h.old_memo.c_str(), &found) && same_print(found, h.old_print)) {
    if (journal_restore(j) != 0) fail_run();
    remove_left_over(h.scratch_memo);
    if (journal_remove(j) != 0) fail_run();
    std::fprintf(stderr, "Interrupted pack undone: %s restored\n", run.table_name.c_str());
    return;
  }
  fail_run_with(ERR_EXISTS, j.name.c_str(), "interrupted pack cannot be decided");
}

}  // namespace

void examine_journal(ConversionRun& run) {
  Journal& j = g_examined;
  j = Journal{};
  j.name = table_file_name(run, ".DBJ");
  if (path_entry_kind(j.name.c_str()) != EntryKind::kRegular) return;
  JournalTableShape shape;
  if (!table_shape(run.table_name, &shape)) return;
  bool failed = false;
  const JournalState state = journal_examine(j, run.table_name, shape, &failed);
  if (failed) fail_run();
  const bool in_place = run.mode == RunMode::kInPlace;
  if (state == JournalState::kTorn) {
    // Written when a pack ended, before the table was touched. Only the file
    // of exactly the journal's name is the table's.
    if (!in_place || std::strcmp(path_base_name(path_resolve_case(j.name.c_str()).c_str()),
                                 path_base_name(j.name.c_str())) != 0) {
      return;
    }
    remove_left_over(table_file_name(run, ".DBC"));
    if (journal_remove(j) != 0) fail_run();
    return;
  }
  if (state != JournalState::kWhole || !names_fit(run, j.head) || !journal_entries_fit(j)) return;
  // Only a run that was asked to write the table acts on its journal.
  if (!in_place) {
    fail_run_with(ERR_EXISTS, j.name.c_str(), "interrupted pack: pack in place to finish it");
  }
  recover(run, j);
}
