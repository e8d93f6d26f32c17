// vfp_test.cpp: Visual FoxPro tables (version bytes 0x30, 0x31, 0x32) end to
// end. Their memo fields hold 4-byte binary block numbers into a FoxPro memo
// file; a pack moves the memos, rewrites only those 4 bytes per field and
// leaves everything else of the table as it was: the version byte, byte 28,
// the descriptors (displacements, flags, autoincrement values), the
// terminator and the backlink. The packed files are read back by three
// independent readers.
#include <gtest/gtest.h>

#include <filesystem>

#include "golden_store.h"
#include "pack_readers.h"
#include "pack_support.h"
#include "vfp_sample.h"

namespace {

using fx::Bytes;

using vs::kMoreCol;
using vs::kNoteCol;
using vs::make_sample;
using vs::packed_table;
using vs::Rec;
using vs::Sample;
using vs::sample_records;
using vs::vfp_table;

class vfp : public pk::DatedRunTest {
 protected:
  void put_sample(const Sample& s) const {
    put("T.DBF", s.table.build());
    put("T.FPT", s.memo.build());
  }
};

// ---- Packs -----------------------------------------------------------------

struct PackCase {
  const char* label;
  std::uint8_t version;
  std::uint32_t block_size;  // of the input memo file
  std::vector<std::string> args;
  bool new_table;  // /OOUT
  std::uint32_t new_block_size;
};

std::ostream& operator<<(std::ostream& os, const PackCase& c) { return os << c.label; }

class VfpPack : public vfp, public testing::WithParamInterface<PackCase> {
 protected:
  struct Result {
    Sample sample;
    fx::NewMemo new_memo;
    std::string table_name, memo_name;
  };

  // Packs the sample and checks every file the run leaves, byte for byte.
  Result pack_and_check() {
    const PackCase& c = GetParam();
    Result res;
    res.sample = make_sample(c.version, c.block_size, sample_records());
    put_sample(res.sample);
    std::vector<std::string> args{"T"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (c.new_table) args.push_back("/OOUT");
    const Run r = korvate(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(golden::same_as_stored(std::string("vfp-pack-") + c.label, r));

    const std::string base = c.new_table ? "OUT" : "T";
    res.table_name = base + ".DBF";
    res.memo_name = base + ".FPT";
    res.new_memo = {fx::kFoxMemo, c.new_block_size, base, 0, false, res.sample.scan_order};
    const Bytes new_memo = res.new_memo.build();
    const Bytes table = get(res.table_name);
    const Bytes want_table =
        packed_table(res.sample, res.new_memo.blocks(), run_date(table)).build();
    EXPECT_TRUE(e2e::same_bytes(want_table, table)) << res.table_name;
    EXPECT_TRUE(e2e::same_bytes(new_memo, get(res.memo_name))) << res.memo_name;
    // Said once more on its own: the header behind the date, the descriptors,
    // the terminator and the backlink are the input's.
    const Bytes input = res.sample.table.build();
    const std::size_t header = res.sample.table.header_length();
    expect_header_copied(input, header, table);
    expect_pack_files(".FPT", c.new_table, input, res.sample.memo.build());

    return res;
  }
};

TEST_P(VfpPack, RewritesOnlyTheFourBytePointers) {
  const Result res = pack_and_check();
  if (HasFailure()) return;
  // Check mode on the packed table finds every memo sound: its report is the
  // one stored for the files that the pack must leave.
  const Run again = run({res.table_name});
  EXPECT_TRUE(
      golden::same_as_stored(std::string("vfp-pack-") + GetParam().label + "-then-check", again));
}

TEST_P(VfpPack, ReadersFindEveryMemo) {
  const Result res = pack_and_check();
  if (HasFailure()) return;
  // The memos of the records in use, field by field, as the readers give them.
  std::vector<pk::RecordMemos> want;
  for (const Rec& rec : sample_records()) {
    if (rec.flag != ' ') continue;
    pk::RecordMemos memos;
    for (const std::string* text : {&rec.note, &rec.more}) {
      if (text->empty()) {
        memos.emplace_back();
      } else {
        memos.emplace_back(fx::bytes(*text));
      }
    }
    want.push_back(memos);
  }
  // python3-dbf knows no tables of version byte 0x32; XBase reads memo files
  // of 1-byte blocks from the wrong place.
  const PackCase& c = GetParam();
  std::vector<pk::Reader> readers{pk::Reader::kDbfread};
  if (c.version != fx::kVfpVarchar) readers.push_back(pk::Reader::kPythonDbf);
  if (c.new_block_size != 1) readers.push_back(pk::Reader::kXBase);
  for (const pk::Reader reader : readers) {
    SCOPED_TRACE(pk::reader_name(reader));
    std::string why;
    if (!pk::reader_installed(reader, &why)) {
      ADD_FAILURE() << why;
      continue;
    }
    const pk::ReadBack got = pk::read_memos(reader, dir.path(), res.table_name);
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(got.records, want);
  }
}

// Block sizes 64, 512 and 1, each version byte, in place and into a new table.
INSTANTIATE_TEST_SUITE_P(
    Layouts, VfpPack,
    testing::Values(
        PackCase{"V30_B64_in_place", fx::kVfp, 64, {"/P"}, false, 64},
        PackCase{"V31_B512_new_table", fx::kVfpAutoinc, 512, {"/P"}, true, 512},
        PackCase{"V32_B1_in_place", fx::kVfpVarchar, 1, {"/P"}, false, 1},
        PackCase{"V30_B64_7_B1_new_table", fx::kVfp, 64, {"/7", "/B1"}, true, 1},
        PackCase{"V31_B1_B512_in_place", fx::kVfpAutoinc, 1, {"/B512"}, false, 512},
        PackCase{"V32_B512_7_B64_new_table", fx::kVfpVarchar, 512, {"/7", "/B64"}, true, 64}),
    [](const testing::TestParamInfo<PackCase>& i) { return std::string(i.param.label); });

// /D: Deleted and Lost pointers become 4 zero bytes; the sound memo moves.
TEST_F(vfp, DisregardClearsPointersToFourZeroBytes) {
  fx::Table t = vfp_table(fx::kVfpVarchar);
  t.fields = {{"ID", 'C', 3}, {"NOTE", 'M', 4}};
  t.rows = {{' ', {"A", fx::vptr(9)}},
            {' ', {"B", fx::vptr(0xFFFFFFFFu)}},
            {' ', {"C", fx::vptr(10)}},
            {' ', {"D", fx::vptr(99)}}};
  fx::Memo m{fx::kFoxMemo, 64};
  m.blocks = {{9, fx::fpt_block("pic", 0)}, {10, fx::fpt_block("keep me")}};
  put("T.DBF", t.build());
  put("T.FPT", m.build());

  const Run r = korvate({"T", "/P", "/D"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(golden::same_as_stored("vfp-pack-disregard", r));

  fx::Table want = t;
  want.date = run_date(get("T.DBF"));
  want.rows = {{' ', {"A", fx::vptr(0)}},
               {' ', {"B", fx::vptr(0)}},
               {' ', {"C", fx::vptr(8)}},
               {' ', {"D", fx::vptr(0)}}};
  EXPECT_TRUE(e2e::same_bytes(want.build(), get("T.DBF")));
  const fx::NewMemo nm{fx::kFoxMemo, 64, "T", 0, false, {"keep me"}};
  EXPECT_TRUE(e2e::same_bytes(nm.build(), get("T.FPT")));
  EXPECT_EQ(files(), (std::set<std::string>{"T.DBF", "T.FPT"}));
}

// /CU and /CL leave the memos of a field flagged binary as they are.
TEST_F(vfp, CaseConversionSparesBinaryFields) {
  const std::vector<Rec> recs = {{"AAA", "Binary Data", "Some Text"}};
  for (const char* option : {"/CU", "/CL"}) {
    SCOPED_TRACE(option);
    const Sample s = make_sample(fx::kVfp, 64, recs, 0x04);  // binary
    put_sample(s);
    ASSERT_EQ(korvate({"T", option}).status, 0);
    const std::string more = option[2] == 'U' ? "SOME TEXT" : "some text";
    const fx::NewMemo nm{fx::kFoxMemo, 64, "T", 0, false, {"Binary Data", more}};
    EXPECT_TRUE(e2e::same_bytes(nm.build(), get("T.FPT")));
    EXPECT_TRUE(e2e::same_bytes(packed_table(s, nm.blocks(), run_date(get("T.DBF"))).build(),
                                get("T.DBF")));
  }
}

// ---- Failures in place -------------------------------------------------------

// With the Nth file operation failing, for N = 1, 2, ..., a failed in-place
// pack leaves the table and memo file as they were, or (once the new memo
// file stands under its final name) exactly as a completed pack: the 4-byte
// pointers are kept aside and written back as 4 bytes.
TEST_F(vfp, FailedInPlacePackLeavesTheInputOrTheResult) {
  const Sample s = make_sample(fx::kVfpAutoinc, 64, sample_records());
  const Bytes table = s.table.build(), memo = s.memo.build();
  const fx::NewMemo nm{fx::kFoxMemo, 64, "T", 0, false, s.scan_order};
  int completed_in_row = 0, failed = 0;
  for (int n = 1; n <= 400 && completed_in_row < 20; ++n) {
    SCOPED_TRACE("KORVATE_FAIL_AT=" + std::to_string(n));
    for (const std::string& name : files()) std::filesystem::remove_all(path(name));
    put("T.DBF", table);
    put("T.FPT", memo);
    before_ = pk::today();
    const Run r = e2e::run_under_test(e2e::faulty_program(KORVATE_FAULTY_BIN), dir.path(),
                                      {"T", "/P"}, {{"KORVATE_FAIL_AT", std::to_string(n)}});
    after_ = pk::today();
    ASSERT_EQ(r.signal, 0);
    completed_in_row = r.status == 0 ? completed_in_row + 1 : 0;
    if (r.status != 0) ++failed;
    const bool untouched = get("T.DBF") == table && get("T.FPT") == memo;
    if (r.status == 0 || !untouched) {
      const Bytes got = get("T.DBF");
      EXPECT_TRUE(e2e::same_bytes(packed_table(s, nm.blocks(), run_date(got)).build(), got));
      EXPECT_TRUE(e2e::same_bytes(nm.build(), get("T.FPT")));
    }
    if (r.err.ends_with(pk::report("Error in deleting file", "T.DBJ", ""))) {
      // Done but for the journal's removal: the next in-place pack finishes
      // it (and packs once more).
      const Run next = run({"T", "/P"});
      EXPECT_EQ(next.err.rfind("Interrupted pack completed: T.DBF\n", 0), 0u) << next.err;
    }
    EXPECT_EQ(files(), (std::set<std::string>{"T.DBF", "T.FPT"}));
    if (HasFailure()) return;
  }
  EXPECT_EQ(completed_in_row, 20);
  EXPECT_GT(failed, 10);
}

}  // namespace

namespace {

// Ended at once after each of its file operations (KORVATE_CRASH_AFTER), an
// in-place pack of a table with 4-byte pointers leaves, once the next in-place
// pack has seen the journal, the input or the packed result and no journal.
TEST_F(vfp, InPlacePackEndedAnywhereIsUndoneOrCompletedByTheNextRun) {
  const Sample s = make_sample(fx::kVfpAutoinc, 64, sample_records());
  const Bytes table = s.table.build(), memo = s.memo.build();
  const fx::NewMemo nm{fx::kFoxMemo, 64, "T", 0, false, s.scan_order};
  int undone = 0, completed = 0;
  bool finished = false;
  for (int n = 1; n <= 400 && !finished; ++n) {
    SCOPED_TRACE("KORVATE_CRASH_AFTER=" + std::to_string(n));
    for (const std::string& name : files()) std::filesystem::remove_all(path(name));
    put("T.DBF", table);
    put("T.FPT", memo);
    before_ = pk::today();
    const Run r = e2e::run_under_test(e2e::faulty_program(KORVATE_FAULTY_BIN), dir.path(),
                                      {"T", "/P"}, {{"KORVATE_CRASH_AFTER", std::to_string(n)}});
    after_ = pk::today();
    finished = r.status == 0;
    if (!finished) {
      ASSERT_EQ(r.status, 86) << r.err;
      // A journal is for the next in-place pack; a check would stop at it.
      const bool journal = files().count("T.DBJ") == 1;
      const bool sealed = journal && pk::journal_is_sealed(get("T.DBJ"));
      const Run next =
          run(journal ? std::vector<std::string>{"T", "/P"} : std::vector<std::string>{"T"});
      // A journal that was never sealed goes; a scratch file that it cannot
      // prove its pack's stays and stops the pack.
      if (sealed || next.status != 2 || !next.err.ends_with("T.DBC create")) {
        EXPECT_EQ(next.status, 0) << next.err;
      }
      if (next.err.rfind("Interrupted pack undone: T.DBF restored\n", 0) == 0) ++undone;
      if (next.err.rfind("Interrupted pack completed: T.DBF\n", 0) == 0) ++completed;
    }
    std::set<std::string> names = files();
    names.erase("T.DBC");  // left only by an end before the journal was sealed
    EXPECT_EQ(names, (std::set<std::string>{"T.DBF", "T.FPT"}));
    const Bytes got = get("T.DBF");
    if (got != table || get("T.FPT") != memo) {
      EXPECT_EQ(files().count("T.DBC"), 0u);
      EXPECT_TRUE(e2e::same_bytes(packed_table(s, nm.blocks(), run_date(got)).build(), got));
      EXPECT_TRUE(e2e::same_bytes(nm.build(), get("T.FPT")));
    }
    if (HasFailure()) return;
  }
  EXPECT_TRUE(finished);
  EXPECT_GT(undone, 0);
  EXPECT_GT(completed, 0);
}

}  // namespace
