// pack_stop_test.cpp: packs that stop. Problem memos (error 112), a memo
// that the dBASE III layout cannot hold, output files that exist (error 21),
// and tables that a pack refuses before it creates anything: a dBASE II table
// given another format in place, fields other than memos that point into the
// memo file, a record size that the fields do not fill. An in-place pack that
// stops leaves its input byte for byte as it was, with no ".DBC" file; a new-
// table pack that stops removes the files it made.
#include <gtest/gtest.h>

#include "pack_support.h"

namespace {

using fx::kDbase4Memo, fx::kFoxMemo;
using pk::PackPlan;

class pack_stop : public pk::PackTest {
 protected:
  // The input files as built, by name.
  static std::map<std::string, fx::Bytes> input(const PackPlan& p) {
    return {{"T.DBF", p.table.build()}, {p.old_memo_name(), p.memo.build()}};
  }
  void expect_stop(const Run& r, const std::string& out, const std::string& err) const {
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.signal, 0);
    EXPECT_TRUE(e2e::same_bytes(out, e2e::after_banner(r.out)));
    EXPECT_TRUE(e2e::same_bytes(err, r.err));
  }
};

const std::string kMustStop = "Error must stop";
const std::string kFileExists = "Error file exists";
const std::string kParameter = "Error in parameter passed";

// The problem table of the /D scenario, packed without /D: the first memo
// field names block 99 of a 7-block file.
PackPlan problem_plan(bool new_table) {
  for (pk::Scenario& sc : pk::scenarios()) {
    if (sc.name == (new_table ? "mended_with_D_new_table" : "mended_with_D_in_place")) {
      sc.plan.args = {"/P"};
      return sc.plan;
    }
  }
  ADD_FAILURE() << "no /D scenario";
  return {};
}

TEST_F(pack_stop, ProblemMemoWithoutDStopsInPlaceAndLeavesTheInput) {
  const PackPlan p = problem_plan(false);
  put_input(p);
  const Run r = pack(p);
  // The Lost line of record 1 (nothing measured yet), then the stop.
  expect_stop(
      r, pk::full_head_out(p) + pk::problem_line_unmeasured(1, "NOTES", 99, 512, "Lost     "),
      pk::reading_lines() + pk::wait_line() + pk::report(kMustStop, "", "errors found in file(s)"));
  expect_files(input(p));
}

TEST_F(pack_stop, ProblemMemoWithoutDStopsNewTableAndRemovesItsFiles) {
  const PackPlan p = problem_plan(true);
  put_input(p);
  const Run r = pack(p);
  expect_stop(
      r, pk::full_head_out(p) + pk::problem_line_unmeasured(1, "NOTES", 99, 512, "Lost     "),
      pk::reading_lines() + pk::wait_line() + pk::report(kMustStop, "", "errors found in file(s)"));
  // Nothing is left that could be taken for a result.
  expect_files(input(p));
}

// A memo whose length word runs far past the end of the file stops the pack
// even with /D. Block 1 "fine" (4 bytes), block 2 claims 5000 bytes in a
// 3-block file: (5000 + 8 + 511) / 512 = 10 blocks, 2 + 10 > 3.
PackPlan too_big_plan(bool new_table) {
  PackPlan p;
  p.table.version = kDbase4Memo;
  p.table.fields = pk::sample_fields();
  p.table.rows = {{' ', {"one", fx::ptr(1), "1", ""}}, {' ', {"two", fx::ptr(2), "2", ""}}};
  p.memo.kind = kDbase4Memo;
  p.memo.base_name = "T";
  p.memo.blocks = {
      {1, fx::dbt4_memo("fine")},
      {2, fx::join({{0xFF, 0xFF, 0x08, 0x00}, fx::le32(5008), fx::bytes("cut short")})}};
  p.memo.size = 3 * 512;
  p.args = {"/P", "/D"};
  p.out_name = new_table ? "OUT" : "";
  p.input_block_size = 512;
  p.new_memo = {kDbase4Memo, 512, new_table ? "OUT" : "T", 0, false, {}};
  p.outcomes = {{0, pk::kNotes, fx::ptr(1), false, "fine"}};
  return p;
}

TEST_F(pack_stop, TooBigStopsEvenWithDInPlaceAndLeavesTheInput) {
  const PackPlan p = too_big_plan(false);
  put_input(p);
  const Run r = pack(p);
  expect_stop(
      r, pk::full_head_out(p) + pk::problem_line(2, "NOTES", 2, 512, "IV", 5000, 10, "Too big  "),
      pk::reading_lines() + pk::wait_line() + pk::report(kMustStop, "", "errors found in file(s)"));
  expect_files(input(p));
}

TEST_F(pack_stop, TooBigStopsEvenWithDNewTableAndRemovesItsFiles) {
  const PackPlan p = too_big_plan(true);
  put_input(p);
  const Run r = pack(p);
  expect_stop(
      r, pk::full_head_out(p) + pk::problem_line(2, "NOTES", 2, 512, "IV", 5000, 10, "Too big  "),
      pk::reading_lines() + pk::wait_line() + pk::report(kMustStop, "", "errors found in file(s)"));
  // Record 1 had been written and its memo moved: both files go again.
  expect_files(input(p));
}

// A memo holding the byte 0x1A cannot be moved into the dBASE III layout,
// which ends a memo at its first 0x1A.
TEST_F(pack_stop, EndOfMemoByteInDataStopsAMoveIntoDbase3) {
  const pk::Sample s =
      pk::make_sample(kFoxMemo, 64, {{"a", "good", ""}, {"b", std::string("bad\x1Atail"), ""}});
  const PackPlan p = pk::plan_for(s, {"/3"}, "", {fx::kDbase3Memo, 512});
  put_input(p);
  const Run r = pack(p);
  expect_stop(
      r, pk::full_head_out(p),
      pk::reading_lines() + pk::report(kMustStop, "T.FPT", "end of memo marker in memo data"));
  expect_files(input(p));
}

// ---- Existing output files ------------------------------------------------

TEST_F(pack_stop, ExistingOutputTableIsRefusedAndLeftAlone) {
  const pk::Sample s = pk::make_sample(kDbase4Memo, 512, pk::standard_records());
  const PackPlan p = pk::plan_for(s, {"/P"}, "OUT", {kDbase4Memo, 512});
  const fx::Bytes other = fx::bytes("another table");
  // Also under another letter case: names are looked up in any case.
  for (const char* existing : {"OUT.DBF", "out.dbf"}) {
    SCOPED_TRACE(existing);
    for (const std::string& name : files()) std::remove(path(name).c_str());
    put_input(p);
    put(existing, other);
    const Run r = pack(p);
    expect_stop(r, pk::head_out(p), pk::report(kFileExists, "OUT.DBF", "create"));
    std::map<std::string, fx::Bytes> want = input(p);
    want[existing] = other;
    expect_files(want);
  }
}

TEST_F(pack_stop, ExistingOutputMemoFileIsRefusedAndLeftAlone) {
  const pk::Sample s = pk::make_sample(kDbase4Memo, 512, pk::standard_records());
  const PackPlan p = pk::plan_for(s, {"/P"}, "OUT", {kDbase4Memo, 512});
  const fx::Bytes other = fx::bytes("another memo file");
  put_input(p);
  put("OUT.DBT", other);
  const Run r = pack(p);
  expect_stop(r, pk::head_out(p), pk::report(kFileExists, "OUT.DBT", "create"));
  // The new table had been made already; it is removed again.
  std::map<std::string, fx::Bytes> want = input(p);
  want["OUT.DBT"] = other;
  expect_files(want);
}

// ---- Refused before anything is created ------------------------------------

// A dBASE II header cannot carry another version byte: in place, a format
// change is refused (a new table converts it, see the completed packs).
TEST_F(pack_stop, Dbase2InPlaceWithFormatChangeIsRefused) {
  const pk::Sample s = pk::make_sample(fx::kDbase2, 512, pk::standard_records());
  for (const char* option : {"/4", "/3", "/7"}) {
    SCOPED_TRACE(option);
    const PackPlan p = pk::plan_for(s, {option}, "", {kDbase4Memo, 512});
    put_input(p);
    const Run r = pack(p);
    expect_stop(r, pk::head_out(p), pk::report(kParameter, "", "dBASE II table needs /O"));
    expect_files(input(p));
  }
}

// Rewritten pointers would land on other fields when the record size does
// not match the fields. One record, so that check mode reads it whole.
TEST_F(pack_stop, RecordSizeNotMatchingTheFieldsIsRefusedWhileCheckModeGoesOn) {
  for (const std::uint16_t record_size :
       {std::uint16_t{36}, std::uint16_t{34}}) {  // the fields fill 35 bytes
    SCOPED_TRACE(record_size);
    pk::Sample s = pk::make_sample(kDbase4Memo, 512, {{"a", "the only memo", ""}});
    s.table.record_size = record_size;
    for (const std::string out : {"", "OUT"}) {
      SCOPED_TRACE(out.empty() ? "in place" : "new table");
      const PackPlan p = pk::plan_for(s, {"/P"}, out, {kDbase4Memo, 512});
      put_input(p);
      const Run r = pack(p);
      const fx::Bytes table = p.table.build();
      expect_stop(r, pk::tagline() + pk::table_lines("T.DBF", p.table, table.size()),
                  pk::report(kParameter, "", "field lengths do not match record size"));
      expect_files(input(p));
    }
    const Run check = run({"T"});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_NE(check.out.find("\t     # of memos: 1\n\t  Smallest memo: 13 byte(s)\n"),
              std::string::npos)
        << check.out;
  }
}

}  // namespace
