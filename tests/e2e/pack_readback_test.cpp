// pack_readback_test.cpp: the packed files read by three independent readers,
// which must find in every record the memo texts that were put in (after the
// case conversion asked for). Each reader has quirks; the rules below say
// which layouts each is asked about and how its answer is taken.
//
// dbfread (Python):
//   - dBASE IV memos: it takes the length word as counting the data alone, so
//     it returns up to 8 bytes too many (less when the file ends first): the
//     text must be a prefix of its answer, at most 8 bytes shorter;
//   - it assumes 512-byte blocks in dBASE IV files: not asked about dBASE IV
//     files with other block sizes;
//   - it ends a dBASE III memo at its first 0x1A, so a picture comes back cut
//     short there;
//   - it stops at a record flag 0x1A and knows no dBASE II table.
// XBase (Perl):
//   - it reads the first 512 bytes of a memo file as its header and refuses a
//     shorter file: not asked about memo files below 512 bytes;
//   - it returns nothing for a memo of one block that fills the block exactly
//     and ends the file: that one memo is not compared;
//   - it knows no dBASE II table.
// dbf (python3-dbf):
//   - it reads dBASE III and FoxPro tables only (a dBASE IV table with memos
//     it refuses), and refuses a 'B' field in them: asked about those two
//     layouts with fields of the types C, N, F, L, D and M;
//   - it looks for the memo file under the table's name with the extension in
//     the letter case of the table's extension;
//   - it gives an empty memo and a field without memo alike.
// XBase and dbf end a dBASE III memo at 0x1A 0x1A, which the program always
// writes: dbf reads a memo whose data and first 0x1A fill its block exactly,
// but XBase looks for the pair inside each block it reads, so it misses one
// whose second byte begins the next block and reads on into the next memos.
#include <gtest/gtest.h>

#include <set>
#include <string_view>

#include "pack_readers.h"
#include "pack_support.h"

namespace {

using pk::Reader;

bool dbase4_layout(std::uint8_t kind) { return kind != fx::kDbase3Memo && kind != fx::kFoxMemo; }

bool dbfread_reads(const pk::Scenario& sc) {
  const fx::NewMemo& nm = sc.plan.new_memo;
  return sc.readable && !(dbase4_layout(nm.kind) && nm.block_size != 512);
}

bool xbase_reads(const pk::Scenario& sc) {
  return sc.readable && sc.plan.new_memo.build().size() >= 512;
}

bool python_dbf_reads(const pk::Scenario& sc) {
  const std::uint8_t kind = sc.plan.new_memo.kind;
  for (const fx::Field& f : sc.plan.table.fields) {
    if (std::string_view("CNFLDM").find(f.type) == std::string_view::npos) return false;
  }
  return sc.readable && (kind == fx::kDbase3Memo || kind == fx::kFoxMemo);
}

std::vector<pk::Scenario> read_by(bool (*reads)(const pk::Scenario&)) {
  std::vector<pk::Scenario> out;
  for (pk::Scenario& sc : pk::scenarios()) {
    if (reads(sc)) out.push_back(std::move(sc));
  }
  return out;
}

// The memos that each record in use names after the pack, field by field.
std::vector<std::vector<std::optional<std::string>>> want_memos(const pk::PackPlan& p) {
  std::vector<std::vector<std::optional<std::string>>> want;
  for (std::size_t row = 0; row < p.table.rows.size(); ++row) {
    const std::uint8_t flag = p.repaired.count(row) != 0 ? ' ' : p.table.rows[row].flag;
    if (flag != ' ') continue;
    std::vector<std::optional<std::string>> memos;
    for (std::size_t col = 0; col < p.table.fields.size(); ++col) {
      if (p.table.fields[col].type != 'M') continue;
      std::optional<std::string> text;
      for (const pk::Outcome& o : p.outcomes) {
        if (o.row == row && o.col == col) text = o.text;
      }
      memos.push_back(text);
    }
    want.push_back(memos);
  }
  return want;
}

// The text of the memo that ends the new file when it fills its one block
// exactly (dBASE IV and FoxPro layouts).
std::optional<std::string> block_filling_last(const fx::NewMemo& nm) {
  if (nm.memos.empty() || nm.kind == fx::kDbase3Memo) return std::nullopt;
  const std::string& last = nm.memos.back();
  if (last.size() + 8 != nm.block_size) return std::nullopt;
  return last;
}

// A dBASE III memo whose 0x1A 0x1A pair spans two blocks: XBase reads on.
bool reads_on_past_split_pair(Reader reader, const fx::NewMemo& nm, const std::string& text) {
  return reader == Reader::kXBase && nm.kind == fx::kDbase3Memo &&
         (text.size() + 1) % nm.block_size == 0;
}

class ReadBackTest : public pk::PackTest, public testing::WithParamInterface<pk::Scenario> {
 protected:
  void read_back(Reader reader) {
    std::string why;
    if (!pk::reader_installed(reader, &why)) GTEST_SKIP() << why;
    const pk::PackPlan& p = GetParam().plan;
    put_input(p);
    for (const auto& [name, bytes] : GetParam().before) put(name, bytes);
    const Run r = pack(p);
    ASSERT_EQ(r.status, 0) << r.err;

    const pk::ReadBack got =
        pk::read_memos(reader, dir.path(), p.in_place() ? "T.DBF" : p.out_name + ".DBF");
    ASSERT_TRUE(got.ok) << got.error;
    const auto want = want_memos(p);
    ASSERT_EQ(got.records.size(), want.size());
    const std::optional<std::string> skipped =
        reader == Reader::kXBase ? block_filling_last(p.new_memo) : std::nullopt;
    for (std::size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(got.records[i].size(), want[i].size()) << "record in use " << i;
      for (std::size_t f = 0; f < want[i].size(); ++f) {
        std::optional<std::string> w = want[i][f];
        if (reader == Reader::kPythonDbf && w && w->empty()) w.reset();
        const std::optional<fx::Bytes>& g = got.records[i][f];
        ASSERT_EQ(g.has_value(), w.has_value()) << "record in use " << i << ", memo field " << f;
        if (!w) continue;
        if (skipped && *w == *skipped) continue;
        fx::Bytes text = *g;
        if (reader == Reader::kDbfread && p.new_memo.kind == fx::kDbase3Memo) {
          // Cut at the first 0x1A, as the reader does.
          w = w->substr(0, w->find('\x1A'));
        }
        if (reads_on_past_split_pair(reader, p.new_memo, *w)) {
          EXPECT_GT(text.size(), w->size() + 2) << "record in use " << i << ", memo field " << f;
          text.resize(std::min(text.size(), w->size() + 2));
          EXPECT_TRUE(e2e::same_bytes(fx::bytes(*w + "\x1A\x1A"), text))
              << "record in use " << i << ", memo field " << f;
          continue;
        }
        if (reader == Reader::kDbfread && dbase4_layout(p.new_memo.kind) &&
            text.size() > w->size()) {
          EXPECT_LE(text.size(), w->size() + 8) << "record in use " << i << ", memo field " << f;
          text.resize(w->size());
        }
        EXPECT_TRUE(e2e::same_bytes(fx::bytes(*w), text))
            << "record in use " << i << ", memo field " << f;
      }
    }
  }
};

class ReadByDbfread : public ReadBackTest {};
class ReadByXBase : public ReadBackTest {};
class ReadByPythonDbf : public ReadBackTest {};

TEST_P(ReadByDbfread, FindsTheTextsPutIn) { read_back(Reader::kDbfread); }
TEST_P(ReadByXBase, FindsTheTextsPutIn) { read_back(Reader::kXBase); }
TEST_P(ReadByPythonDbf, FindsTheTextsPutIn) { read_back(Reader::kPythonDbf); }

INSTANTIATE_TEST_SUITE_P(pack_readback, ReadByDbfread, testing::ValuesIn(read_by(dbfread_reads)),
                         pk::scenario_name);
INSTANTIATE_TEST_SUITE_P(pack_readback, ReadByXBase, testing::ValuesIn(read_by(xbase_reads)),
                         pk::scenario_name);
INSTANTIATE_TEST_SUITE_P(pack_readback, ReadByPythonDbf,
                         testing::ValuesIn(read_by(python_dbf_reads)), pk::scenario_name);

// ---- Names in other letter cases ---------------------------------------------

// The extensions that a run appends take the letter case of the table's
// extension: as found on the disk for the input table, as formed for /Ox.
// Readers that look a table's memo file up in that case find it.
struct NameCase {
  const char* label;
  std::string table_file, memo_file;  // the input on the disk
  std::vector<std::string> args;
  std::set<std::string> files_after;
  std::vector<std::string> shown;  // the "DBT name:" lines: old, new, final
  std::string packed_table;        // the table that the readers read
  bool python_dbf = true;          // a layout and name that python3-dbf reads
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class pack_names : public pk::PackTest, public testing::WithParamInterface<NameCase> {};

std::vector<std::string> memo_names_shown(const std::string& out) {
  static const std::string kLabel = "\t       DBT name: ";
  std::vector<std::string> names;
  for (std::size_t at = out.find(kLabel); at != std::string::npos; at = out.find(kLabel, at)) {
    at += kLabel.size();
    names.push_back(out.substr(at, out.find('\n', at) - at));
  }
  return names;
}

TEST_P(pack_names, ExtensionsFollowTheTablesCase) {
  const NameCase& c = GetParam();
  const pk::Sample s = pk::make_sample(fx::kDbase3Memo, 512, pk::standard_records());
  put(c.table_file, s.table.build());
  put(c.memo_file, s.memo.build());
  const Run r = run(c.args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(memo_names_shown(r.out), c.shown);
  EXPECT_EQ(files(), c.files_after);

  const auto want = want_memos(pk::plan_for(s, {"/P"}, "", {}));
  for (const Reader reader : {Reader::kDbfread, Reader::kXBase, Reader::kPythonDbf}) {
    SCOPED_TRACE(pk::reader_name(reader));
    if (!pk::reader_installed(reader, nullptr) || (reader == Reader::kPythonDbf && !c.python_dbf)) {
      continue;
    }
    const pk::ReadBack got = pk::read_memos(reader, dir.path(), c.packed_table);
    ASSERT_TRUE(got.ok) << got.error;
    ASSERT_EQ(got.records.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(got.records[i].size(), want[i].size());
      for (std::size_t f = 0; f < want[i].size(); ++f) {
        ASSERT_EQ(got.records[i][f].has_value(), want[i][f].has_value()) << i << " " << f;
        if (!want[i][f]) continue;
        fx::Bytes text = *got.records[i][f];
        // dbfread's dBASE IV quirk: up to 8 bytes too many.
        if (text.size() > want[i][f]->size() && text.size() <= want[i][f]->size() + 8 &&
            reader == Reader::kDbfread) {
          text.resize(want[i][f]->size());
        }
        EXPECT_TRUE(e2e::same_bytes(fx::bytes(*want[i][f]), text)) << i << " " << f;
      }
    }
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(pack_names, pack_names, testing::Values(
    NameCase{"NewTableWithoutExtension", "cust.dbf", "cust.dbt", {"cust", "/P", "/Onew"},
             {"cust.dbf", "cust.dbt", "new.DBF", "new.DBT"},
             {"cust.dbt", "new.DBT", "new.DBT"}, "new.DBF"},
    NameCase{"NewTableLowerCase", "cust.dbf", "cust.dbt", {"cust", "/P", "/Onew.dbf"},
             {"cust.dbf", "cust.dbt", "new.dbf", "new.dbt"},
             {"cust.dbt", "new.dbt", "new.dbt"}, "new.dbf"},
    NameCase{"NewFoxProTableLowerCase", "CUST.DBF", "CUST.DBT", {"CUST", "/7", "/Onew.dbf"},
             {"CUST.DBF", "CUST.DBT", "new.dbf", "new.fpt"},
             {"CUST.DBT", "new.fpt", "new.fpt"}, "new.dbf"},
    // python3-dbf would look for New.Dbt.
    NameCase{"NewTableMixedCase", "cust.dbf", "cust.dbt", {"cust", "/P", "/ONew.Dbf"},
             {"cust.dbf", "cust.dbt", "New.Dbf", "New.DBT"},
             {"cust.dbt", "New.DBT", "New.DBT"}, "New.Dbf", false},
    NameCase{"InPlaceLowerCase", "cust.dbf", "cust.dbt", {"cust", "/P"},
             {"cust.dbf", "cust.dbt"}, {"cust.dbt", "cust.dbc", "cust.dbt"}, "cust.dbf"},
    NameCase{"InPlaceToFoxPro", "cust.dbf", "cust.dbt", {"cust", "/7"},
             {"cust.dbf", "cust.fpt"}, {"cust.dbt", "cust.dbc", "cust.fpt"}, "cust.dbf"},
    // python3-dbf reads no dBASE IV table with memos.
    NameCase{"InPlaceToDbase4", "cust.dbf", "cust.dbt", {"cust", "/4"},
             {"cust.dbf", "cust.dbt"}, {"cust.dbt", "cust.dbc", "cust.dbt"}, "cust.dbf", false},
    // The new file keeps the base name's case on the disk; names show as formed.
    NameCase{"InPlaceUpperCaseNameLowerCaseFiles", "cust.dbf", "cust.dbt", {"CUST", "/7"},
             {"cust.dbf", "cust.fpt"}, {"CUST.dbt", "CUST.dbc", "CUST.fpt"}, "cust.dbf"},
    NameCase{"InPlaceUpperCaseFiles", "CUST.DBF", "CUST.DBT", {"cust", "/7"},
             {"CUST.DBF", "CUST.FPT"}, {"cust.DBT", "cust.DBC", "cust.FPT"}, "CUST.DBF"},
    NameCase{"InPlaceUpperCaseFilesDbase3", "CUST.DBF", "CUST.DBT", {"CUST.DBF", "/P"},
             {"CUST.DBF", "CUST.DBT"}, {"CUST.DBT", "CUST.DBC", "CUST.DBT"}, "CUST.DBF"}),
    [](const testing::TestParamInfo<NameCase>& i) { return std::string(i.param.label); });
// clang-format on

}  // namespace
