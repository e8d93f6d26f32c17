// vfp_test.cpp: Visual FoxPro tables (version bytes 0x30, 0x31, 0x32) end to
// end. Their memo fields hold 4-byte binary block numbers into a FoxPro memo
// file; a pack moves the memos, rewrites only those 4 bytes per field and
// leaves everything else of the table as it was: the version byte, byte 28,
// the descriptors (displacements, flags, autoincrement values), the
// terminator and the backlink. The packed files are read back by three
// independent readers.
#include <gtest/gtest.h>

#include <filesystem>

#include "pack_readers.h"
#include "pack_support.h"
#include "report_text.h"

namespace {

using fx::Bytes;

// ---- The sample table ------------------------------------------------------

// Fields: ID C 3, NOTE M 4, SEQ I 4 (autoincrement), MORE M 4: a record is 16
// bytes, the header 32 + 4 x 32 + 1 + 263 = 424.
constexpr std::size_t kNoteCol = 1, kMoreCol = 3;

struct Rec {
  std::string id;
  std::string note;  // memo text; empty: the field names no memo
  std::string more;
  std::uint8_t flag = ' ';
};

// Texts of several transfer pieces, of one byte, with bytes above 0x7F (all
// defined in the table's code page, which one reader decodes with).
std::vector<Rec> sample_records() {
  return {{"AAA", fx::words(25, 1), ""},
          {"BBB", fx::words(600, 2), "", '*'},
          {"CCC", "", fx::words(1001, 3)},
          {"DDD", "x",
           "Gr\xFC\xDF"
           "e aus K\xF6ln, \xE9t\xE9 " +
               fx::words(20, 4)},
          {"EEE", "", ""}};
}

struct Sample {
  fx::Table table;
  fx::Memo memo;
  std::vector<std::string> scan_order;  // the memo texts, record by record, NOTE before MORE
};

std::uint32_t blocks_for(std::size_t length, std::uint32_t bs) {
  return fx::new_memo_blocks(fx::kFoxMemo, length, bs);
}

fx::Table vfp_table(std::uint8_t version, std::uint8_t note_flags = 0) {
  fx::Table t;
  t.version = version;
  t.date = {121, 3, 4};
  t.production_mdx = 0x07;  // table flags: structural index, memo, database
  t.code_page = 0x03;
  t.backlink = "..\\DATA\\SHOP.DBC";
  for (std::size_t i = 12; i < 28; ++i) t.patch[i] = static_cast<std::uint8_t>(0xA0 + i);
  t.patch[30] = 0x77;
  t.patch[31] = 0x78;
  const bool autoinc = version == fx::kVfpAutoinc;
  t.fields = {{"ID", 'C', 3},
              {"NOTE", 'M', 4, 0, 0, note_flags},
              {"SEQ", 'I', 4, 0, 0, static_cast<std::uint8_t>(autoinc ? 0x0C : 0),
               autoinc ? 6u : 0u, static_cast<std::uint8_t>(autoinc ? 1 : 0)},
              {"MORE", 'M', 4}};
  return t;
}

// The memos lie in the reverse of scan order from the first free block on,
// each followed by one unused block, so that a pack moves every one of them.
Sample make_sample(std::uint8_t version, std::uint32_t bs, const std::vector<Rec>& recs,
                   std::uint8_t note_flags = 0) {
  Sample s;
  s.table = vfp_table(version, note_flags);
  s.memo.kind = fx::kFoxMemo;
  s.memo.block_size = bs;
  s.memo.base_name = "T";
  struct Slot {
    std::size_t row, col;
  };
  std::vector<Slot> slots;
  for (std::size_t r = 0; r < recs.size(); ++r) {
    if (!recs[r].note.empty()) slots.push_back({r, kNoteCol});
    if (!recs[r].more.empty()) slots.push_back({r, kMoreCol});
  }
  std::map<std::pair<std::size_t, std::size_t>, std::uint32_t> at;
  std::uint32_t next = fx::memo_header_area(fx::kFoxMemo, bs) / bs;
  for (auto it = slots.rbegin(); it != slots.rend(); ++it) {
    const std::string& text = it->col == kNoteCol ? recs[it->row].note : recs[it->row].more;
    at[{it->row, it->col}] = next;
    s.memo.blocks[next] = fx::fpt_block(text);
    next += blocks_for(text.size(), bs) + 1;
  }
  s.memo.size = std::size_t{next} * bs;
  for (std::size_t r = 0; r < recs.size(); ++r) {
    const auto pointer = [&](std::size_t col) {
      const auto found = at.find({r, col});
      return fx::vptr(found == at.end() ? 0 : found->second);
    };
    s.table.rows.push_back({recs[r].flag,
                            {recs[r].id, pointer(kNoteCol), fx::vptr(static_cast<std::uint32_t>(r)),
                             pointer(kMoreCol)}});
  }
  for (const Slot& slot : slots) {
    s.scan_order.push_back(slot.col == kNoteCol ? recs[slot.row].note : recs[slot.row].more);
  }
  return s;
}

// The table after a pack: every pointer names the memo's new block, in scan
// order; the header carries the date of the run.
fx::Table packed_table(const Sample& s, const std::vector<std::uint32_t>& new_blocks,
                       const pk::Date& date) {
  fx::Table t = s.table;
  t.date = date;
  std::size_t k = 0;
  for (fx::Row& row : t.rows) {
    for (const std::size_t col : {kNoteCol, kMoreCol}) {
      if (row.values[col] != fx::vptr(0)) row.values[col] = fx::vptr(new_blocks.at(k++));
    }
  }
  return t;
}

class vfp : public e2e::KorvateTest {
 protected:
  Run korvate(const std::vector<std::string>& args) {
    before_ = pk::today();
    Run r = run(args);
    after_ = pk::today();
    return r;
  }
  // The date that a table written by the last run carries.
  pk::Date run_date(const Bytes& table) const {
    if (table.size() < 4) return before_;
    const pk::Date got{table[1], table[2], table[3]};
    EXPECT_TRUE(got == before_ || got == after_) << "the header date is the day of the run";
    return got;
  }
  // Standard output behind the column header.
  static std::string scan_part(const std::string& out) {
    const std::string header = rt::column_header();
    const std::size_t at = out.find(header);
    return at == std::string::npos ? std::string() : out.substr(at + header.size());
  }
  void put_sample(const Sample& s) const {
    put("T.DBF", s.table.build());
    put("T.FPT", s.memo.build());
  }

  pk::Date before_{}, after_{};
};

// ---- Check mode ------------------------------------------------------------

// Block numbers are read unsigned; the file position is their 32-bit product.
TEST_F(vfp, CheckReportsEveryPointerForm) {
  fx::Table t = vfp_table(fx::kVfp);
  t.fields = {{"ID", 'C', 3}, {"NOTE", 'M', 4}};
  t.rows = {{' ', {"A", fx::vptr(8)}},           {' ', {"B", fx::vptr(0)}},
            {' ', {"C", fx::vptr(10)}},          {' ', {"D", fx::vptr(0x80000000u)}},
            {' ', {"E", fx::vptr(0xFFFFFFFFu)}}, {' ', {"F", fx::vptr(9)}},
            {' ', {"G", fx::vptr(0x0100)}}};
  fx::Memo m{fx::kFoxMemo, 64};
  m.blocks = {{8, fx::fpt_block("Hello")}, {9, fx::fpt_block("pic", 0)}};
  m.size = 640;
  put("T.DBF", t.build());
  put("T.FPT", m.build());

  const Run r = korvate({"T"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string want = rt::problem(3, "NOTE", 10, 640, "FOX", 0, 1, rt::kLost) +
                           rt::problem(4, "NOTE", 2147483648L, 0, "FOX", 0, 1, rt::kLost) +
                           rt::problem(5, "NOTE", 4294967295L, -64, "FOX", 0, 1, rt::kLost) +
                           rt::problem(6, "NOTE", 9, 576, "FOX", 3, 1, rt::kDeleted) +
                           rt::problem(7, "NOTE", 256, 16384, "FOX", 0, 1, rt::kLost) +
                           rt::stats({1, 5, 5, 5, 8 + 512, 1}) + rt::wasted(10 * 64 - 64 - 512, 1);
  EXPECT_TRUE(e2e::same_bytes(want, scan_part(r.out)));
  // header 32 + 2 x 32 + 1 + 263 = 360; byte 28 (0x07) is not 0: "YES"
  const rt::DbfInfo table_info{"T.DBF", "Visual FoxPro", 360 + 7 * 8 + 1, 8, 360, 7, 2, true};
  const rt::DbtInfo memo_info{"T.FPT", "FOXPRO", 640, 64, 512, 10, 10};
  EXPECT_EQ(
      r.out.find(rt::dbf_info(table_info) + rt::memo_field_count(1) + rt::dbt_info(memo_info)),
      r.out.find(rt::str(rt::kTagline)) + rt::kTagline.size())
      << r.out;
  EXPECT_EQ(r.err, rt::check_err(rt::wait() + rt::wait() + rt::wait() + rt::wait() + rt::wait()));
}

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
    EXPECT_EQ(r.err, rt::reading() + rt::wait() + rt::clear());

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
    EXPECT_EQ(table.size(), input.size());
    if (table.size() == input.size()) {
      EXPECT_TRUE(std::equal(input.begin() + 4, input.begin() + static_cast<std::ptrdiff_t>(header),
                             table.begin() + 4))
          << "header bytes 4 up to the header size";
    }

    std::set<std::string> want_files{"T.DBF", "T.FPT"};
    if (c.new_table) {
      want_files.insert({"OUT.DBF", "OUT.FPT"});
      EXPECT_EQ(get("T.DBF"), input) << "the input is only read";
      EXPECT_EQ(get("T.FPT"), res.sample.memo.build());
    }
    EXPECT_EQ(files(), want_files);

    const std::uint32_t bs = c.new_block_size;
    const rt::DbtInfo info{res.memo_name,
                           "FOXPRO",
                           static_cast<long>(new_memo.size()),
                           bs,
                           fx::memo_header_area(fx::kFoxMemo, bs),
                           res.new_memo.next_free(),
                           static_cast<long>((new_memo.size() + bs - 1) / bs)};
    EXPECT_NE(r.out.find("\n\n" + rt::dbt_info(info) + "\n"), std::string::npos) << r.out;
    return res;
  }
};

TEST_P(VfpPack, RewritesOnlyTheFourBytePointers) {
  const Result res = pack_and_check();
  if (HasFailure()) return;
  // Check mode on the packed table finds every memo sound.
  const Run again = run({res.table_name});
  ASSERT_EQ(again.status, 0) << again.err;
  std::size_t raw = 0;
  for (const std::string& m : res.sample.scan_order) raw += m.size();
  const std::string counts = rt::format("\t     # of memos: %zu\n", res.sample.scan_order.size()) +
                             "\t  Smallest memo: 1 byte(s)\n\t   Largest memo: 1001 byte(s)\n" +
                             rt::format("\t Total raw data: %zu byte(s)\n", raw);
  EXPECT_EQ(scan_part(again.out).rfind("\n\n" + counts, 0), 0u) << again.out;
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
  const std::string lines = rt::problem(1, "NOTE", 9, 576, "FOX", 3, 1, rt::kDeleted) +
                            rt::problem(2, "NOTE", 4294967295L, -64, "FOX", 0, 1, rt::kLost) +
                            rt::problem(4, "NOTE", 99, 6336, "FOX", 0, 1, rt::kLost);
  EXPECT_EQ(scan_part(r.out).rfind(lines + "\n\n", 0), 0u) << r.out;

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

// ---- Refusals --------------------------------------------------------------

struct Refusal {
  const char* label;
  std::vector<std::string> args;
  std::vector<fx::Field> fields;
  const char* item;
};

std::ostream& operator<<(std::ostream& os, const Refusal& c) { return os << c.label; }

class VfpRefusal : public vfp, public testing::WithParamInterface<Refusal> {};

// Nothing is created and the inputs stay as they were.
TEST_P(VfpRefusal, EndsSetUpWithError111) {
  const Refusal& c = GetParam();
  fx::Table t = vfp_table(fx::kVfp);
  t.fields = c.fields;
  t.rows = {{' ', {"AAA", fx::vptr(8), fx::vptr(0)}}};
  fx::Memo m{fx::kFoxMemo, 64};
  m.blocks = {{8, fx::fpt_block("text")}};
  const Bytes table = t.build(), memo = m.build();
  put("T.DBF", table);
  put("T.FPT", memo);
  std::vector<std::string> args{"T"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const Run r = korvate(args);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, rt::fatal("Error in parameter passed", "", c.item));
  EXPECT_EQ(files(), (std::set<std::string>{"T.DBF", "T.FPT"}));
  EXPECT_EQ(get("T.DBF"), table);
  EXPECT_EQ(get("T.FPT"), memo);
}

const std::vector<fx::Field> kMemoOnly = {{"ID", 'C', 3}, {"NOTE", 'M', 4}};
constexpr const char* kKeepsLayout = "Visual FoxPro table keeps its memo layout";

INSTANTIATE_TEST_SUITE_P(
    Cases, VfpRefusal,
    testing::Values(Refusal{"dBASE_III", {"/3"}, kMemoOnly, kKeepsLayout},
                    Refusal{"dBASE_IV_new_table", {"/4", "/ONEW"}, kMemoOnly, kKeepsLayout},
                    Refusal{"SQL", {"/6"}, kMemoOnly, kKeepsLayout},
                    Refusal{"dBASE_III_then_FoxPro", {"/3", "/7"}, kMemoOnly, kKeepsLayout},
                    Refusal{"memo_field_10_wide_in_check_mode",
                            {},
                            {{"ID", 'C', 3}, {"NOTE", 'M', 10}},
                            "memo field not 4 bytes wide"}),
    [](const testing::TestParamInfo<Refusal>& i) { return std::string(i.param.label); });

// Check mode scans general fields beside memo fields, and a picture block is
// in use for them; a double ('B' of 8 bytes) is no pointer.
TEST_F(vfp, CheckModeScansGeneralFieldsToo) {
  fx::Table t = vfp_table(fx::kVfp);
  t.fields = {{"ID", 'C', 3}, {"PIC", 'G', 4}, {"NOTE", 'M', 4}, {"AMT", 'B', 8}};
  t.rows = {{' ', {"AAA", fx::vptr(9), fx::vptr(8), std::string("\0\0\0\0\0\0\xf0\x3f", 8)}}};
  fx::Memo m{fx::kFoxMemo, 64};
  m.blocks = {{8, fx::fpt_block("text")}, {9, fx::fpt_block("\x89PNG", 0)}};
  put("T.DBF", t.build());
  put("T.FPT", m.build());
  const Run r = korvate({"T"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\t  # memo fields: 2\n"), std::string::npos) << r.out;
  EXPECT_EQ(scan_part(r.out).rfind("\n\n\t     # of memos: 2\n", 0), 0u) << r.out;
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
      // Done but for the journal's removal: the next run finishes it.
      const Run next = run({"T"});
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
// in-place pack of a table with 4-byte pointers leaves, once the next run has
// seen the journal, the input or the packed result and no journal.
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
      const Run next = run({"T"});
      EXPECT_EQ(next.status, 0) << next.err;
      if (next.err.rfind("Interrupted pack undone: T.DBF restored\n", 0) == 0) ++undone;
      if (next.err.rfind("Interrupted pack completed: T.DBF\n", 0) == 0) ++completed;
    }
    std::set<std::string> names = files();
    names.erase("T.DBC");  // left only by an end before the journal existed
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
