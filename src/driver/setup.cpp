// Set-up of a run: banner and usage, options, the input table and its memo
// file, the new files of a pack, and the head of the report.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/setup.h"

#include "driver/program.h"
#include "driver/undo.h"

#include "driver/inplace/commit.h"
#include "driver/inplace/recovery.h"
#include "driver/scan/scan_rules.h"
#include "support/error.h"
#include "support/file_ops.h"
#include "support/path.h"
#include "support/platform.h"

namespace {

constexpr std::uint8_t kDbase2 = 2;

// Stream buffers. Tables are read and written front to back, and so is the new
// memo file: large buffers mean few system calls. The old memo file is read
// where the memos lie: a read there first asks for a little and then for more
// and more as long as the reading goes on front to back (see file_open), as
// it does when memos lie one behind the other and when a check visits them in
// the order of their blocks.
constexpr std::size_t kTableBuffer = std::size_t{64} * 1024;
constexpr std::size_t kNewMemoBuffer = std::size_t{128} * 1024;
constexpr std::size_t kOldMemoBuffer = std::size_t{256} * 1024;
// The scratch space of the dBASE III measuring scan, which searches what it
// reads for the end of a memo many blocks at a time.
constexpr std::size_t kScanBuffer = std::size_t{64} * 1024;

// --help or --version as the only argument.
bool only_argument(int argc, char** argv, const char* word) {
  return argc == 2 && std::strcmp(argv[1], word) == 0;
}

bool usage_requested(int argc, char** argv) {
  if (argc < 2) return true;
  const char* name = argv[1];
  return name[0] == '?' || (name[0] != '\0' && name[1] == '?');
}

// The memo fields: every field that points into the memo file. A table
// whose memo pointers cannot be read, or in pack mode not be rewritten
// safely, goes no further.
void check_fields(ConversionRun& run) {
  DbfTable* t = run.input_table;
  const bool vfp = run.visual_foxpro;
  const int count = dbf_field_count(t);
  for (int i = 0; i < count; ++i) {
    FieldDescriptor* f = dbf_field_at(t, i);
    const FieldMemoUse use = field_memo_use(f, vfp);
    if (use == FieldMemoUse::kNone) continue;
    MemoFieldUse u;
    u.form = field_length(f) == kBinaryPointerBytes ? PointerForm::kBinary : PointerForm::kText;
    u.object = use == FieldMemoUse::kObject;
    u.binary = field_memo_is_binary(f, vfp);
    run.memo_fields.push_back(f);
    run.memo_uses.push_back(u);
  }
  if (run.memo_fields.empty()) end_run_without_memo_fields();
  // Memo pointers are 10 bytes of text or 4 bytes binary; Visual FoxPro
  // tables have only the latter.
  for (const FieldDescriptor* f : run.memo_fields) {
    if (field_type(f) != 'M') continue;
    const int width = field_length(f);
    if (vfp ? width != kBinaryPointerBytes
            : width != kBinaryPointerBytes && width != kMemoPointerBytes) {
      fail_run_with(ERR_PARAM, nullptr,
                    vfp ? "memo field not 4 bytes wide" : "memo field not 10 bytes wide");
    }
  }
  if (!in_pack_mode(run)) return;
  // Rewritten pointers must land on their own fields.
  std::uint32_t lengths = 1;
  for (int i = 0; i < count; ++i) lengths += field_length(dbf_field_at(t, i));
  if (lengths != dbf_record_size(t)) {
    fail_run_with(ERR_PARAM, nullptr, "field lengths do not match record size");
  }
}

void open_old_memo(ConversionRun& run) {
  RunSettings& s = g_settings;
  run.old_memo_owner.reset(memo_new());
  run.old_memo = run.old_memo_owner.get();
  if (run.old_memo == nullptr) fail_run();
  // The memo file's kind is the table's version byte, except that Visual
  // FoxPro tables have FoxPro memo files and dBASE 7 tables dBASE IV ones.
  const MemoKind kind = run.visual_foxpro ? MEMO_KIND_FOXPRO
                        : run.dbase7      ? MEMO_KIND_DBASE4
                                          : dbf_version(run.input_table);
  const std::string name = table_file_name(run, memo_kind_ext(kind));
  // A block size given for reading wins over the header's from the start.
  if (s.input_block_size != 0) memo_preset_block_size(run.old_memo, s.input_block_size);
  memo_set_stream_buffer(run.old_memo, kOldMemoBuffer);
  // What the memo file is when it is opened: the commit tells by it that
  // another program wrote the file during the pack.
  const bool in_place = run.mode == RunMode::kInPlace;
  const bool stamped = in_place && path_stamp(name.c_str(), &run.memo_stamp);
  if (memo_open(run.old_memo, name.c_str(), kind, 0) != 0) fail_run();
  if (in_place && !stamped) fail_run_with(ERR_OPEN, memo_name(run.old_memo), nullptr);
  if (s.input_block_size == 0) {
    s.input_block_size = memo_block_size(run.old_memo);
  } else {
    memo_set_block_size(run.old_memo, s.input_block_size);
  }
}

// Whether the name is the table file itself: the same name, or another name
// of the same file (a file system that ignores letter case gives such).
bool names_the_table(const ConversionRun& run, const std::string& name) {
  if (path_resolve_case(name.c_str()) == run.table_on_disk) return true;
  FileIdentity table;
  FileIdentity other;
  return path_identity(dbf_name(run.input_table), &table) && path_identity(name.c_str(), &other) &&
         table.device == other.device && table.inode == other.inode;
}

// Whether a name that an in-place pack uses names the table: the old memo
// file (removed when the format changes), the scratch memo file, the journal,
// and the final memo file as formed and as made beside the old one.
bool table_meets_pack_names(const ConversionRun& run) {
  const PackNames n = pack_names(run, run.old_kind, run.new_kind);
  const std::string names[] = {n.old_memo, n.scratch, n.journal, n.final_memo, n.final_beside_old};
  return std::ranges::any_of(
      names, [&run](const std::string& name) { return names_the_table(run, name); });
}

// Whether the memo file may be another table's too: the directory holds a
// table whose name differs from this one's only in letter case, or the memo
// file was found in another letter case than formed and a table of exactly
// its name stands beside it.
bool may_share_memo(const ConversionRun& run) {
  if (path_has_case_twin(run.table_on_disk.c_str())) return true;
  const char* formed = memo_name(run.old_memo);
  const std::string found = path_resolve_case(formed);
  if (std::strcmp(path_base_name(found.c_str()), path_base_name(formed)) == 0) return false;
  const std::string owner = path_form_name(found, kDbfExt, found);
  return path_exists_exactly(owner.c_str()) && !names_the_table(run, owner);
}

void settle_new_format(ConversionRun& run) {
  RunSettings& s = g_settings;
  if (s.new_block_size == 0 || s.info_all) {
    s.new_block_size = s.input_block_size;
  } else {
    run.new_block_size_given = true;
  }
  if (s.make_dbase3) {
    s.new_block_size = 512;
    run.new_kind = MEMO_KIND_DBASE3;
  }
  if (s.make_dbase4) run.new_kind = MEMO_KIND_DBASE4;
  if (s.make_sql) run.new_kind = MEMO_KIND_SQL;
  if (s.make_foxpro) run.new_kind = MEMO_KIND_FOXPRO;
  // Visual FoxPro and dBASE 7 tables keep their version byte; the others take
  // the memo kind.
  run.new_version = run.visual_foxpro || run.dbase7 ? dbf_version(run.input_table) : run.new_kind;
  if (!in_pack_mode(run)) return;
  // Readers of the dBASE III layout always use 512-byte blocks.
  if (run.new_kind == MEMO_KIND_DBASE3) s.new_block_size = 512;
  // The 24 header bytes must not reach into block 1.
  if (s.new_block_size < MEMO_HEADER_BYTES && run.new_kind != MEMO_KIND_FOXPRO) {
    fail_run_with(ERR_VALUE, nullptr, "block size");
  }
  // A dBASE II header cannot carry another version byte.
  if (run.mode == RunMode::kInPlace && dbf_version(run.input_table) == kDbase2 &&
      run.new_kind != kDbase2) {
    fail_run_with(ERR_PARAM, nullptr, "dBASE II table needs /O");
  }
  // The other memo layouts would need another table layout too.
  if (run.visual_foxpro && (s.make_dbase3 || s.make_dbase4 || s.make_sql)) {
    fail_run_with(ERR_PARAM, nullptr, "Visual FoxPro table keeps its memo layout");
  }
  if (run.dbase7 && (s.make_dbase3 || s.make_sql || s.make_foxpro)) {
    fail_run_with(ERR_PARAM, nullptr, "dBASE 7 table keeps its memo layout");
  }
  // The commit writes into the table's file and renames over the memo file's
  // name: through another name of either, a table would get the new pointers
  // beside its old memo file.
  if (run.mode == RunMode::kInPlace &&
      (path_is_linked(dbf_name(run.input_table)) || path_is_linked(memo_name(run.old_memo)))) {
    fail_run_with(ERR_PARAM, nullptr, "linked file needs /O");
  }
  // A table may bear the name of a file that the pack makes, renames or
  // removes (a FoxPro table F.DBT packed with /4): the commit would put the
  // new memo file in the table's place.
  if (run.mode == RunMode::kInPlace && table_meets_pack_names(run)) {
    fail_run_with(ERR_PARAM, nullptr, "table named like its memo file");
  }
  if (run.mode != RunMode::kInPlace) return;
  // Names are found in any letter case: beside T.DBF and T.DBT, a table t.dbf
  // finds T.DBT too, and a pack of either would rewrite the other's memo file.
  if (may_share_memo(run)) fail_run_with(ERR_PARAM, nullptr, "another table shares the memo file");
  // The new memo file would take the place of one that is not to be written.
  if (!path_is_writable(memo_name(run.old_memo))) {
    fail_run_with(ERR_CREATE, memo_name(run.old_memo), nullptr);
  }
  // The journal keeps the flag byte and the pointers of every record twice:
  // for a table of many small records it could grow past what a file's
  // 32-bit positions describe, and no run could read it back after a crash.
  std::size_t pointer_bytes = 1;
  for (const FieldDescriptor* f : run.memo_fields) pointer_bytes += field_length(f);
  if (journal_bytes_at_most(dbf_record_count(run.input_table), pointer_bytes) > INT32_MAX) {
    fail_run_with(ERR_STOP, nullptr, "table too large for an in-place pack: use /O");
  }
}

// The new table of a pack with /O, which shares the input's record buffer.
void create_new_table(ConversionRun& run) {
  run.output_owner.reset(dbf_new());
  run.output_table = run.output_owner.get();
  if (run.output_table == nullptr) fail_run();
  // The new table has no index file of its own. It takes the input's header
  // whole (but a dBASE II one): what other programs keep there (flags, code
  // page mark, counters and flags in the descriptors, what follows the
  // terminator) stays theirs.
  dbf_set_production_mdx(run.output_table, 0);
  if (dbf_copy_header_layout(run.output_table, run.input_table) != 0) fail_run();
  dbf_set_stream_buffer(run.output_table, kTableBuffer);
  bool made = false;
  const int created =
      dbf_create(run.output_table, g_settings.output_name, run.new_version,
                 dbf_fields(run.input_table), dbf_field_count(run.input_table), 1, &made);
  if (made) remember_created(dbf_name(run.output_table));
  if (created != 0) fail_run();
  dbf_set_record_buffer(run.output_table, dbf_record_buffer(run.input_table), 1);
}

void create_new_files(ConversionRun& run) {
  RunSettings& s = g_settings;
  // A break from here on takes back what the run has made.
  undo_begin();
  if (run.mode == RunMode::kNewTable) create_new_table(run);

  run.new_memo_owner.reset(memo_new());
  run.new_memo = run.new_memo_owner.get();
  if (run.new_memo == nullptr) fail_run();
  std::string name;
  if (run.mode == RunMode::kNewTable) {
    // The new table's memo file takes the case of the new table's extension.
    std::string table = s.output_name;
    path_default_ext(table, kDbfExt);
    name = path_form_name(table, memo_kind_ext(run.new_kind), table);
  } else {
    run.names = pack_names(run, run.old_kind, run.new_kind);
    name = run.names.scratch;
  }
  if (s.avoid_blocks_32_48 && run.new_block_size_given) memo_set_next_free(run.new_memo, 49);
  memo_set_stream_buffer(run.new_memo, kNewMemoBuffer);

  int created = 0;
  bool made = false;
  if (run.mode == RunMode::kNewTable) {
    created = memo_create(run.new_memo, name.c_str(), run.new_kind, s.new_block_size,
                          kMemoCreateNew, &made);
  } else {
    // The scratch file and the journal are made new and never replace
    // anything of their names.
    if (path_exists_any_case(name.c_str())) {
      fail_run_with(ERR_EXISTS, run.names.scratch.c_str(), "create");
    }
    const std::string& journal = run.names.journal;
    if (path_exists_any_case(journal.c_str())) {
      fail_run_with(ERR_EXISTS, journal.c_str(), "create");
    }
    created = memo_create(run.new_memo, name.c_str(), run.new_kind, s.new_block_size,
                          kMemoCreateExclusive, &made);
  }
  if (made) remember_created(memo_name(run.new_memo));
  if (created != 0) fail_run();
  if (run.mode == RunMode::kInPlace) {
    // A new file of the final name is made beside the old memo file, so that
    // its base keeps the letter case that the old one has on the disk.
    const PackNames& n = run.names;
    run.commit_target =
        path_exists_any_case(n.final_memo.c_str()) ? n.final_memo : n.final_beside_old;
  }

  run.new_block = memo_block_info(run.new_memo);
  if (run.new_block == nullptr) fail_run();
  run.next_new_block = memo_total_blocks(run.new_memo);
  // A break while the files were made ends the run before it prints more.
  break_point();
  std::printf("\n\t   New DBT file:\n");
  memo_print_info(run.new_memo, 1);
  if (run.mode == RunMode::kInPlace) journal_open(run);
  break_point();
}

}  // namespace

void run_read_arguments(int argc, char** argv) {
  RunSettings& s = g_settings;
  print_banner(kProgramName, korvate_version(), korvate_release_date(), korvate_author(), kTagline);
  if (only_argument(argc, argv, "--version")) {
    std::fflush(stdout);
    std::exit(0);
  }
  const bool help = only_argument(argc, argv, "--help");
  if (help || usage_requested(argc, argv)) {
    print_usage(kOptionTable, kProgramName, kArgumentLabel);
    std::fflush(stdout);
    std::exit(help ? 0 : 2);
  }
  if (argc > 2) {
    const std::int16_t bad = parse_options(kOptionTable, argc - 2, argv + 2, apply_option);
    if (bad >= 0) fail_run_with(ERR_PARAM, nullptr, argv[2 + bad]);
  }
  if (!s.pack) s.output_name = nullptr;
}

namespace {

// Opens and locks the input table, looks at a journal beside it, reads its
// layout and prints its information.
void open_input_table(ConversionRun& run, const char* table) {
  run.table_name = table;
  path_default_ext(run.table_name, kDbfExt);
  run.table_on_disk = path_resolve_case(run.table_name.c_str());
  // An in-place pack rewrites the table: one that is not to be written stops
  // here, as opening it for update would where the user's rights stop that.
  if (run.mode == RunMode::kInPlace &&
      path_entry_kind(run.table_name.c_str()) == EntryKind::kRegular &&
      !path_is_writable(run.table_name.c_str())) {
    fail_run_with(ERR_CREATE, run.table_name.c_str(), nullptr);
  }

  run.input_owner.reset(dbf_new());
  run.input_table = run.input_owner.get();
  if (run.input_table == nullptr) fail_run();
  dbf_set_stream_buffer(run.input_table, kTableBuffer);
  // Held for the whole run: a check or a new table's pack only reads the
  // table, an in-place pack rewrites it.
  dbf_set_lock(run.input_table,
               run.mode == RunMode::kInPlace ? DbfLock::kExclusive : DbfLock::kShared);
  if (dbf_open_file(run.input_table, table, run.mode == RunMode::kInPlace ? 1 : 0) != 0) {
    fail_run();
  }
  examine_journal(run);
  // What the table is when this run starts to read it (after any recovery):
  // the commit tells by it that another program wrote the table meanwhile.
  if (run.mode == RunMode::kInPlace && (!path_stamp(run.table_name.c_str(), &run.table_stamp) ||
                                        !table_check_value(run.input_table, &run.table_check))) {
    fail_run_with(ERR_OPEN, run.table_name.c_str(), nullptr);
  }
  if (dbf_read_layout(run.input_table) != 0) fail_run();
  if (run.mode == RunMode::kInPlace) run.output_table = run.input_table;
  dbf_print_info(run.input_table);
  run.visual_foxpro = dbf_is_visual_foxpro(run.input_table);
  run.dbase7 = dbf_is_dbase7(run.input_table);
  // Records behind the counted ones would not be scanned, and a pack would
  // lose their memos.
  if (in_pack_mode(run)) {
    const int more = dbf_more_records_than_counted(run.input_table);
    if (more < 0) fail_run();
    if (more == 1) fail_run_with(ERR_PARAM, nullptr, "more records than the header counts");
  }
}

}  // namespace

void run_setup(ConversionRun& run, const char* table) {
  RunSettings& s = g_settings;
  run.mode = !s.pack ? RunMode::kCheck
                     : (s.output_name != nullptr ? RunMode::kNewTable : RunMode::kInPlace);
  run.smallest_memo = INT32_MAX;
  run.record_changed = false;
  run.eof_char_seen = false;

  open_input_table(run, table);

  check_fields(run);
  std::printf("\t  # memo fields: %d\n\n", static_cast<int>(run.memo_fields.size()));

  open_old_memo(run);
  if (in_pack_mode(run)) std::printf("\t   Old DBT file:\n");
  memo_print_info(run.old_memo, 0);
  run.old_kind = memo_kind(run.old_memo);
  run.old_total_blocks = memo_total_blocks(run.old_memo);
  run.old_block = memo_block_info(run.old_memo);
  run.new_kind = run.old_kind;

  settle_new_format(run);
  if (!in_pack_mode(run)) {
    run.new_memo = run.old_memo;
    run.new_block = run.old_block;
  } else {
    create_new_files(run);
  }

  // Room for the many whole input blocks that the dBASE III measuring scan
  // reads at once, and at least one.
  run.transfer_buffer.assign(std::max<std::size_t>(kScanBuffer, s.input_block_size), 0);

  std::printf("\n");
  std::fflush(stdout);
  std::fprintf(stderr, "\tReading ...... (Hit %s to break)\n", "CTRL-C or CTRL-BREAK");
  report_title_line();
  wait_line();

  run.input_record_count = dbf_record_count(run.input_table);
  if (dbf_seek_record(run.input_table, 0, 0) != 0) fail_run();
  run.record_index = 0;
}
