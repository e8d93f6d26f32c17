// Recovery of an in-place pack that ended before its end: the journal beside
// the table examined before anything of the table is read, and the pack it
// tells of finished or undone (journal/journal.h has the journal's format).
#include "driver/inplace/recovery.h"

#include "driver/program.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "dbf/field.h"
#include "journal/journal.h"
#include "support/error.h"
#include "support/file_ops.h"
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

// Whether the names a journal records name the files that this run's names
// name (for the kinds the journal records), whatever their spelling.
bool names_fit(const ConversionRun& run, const JournalHead& h) {
  const PackNames n = pack_names(run, h.old_kind, h.new_kind);
  return path_same_file(h.old_memo.c_str(), n.old_memo.c_str()) &&
         path_same_file(h.scratch_memo.c_str(), n.scratch.c_str()) &&
         (path_same_file(h.final_memo.c_str(), n.final_memo.c_str()) ||
          path_same_file(h.final_memo.c_str(), n.final_beside_old.c_str()));
}

// The table as its header and descriptors give it now, through a handle of
// its own (the run's holds the lock). A layout that cannot be read ends the
// run as reading it for the run would.
JournalTableShape table_shape(const ConversionRun& run) {
  const DbfTablePtr owner(dbf_new());
  DbfTable* t = owner.get();
  if (t == nullptr) fail_run();
  if (dbf_open_file(t, run.table_name.c_str(), 0) != 0 || dbf_read_layout(t) != 0) fail_run();
  JournalTableShape shape;
  shape.header_size = dbf_header_size(t);
  shape.record_size = dbf_record_size(t);
  shape.record_count = dbf_record_count(t);
  shape.file_size = dbf_file_size(t);
  const std::uint8_t* block = dbf_header_original(t);
  shape.header_block.assign(block, block + dbf_header_block_bytes(t));
  shape.terminator_at = dbf_terminator_position(t);
  const bool vfp = dbf_is_visual_foxpro(t);
  const std::uint8_t* base = dbf_record_buffer(t);
  for (int i = 0; i < dbf_field_count(t); ++i) {
    const FieldDescriptor* f = dbf_field_at(t, i);
    if (field_memo_use(f, vfp) == FieldMemoUse::kNone) continue;
    shape.fields.push_back({static_cast<std::uint16_t>(field_data(f) - base), field_length(f)});
  }
  dbf_close(t);
  return shape;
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
      memo_print_of(h.scratch_memo.c_str(), &found) && same_print(found, h.new_print);
  if (!scratch_is_new && memo_print_of(h.final_memo.c_str(), &found) &&
      same_print(found, h.new_print)) {
    // Renamed: what is left is the old memo file of another extension.
    if (!path_same_file(h.final_memo.c_str(), h.old_memo.c_str())) {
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

namespace {

// Removes the scratch memo file beside a journal that was never sealed only
// where it is provably that pack's: the journal names it, and it is the new
// memo file whose fingerprint the journal recorded. Anything else of that
// name stays (and stops the pack that would make one).
void remove_proven_scratch(const ConversionRun& run, const JournalHead& h) {
  const std::string scratch = pack_names(run, h.old_kind, h.new_kind).scratch;
  MemoPrint found;
  if (h.new_print.size != 0 && path_same_file(h.scratch_memo.c_str(), scratch.c_str()) &&
      memo_print_of(scratch.c_str(), &found) && same_print(found, h.new_print)) {
    remove_left_over(scratch);
  }
}

}  // namespace

void examine_journal(ConversionRun& run) {
  Journal& j = g_examined;
  j = Journal{};
  // The journal's name is the same for every memo kind.
  j.name = pack_names(run, run.old_kind, run.new_kind).journal;
  if (path_entry_kind(j.name.c_str()) != EntryKind::kRegular) return;
  bool failed = false;
  const JournalState state = journal_examine(j, run.table_name, &failed);
  if (failed) fail_run();
  const bool in_place = run.mode == RunMode::kInPlace;
  switch (state) {
    case JournalState::kNone:
    case JournalState::kForeign: return;
    case JournalState::kOpen:
      // Written when a pack ended, before the table was touched.
      if (!in_place) return;
      remove_proven_scratch(run, j.head);
      if (journal_remove(j) != 0) fail_run();
      return;
    case JournalState::kDamaged:
      // The table may hold part of that pack, and what would tell how much
      // is lost: nothing of it may be read, nothing of the pack removed.
      fail_run_with(ERR_EXISTS, j.name.c_str(), "damaged journal of an interrupted pack");
    case JournalState::kWhole: break;
  }
  if (!names_fit(run, j.head)) return;
  const JournalTableShape shape = table_shape(run);
  if (!journal_fits(j, shape)) {
    // Stale where the table holds its original bytes at every entry (a
    // backup put back, a pack that never touched it); otherwise the table
    // holds part of the pack, changed since.
    if (journal_holds_new_bytes(j, shape.file_size)) {
      fail_run_with(ERR_EXISTS, j.name.c_str(), "interrupted pack no longer fits the table");
    }
    return;
  }
  // Only a run that was asked to write the table acts on its journal.
  if (!in_place) {
    fail_run_with(ERR_EXISTS, j.name.c_str(), "interrupted pack: pack in place to finish it");
  }
  recover(run, j);
}
