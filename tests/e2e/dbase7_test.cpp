// dbase7_test.cpp: dBASE 7 tables (version bytes 0x04, 0x8C) end to end. Their
// header holds a language driver name, 48-byte descriptors and field
// properties; their memo, binary and OLE fields hold 10-byte pointers into a
// dBASE IV memo file. A check lists every memo; a pack moves them, rewrites
// only the pointers and leaves everything else of the table as it was. None
// of the independent readers reads dBASE 7 tables (dbfread and XBase take the
// descriptors for 32-byte ones, python3-dbf knows no such version byte), so
// the packed memo file is read back by those that read dBASE IV memo files
// (XBase, and dbfread for 512-byte blocks) through a dBASE IV table that holds
// the packed table's records.
#include <gtest/gtest.h>

#include <filesystem>

#include "dbase7_sample.h"
#include "golden_store.h"
#include "pack_readers.h"
#include "pack_support.h"

namespace {

using fx::Bytes;

using d7::kMemoCols;
using d7::make_sample;
using d7::packed_memos;
using d7::packed_table;
using d7::Rec;
using d7::Sample;
using d7::sample_records;

class dbase7 : public pk::DatedRunTest {
 protected:
  void put_sample(const Sample& s) const {
    put("T.DBF", s.table.build());
    put("T.DBT", s.memo.build());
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
  bool upper = false;  // /CU: the text memos come out in capitals
};

std::ostream& operator<<(std::ostream& os, const PackCase& c) { return os << c.label; }

class Dbase7Pack : public dbase7, public testing::WithParamInterface<PackCase> {
 protected:
  struct Result {
    Sample sample;
    fx::NewMemo new_memo;
    std::string table_name, memo_name;
    fx::Table packed;
  };

  // Packs the sample and checks every file the run leaves, byte for byte.
  Result pack_and_check() {
    const PackCase& c = GetParam();
    Result res;
    res.sample = make_sample(c.version, c.block_size);
    put_sample(res.sample);
    std::vector<std::string> args{"T"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (c.new_table) args.push_back("/OOUT");
    const Run r = korvate(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(golden::same_as_stored(std::string("dbase7-pack-") + c.label, r));

    const std::string base = c.new_table ? "OUT" : "T";
    res.table_name = base + ".DBF";
    res.memo_name = base + ".DBT";
    res.new_memo = {
        fx::kDbase4Memo, c.new_block_size, base, 0, false, packed_memos(sample_records(), c.upper)};
    const Bytes new_memo = res.new_memo.build();
    const Bytes table = get(res.table_name);
    res.packed = packed_table(res.sample, res.new_memo.blocks(), run_date(table));
    EXPECT_TRUE(e2e::same_bytes(res.packed.build(), table)) << res.table_name;
    EXPECT_TRUE(e2e::same_bytes(new_memo, get(res.memo_name))) << res.memo_name;
    // Said once more on its own: the header behind the date (language driver
    // name, descriptors, terminator, field properties) is the input's.
    const Bytes input = res.sample.table.build();
    const std::size_t header = res.sample.table.header_length();
    expect_header_copied(input, header, table);
    expect_pack_files(".DBT", c.new_table, input, res.sample.memo.build());

    return res;
  }
};

TEST_P(Dbase7Pack, RewritesOnlyThePointers) {
  const Result res = pack_and_check();
  if (HasFailure()) return;
  // Check mode on the packed table finds every memo sound, at its new block:
  // its listing is the one stored for the files that the pack must leave.
  const Run again = run({res.table_name, "/I"});
  EXPECT_TRUE(golden::same_as_stored(std::string("dbase7-pack-") + GetParam().label + "-then-check",
                                     again));
}

// The readers read the packed memo file through a dBASE IV table with the
// packed table's records, every pointer field declared a memo field.
TEST_P(Dbase7Pack, ReadersFindEveryMemo) {
  const Result res = pack_and_check();
  if (HasFailure()) return;
  fx::Table twin;
  twin.version = fx::kDbase4Memo;
  twin.fields = res.packed.fields;
  for (fx::Field& f : twin.fields) {
    if (f.type == 'B' || f.type == 'G') f.type = 'M';
    if (f.type != 'M') f.type = 'C';
    f.decimals = 0;
    f.mdx = 0;
  }
  twin.fields[0].name = "CUSTOMER";
  twin.rows = res.packed.rows;
  put("TWIN.DBF", twin.build());
  put("TWIN.DBT", get(res.memo_name));

  std::vector<pk::RecordMemos> want;
  const std::vector<std::string> memos = packed_memos(sample_records(), GetParam().upper);
  std::size_t k = 0;
  for (const Rec& rec : sample_records()) {
    pk::RecordMemos fields;
    for (const std::string& m : rec.memos) {
      if (m.empty()) {
        fields.emplace_back();
      } else {
        fields.emplace_back(fx::bytes(memos.at(k++)));
      }
    }
    if (rec.flag == ' ') want.push_back(fields);
  }
  // python3-dbf reads no dBASE IV table with memos; dbfread assumes 512-byte
  // blocks in dBASE IV files, counts the 8-byte block header as data, so that
  // it gives up to 8 bytes more than the memo holds, and ends a memo at its
  // first 0x1F (which binary data may hold).
  std::vector<pk::Reader> readers{pk::Reader::kXBase};
  if (GetParam().new_block_size == 512) readers.push_back(pk::Reader::kDbfread);
  for (const pk::Reader reader : readers) {
    SCOPED_TRACE(pk::reader_name(reader));
    std::string why;
    if (!pk::reader_installed(reader, &why)) {
      ADD_FAILURE() << why;
      continue;
    }
    pk::ReadBack got = pk::read_memos(reader, dir.path(), "TWIN.DBF");
    ASSERT_TRUE(got.ok) << got.error;
    ASSERT_EQ(got.records.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(got.records[i].size(), want[i].size());
      for (std::size_t f = 0; f < want[i].size(); ++f) {
        std::optional<Bytes>& memo = got.records[i][f];
        if (reader != pk::Reader::kDbfread || !memo || !want[i][f]) continue;
        // What dbfread can give: the data up to its first 0x1F.
        Bytes& data = *want[i][f];
        const auto unit = std::find(data.begin(), data.end(), std::uint8_t{0x1F});
        if (unit != data.end()) {
          data.erase(unit, data.end());
        } else if (memo->size() > data.size() && memo->size() <= data.size() + 8) {
          memo->resize(data.size());
        }
      }
    }
    EXPECT_EQ(got.records, want);
  }
}

// Both version bytes, in place and into a new table, with other block sizes
// and /CU.
INSTANTIATE_TEST_SUITE_P(
    Layouts, Dbase7Pack,
    testing::Values(
        PackCase{"V8C_B512_in_place", fx::kDbase7Memo, 512, {"/P"}, false, 512},
        PackCase{"V04_B512_new_table", fx::kDbase7, 512, {"/P"}, true, 512},
        PackCase{"V8C_B64_B1024_in_place", fx::kDbase7Memo, 64, {"/B1024"}, false, 1024},
        PackCase{"V04_B512_4_B64_new_table", fx::kDbase7, 512, {"/4", "/B64"}, true, 64},
        PackCase{"V8C_B512_CU_in_place", fx::kDbase7Memo, 512, {"/CU"}, false, 512, true},
        PackCase{"V04_B64_CU_new_table", fx::kDbase7, 64, {"/CU"}, true, 64, true}),
    [](const testing::TestParamInfo<PackCase>& i) { return std::string(i.param.label); });

// ---- Failures ----------------------------------------------------------------

// With the Nth file operation failing, for N = 1, 2, ..., a failed in-place
// pack leaves the table and memo file as they were, or (once the new memo
// file stands under its final name) exactly as a completed pack. The list of
// descriptors ends at a NUL byte: a completed pack writes the terminator
// behind the last descriptor, a failed one puts that byte back too.
TEST_F(dbase7, FailedInPlacePackLeavesTheInputOrTheResult) {
  Sample s = make_sample(fx::kDbase7Memo, 512);
  const std::size_t terminator = s.table.terminator_at();
  s.table.patch[terminator] = 0x00;
  const Bytes table = s.table.build(), memo = s.memo.build();
  const fx::NewMemo nm{fx::kDbase4Memo, 512, "T", 0, false, s.scan_order};
  int completed_in_row = 0, failed = 0;
  for (int n = 1; n <= 400 && completed_in_row < 20; ++n) {
    SCOPED_TRACE("KORVATE_FAIL_AT=" + std::to_string(n));
    for (const std::string& name : files()) std::filesystem::remove_all(path(name));
    put("T.DBF", table);
    put("T.DBT", memo);
    before_ = pk::today();
    const Run r = e2e::run_under_test(e2e::faulty_program(KORVATE_FAULTY_BIN), dir.path(),
                                      {"T", "/P"}, {{"KORVATE_FAIL_AT", std::to_string(n)}});
    after_ = pk::today();
    ASSERT_EQ(r.signal, 0);
    completed_in_row = r.status == 0 ? completed_in_row + 1 : 0;
    if (r.status != 0) ++failed;
    const bool untouched = get("T.DBF") == table && get("T.DBT") == memo;
    if (r.status == 0 || !untouched) {
      const Bytes got = get("T.DBF");
      fx::Table want = packed_table(s, nm.blocks(), run_date(got));
      want.patch[terminator] = 0x0D;
      EXPECT_TRUE(e2e::same_bytes(want.build(), got));
      EXPECT_TRUE(e2e::same_bytes(nm.build(), get("T.DBT")));
    }
    if (r.err.ends_with(pk::report("Error in deleting file", "T.DBJ", ""))) {
      // Done but for the journal's removal: the next in-place pack finishes
      // it (and packs once more).
      const Run next = run({"T", "/P"});
      EXPECT_EQ(next.err.rfind("Interrupted pack completed: T.DBF\n", 0), 0u) << next.err;
    }
    EXPECT_EQ(files(), (std::set<std::string>{"T.DBF", "T.DBT"}));
    if (HasFailure()) return;
  }
  EXPECT_EQ(completed_in_row, 20);
  EXPECT_GT(failed, 10);
}

}  // namespace
