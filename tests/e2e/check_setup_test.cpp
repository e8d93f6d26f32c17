// check_setup_test.cpp: finding the table and its memo file, tables that the
// program refuses, unusual field layouts, and a table header that promises
// more records than the file holds.
#include <gtest/gtest.h>

#include "check_support.h"

namespace {

using check_test::notes_info;
using check_test::notes_table;
using check_setup = check_test::CheckTest;

// A dBASE III memo file with "abc" at block 1: 1024 bytes, 2 blocks.
fx::Bytes abc_memo() {
  fx::Memo memo;
  memo.blocks = {{1, fx::dbt3_memo("abc")}};
  return memo.build();
}
const rt::DbtInfo kAbcInfo{"T.DBT", "dBASE III", 1024, 512, 512, 2, 2};
// What a run over such a memo file and one pointer to block 1 ends with.
std::string abc_summary() { return rt::stats({1, 3, 3, 3, 512, 1}) + rt::wasted(0, 0); }

// ---- Refused tables -----------------------------------------------------------

TEST_F(check_setup, TableWithoutMemoFieldIsRefusedAfterItsInformation) {
  fx::Table t;
  t.version = fx::kDbase3;
  t.fields = {{"NAME", 'C', 8}, {"AGE", 'N', 3}};
  t.rows = {{' ', {"ann", " 31"}}, {' ', {"bob", " 42"}}};
  put("T.DBF", t.build());

  // Header 32 + 2 x 32 + 1 = 97, records of 12 bytes: 97 + 24 + 1 bytes.
  const Run r = check({"T"});
  expect_report(r,
                rt::str(rt::kTagline) + rt::dbf_info({"T.DBF", "dBASE III/IV", 122, 12, 97, 2, 2}),
                rt::fatal("Error in parameter passed", "", "no memo fields in file"), 2);
}

TEST_F(check_setup, HeaderTooShortForAnyFieldHasNoMemoField) {
  // A header size of 31 leaves no room for a field descriptor.
  fx::Table t = notes_table(fx::kDbase3Memo, {fx::ptr(1)});
  t.header_size = 31;
  put("T.DBF", t.build());
  put("T.DBT", abc_memo());

  const Run r = check({"T"});
  expect_report(r,
                rt::str(rt::kTagline) + rt::dbf_info({"T.DBF", "dBASE III/IV", 117, 19, 31, 1, 0}),
                rt::fatal("Error in parameter passed", "", "no memo fields in file"), 2);
}

TEST_F(check_setup, MemoFieldNotTenWideIsRefused) {
  fx::Table t;
  t.version = fx::kDbase3Memo;
  // Pointers are 10 bytes of text or 4 binary; 8 bytes are neither.
  t.fields = {{"NAME", 'C', 8}, {"NOTES", 'M', 10}, {"PIC", 'M', 8}};
  t.rows = {{' ', {"ann", fx::ptr(1), "       1"}}};
  put("T.DBF", t.build());
  put("T.DBT", abc_memo());

  // Header 32 + 3 x 32 + 1 = 129, record 1 + 8 + 10 + 8 = 27 bytes.
  const Run r = check({"T"});
  expect_report(r,
                rt::str(rt::kTagline) + rt::dbf_info({"T.DBF", "dBASE III/IV", 157, 27, 129, 1, 3}),
                rt::fatal("Error in parameter passed", "", "memo field not 10 bytes wide"), 2);
}

// ---- The memo file --------------------------------------------------------------

struct MissingCase {
  const char* label;
  std::uint8_t version;
  const char* other;  // a memo file of the other extension, which is not the one
  const char* wanted;
};
void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.label; }

class MissingMemoFile : public check_test::CheckTest,
                        public testing::WithParamInterface<MissingCase> {};

TEST_P(MissingMemoFile, IsReportedWithTheNameLookedFor) {
  const MissingCase& c = GetParam();
  put("T.DBF", notes_table(c.version, {fx::ptr(1)}).build());
  put(c.other, abc_memo());

  const Run r = check({"T"});
  expect_report(r, rt::str(rt::kTagline) + rt::dbf_info(notes_info(1)) + rt::memo_field_count(1),
                rt::fatal("Error in opening file", c.wanted, ""), 2);
}

INSTANTIATE_TEST_SUITE_P(check_setup, MissingMemoFile,
                         testing::Values(MissingCase{"Dbase", fx::kDbase3Memo, "T.FPT", "T.DBT"},
                                         MissingCase{"FoxPro", fx::kFoxMemo, "T.DBT", "T.FPT"}),
                         [](const testing::TestParamInfo<MissingCase>& i) {
                           return i.param.label;
                         });

TEST_F(check_setup, BaseNameWithADotKeepsItForTheMemoFile) {
  // DATA.2019.DBF has its memos in DATA.2019.DBT, not in DATA.2019 (which
  // here holds a memo file of three blocks whose block 1 is empty).
  fx::Memo decoy;
  decoy.blocks = {{1, {0x1A}}};
  decoy.size = 1536;
  put("DATA.2019", decoy.build());
  put("DATA.2019.DBF", notes_table(fx::kDbase3Memo, {fx::ptr(1)}).build());
  put("DATA.2019.DBT", abc_memo());

  rt::DbfInfo dbf = notes_info(1);
  dbf.name = "DATA.2019.DBF";
  rt::DbtInfo dbt = kAbcInfo;
  dbt.name = "DATA.2019.DBT";
  const Run r = check({"DATA.2019.DBF"});
  expect_report(r, rt::head(dbf, 1, dbt) + abc_summary(), rt::check_err());
}

// Names are matched without regard to the case of their letters, and printed
// as the program forms them from the argument.
struct CaseCase {
  const char* label;
  std::string arg, dbf_file, dbt_file, dbf_name, dbt_name;
};
void PrintTo(const CaseCase& c, std::ostream* os) { *os << c.label; }

class NameCase : public check_test::CheckTest, public testing::WithParamInterface<CaseCase> {};

TEST_P(NameCase, FilesFoundWhateverTheCaseOfTheirNames) {
  const CaseCase& c = GetParam();
  std::filesystem::create_directory(path("sub"));
  put(c.dbf_file, notes_table(fx::kDbase3Memo, {fx::ptr(1)}).build());
  put(c.dbt_file, abc_memo());

  rt::DbfInfo dbf = notes_info(1);
  dbf.name = c.dbf_name;
  rt::DbtInfo dbt = kAbcInfo;
  dbt.name = c.dbt_name;
  const Run r = check({c.arg});
  expect_report(r, rt::head(dbf, 1, dbt) + abc_summary(), rt::check_err());
}

INSTANTIATE_TEST_SUITE_P(
    check_setup, NameCase,
    // The memo file's extension is named in the case of the table's
    // extension as found on the disk.
    testing::Values(CaseCase{"LowerCaseFiles", "T", "t.dbf", "t.dbt", "T.DBF", "T.dbt"},
                    CaseCase{"LowerCaseArgument", "t", "T.DBF", "T.DBT", "t.DBF", "t.DBT"},
                    CaseCase{"MixedCase", "t.Dbf", "T.dbf", "t.dBt", "t.Dbf", "t.dbt"},
                    CaseCase{"MixedCaseOnTheDisk", "t.dbf", "T.dBf", "t.dbt", "t.dbf", "t.DBT"},
                    CaseCase{"BackslashDirectory", "sub\\T", "sub/t.dbf", "sub/T.dbt", "sub\\T.DBF",
                             "sub\\T.dbt"}),
    [](const testing::TestParamInfo<CaseCase>& i) { return i.param.label; });

// ---- Field layouts ----------------------------------------------------------------

TEST_F(check_setup, ThreeHundredMemoFieldsAreAllScanned) {
  fx::Table t;
  t.version = fx::kDbase3Memo;
  std::vector<std::string> values;
  for (int i = 1; i <= 300; ++i) {
    t.fields.push_back({rt::format("F%03d", i), 'M', 10});
    values.push_back(i == 1 ? fx::ptr(1) : i == 257 ? fx::ptr(2) : i == 300 ? fx::ptr(99) : "");
  }
  t.rows = {{' ', values}};
  fx::Memo memo;
  memo.blocks = {{1, fx::dbt3_memo("abc")}, {2, fx::dbt3_memo("beyond 256")}};
  put("T.DBF", t.build());
  put("T.DBT", memo.build());

  // Header 32 + 300 x 32 + 1 = 9633, record 1 + 300 x 10 = 3001 bytes.
  const Run r = check({"T"});
  expect_report(r,
                rt::head({"T.DBF", "dBASE III/IV", 12635, 3001, 9633, 1, 300}, 300,
                         {"T.DBT", "dBASE III", 1536, 512, 512, 3, 3}) +
                    rt::problem(1, "F300", 99, 50688, "III", 0, 1, rt::kLost) +
                    rt::stats({2, 3, 10, 13, 512, 2}) + rt::wasted(0, 0),
                rt::check_err(rt::wait()));
}

TEST_F(check_setup, CharacterFieldOver255BytesKeepsItsLength) {
  // The 300-byte field stores 300 - 256 = 44 in its length byte. Were its
  // length taken as 44, the memo pointer would be read from its bytes 44-53,
  // which name block 77.
  fx::Table t;
  t.version = fx::kDbase3Memo;
  t.fields = {{"BIG", 'C', 300}, {"NOTES", 'M', 10}};
  t.rows = {{' ', {std::string(44, 'x') + fx::ptr(77), fx::ptr(1)}}};
  put("T.DBF", t.build());
  put("T.DBT", abc_memo());

  // Header 97, record 1 + 300 + 10 = 311 bytes.
  const Run r = check({"T"});
  expect_report(
      r, rt::head({"T.DBF", "dBASE III/IV", 409, 311, 97, 1, 2}, 1, kAbcInfo) + abc_summary(),
      rt::check_err());
}

// ---- More records promised than the file holds -----------------------------------

struct CountCase {
  const char* label;
  std::uint32_t count;
};
void PrintTo(const CountCase& c, std::ostream* os) { *os << c.label; }

class RecordCount : public check_test::CheckTest, public testing::WithParamInterface<CountCase> {};

TEST_P(RecordCount, ScanStopsAtTheFirstMissingRecord) {
  // Three records are there; reading the fourth finds only the end-of-file
  // mark. The lines of the first three stand, the summary never comes.
  fx::Table t = notes_table(fx::kDbase3Memo, {fx::ptr(1), fx::ptr(99), fx::blank()});
  t.record_count = GetParam().count;
  put("T.DBF", t.build());
  put("T.DBT", abc_memo());

  rt::DbfInfo dbf = notes_info(3);
  dbf.records = GetParam().count;
  const Run r = check({"T"});
  expect_report(
      r, rt::head(dbf, 1, kAbcInfo) + rt::problem(2, "NOTES", 99, 50688, "III", 0, 1, rt::kLost),
      rt::reading() + rt::wait() + rt::wait() +
          rt::fatal("Error in reading from file", "T.DBF", "record"),
      2);
}

INSTANTIATE_TEST_SUITE_P(check_setup, RecordCount,
                         testing::Values(CountCase{"Five", 5}, CountCase{"Largest", 0xFFFFFFFF}),
                         [](const testing::TestParamInfo<CountCase>& i) { return i.param.label; });

}  // namespace
