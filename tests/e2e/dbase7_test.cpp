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

#include "pack_readers.h"
#include "pack_support.h"
#include "report_text.h"

namespace {

using fx::Bytes;

// Fields: CUSTOMER_NAME C 12, NOTES M 10, PHOTO B 10, OLE G 10, ID + 4
// (autoincrement), AMOUNT N 8: a record is 55 bytes, the header 68 + 6 x 48
// + 1 + 20 (field properties) = 377.
constexpr std::size_t kMemoCols[] = {1, 2, 3};  // NOTES, PHOTO, OLE
constexpr const char* kMemoNames[] = {"NOTES", "PHOTO", "OLE"};

struct Rec {
  std::string name;
  std::string memos[3];  // NOTES, PHOTO, OLE; empty: the field names no memo
  std::uint8_t flag = ' ';
};

// A picture: PNG-like bytes with 0x1A, zero bytes and bytes above 0x7F.
std::string picture(std::size_t n) {
  std::string out("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  for (std::size_t i = 0; out.size() < n; ++i)
    out.push_back(static_cast<char>((i * 37 + 11) & 0xFF));
  return out;
}

// Texts of several transfer pieces and of one byte, with bytes above 0x7F;
// binary data in the picture and object fields, one of several pieces.
std::vector<Rec> sample_records() {
  return {{"ALICE", {fx::words(25, 1), picture(300), ""}},
          {"BOB", {fx::words(600, 2), "", ""}, '*'},
          {"CAROL", {"", "", "OLE\0object " + picture(1500)}},
          {"DAVE",
           {"x", "",
            "Gr\xFC\xDF"
            "e aus K\xF6ln " +
                fx::words(20, 4)}},
          {"EVE", {"", "", ""}},
          {"FRANK", {fx::words(1001, 3), picture(40), ""}}};
}

fx::Table dbase7_table(std::uint8_t version) {
  fx::Table t;
  t.version = version;
  t.date = {121, 3, 9};
  t.production_mdx = 0x01;
  t.code_page = 0x57;
  for (std::size_t i = 12; i < 28; ++i) t.patch[i] = static_cast<std::uint8_t>(0x10 + i);
  t.fields = {{"CUSTOMER_NAME", 'C', 12}, {"NOTES", 'M', 10},         {"PHOTO", 'B', 10},
              {"OLE", 'G', 10},           {"ID", '+', 4, 0, 1, 0, 7}, {"AMOUNT", 'N', 8, 2}};
  t.properties = fx::join(
      {Bytes{0x01, 0x00, 0x02, 0x00}, fx::bytes(std::string_view("required:ID\0min:0", 17))});
  return t;
}

struct Sample {
  fx::Table table;
  fx::Memo memo;
  std::vector<std::string> scan_order;  // record by record, in field order
  std::vector<std::uint32_t> old_blocks;
};

// The pointer text: blank-padded numbers, and one zero-filled as some
// programs write them.
std::string pointer(std::uint32_t block, bool zero_filled) {
  if (!zero_filled) return fx::ptr(block);
  std::string digits = std::to_string(block);
  return std::string(10 - digits.size(), '0') + digits;
}

// The memos lie in the reverse of scan order from block 200 on, each followed
// by an unused block, so that a pack moves every one of them to a lower block.
Sample make_sample(std::uint8_t version, std::uint32_t bs) {
  Sample s;
  s.table = dbase7_table(version);
  s.memo.kind = fx::kDbase4Memo;
  s.memo.block_size = bs;
  s.memo.base_name = "T";
  const std::vector<Rec> recs = sample_records();
  std::vector<std::pair<std::size_t, std::size_t>> slots;
  for (std::size_t r = 0; r < recs.size(); ++r) {
    for (std::size_t m = 0; m < 3; ++m) {
      if (!recs[r].memos[m].empty()) slots.emplace_back(r, m);
    }
  }
  std::map<std::pair<std::size_t, std::size_t>, std::uint32_t> at;
  std::uint32_t next = 200;
  for (auto it = slots.rbegin(); it != slots.rend(); ++it) {
    const std::string& data = recs[it->first].memos[it->second];
    at[*it] = next;
    s.memo.blocks[next] = fx::dbt4_memo(data);
    next += fx::new_memo_blocks(fx::kDbase4Memo, data.size(), bs) + 1;
  }
  s.memo.next_free = next;
  s.memo.size = std::size_t{next} * bs;
  for (std::size_t r = 0; r < recs.size(); ++r) {
    std::vector<std::string> values{recs[r].name};
    for (std::size_t m = 0; m < 3; ++m) {
      const auto found = at.find({r, m});
      values.push_back(found == at.end() ? fx::blank() : pointer(found->second, r == 5 && m == 0));
    }
    values.push_back(fx::text({0x80, 0, 0, static_cast<std::uint8_t>(r + 1)}));
    values.push_back("   12.50");
    s.table.rows.push_back({recs[r].flag, values});
  }
  for (const auto& slot : slots) {
    s.scan_order.push_back(recs[slot.first].memos[slot.second]);
    s.old_blocks.push_back(at[slot]);
  }
  return s;
}

// The table after a pack: every pointer names the memo's new block, in scan
// order, in the program's text form; the header carries the date of the run.
fx::Table packed_table(const Sample& s, const std::vector<std::uint32_t>& new_blocks,
                       const pk::Date& date) {
  fx::Table t = s.table;
  t.date = date;
  std::size_t k = 0;
  for (fx::Row& row : t.rows) {
    for (const std::size_t col : kMemoCols) {
      if (row.values[col] != fx::blank()) row.values[col] = fx::ptr(new_blocks.at(k++));
    }
  }
  return t;
}

class dbase7 : public e2e::KorvateTest {
 protected:
  Run korvate(const std::vector<std::string>& args) {
    before_ = pk::today();
    Run r = run(args);
    after_ = pk::today();
    return r;
  }
  pk::Date run_date(const Bytes& table) const {
    if (table.size() < 4) return before_;
    const pk::Date got{table[1], table[2], table[3]};
    EXPECT_TRUE(got == before_ || got == after_) << "the header date is the day of the run";
    return got;
  }
  void put_sample(const Sample& s) const {
    put("T.DBF", s.table.build());
    put("T.DBT", s.memo.build());
  }
  static rt::DbfInfo table_info(const Sample& s, const std::string& name = "T.DBF") {
    return {name,
            "dBASE 7",
            static_cast<long>(s.table.build().size()),
            static_cast<unsigned>(s.table.record_length()),
            static_cast<unsigned>(s.table.header_length()),
            s.table.rows.size(),
            6,
            true};
  }

  pk::Date before_{}, after_{};
};

// ---- Check mode ------------------------------------------------------------

// /I lists every memo, of all three fields, at its block; a zero-filled
// pointer reads as its number.
TEST_F(dbase7, CheckListsEveryMemoInEachVersion) {
  for (const std::uint8_t version : {fx::kDbase7Memo, fx::kDbase7}) {
    SCOPED_TRACE(int{version});
    const std::uint32_t bs = 512;
    const Sample s = make_sample(version, bs);
    put_sample(s);
    const Run r = korvate({"T", "/I"});
    ASSERT_EQ(r.status, 0) << r.err;

    std::string lines;
    rt::Stats st{0, 1L << 30, 0, 0, static_cast<long>(bs), 0};
    const std::vector<Rec> recs = sample_records();
    std::size_t k = 0;
    for (std::size_t row = 0; row < recs.size(); ++row) {
      for (std::size_t m = 0; m < 3; ++m) {
        if (recs[row].memos[m].empty()) continue;
        const auto length = static_cast<long>(s.scan_order[k].size());
        const auto blocks =
            static_cast<long>(fx::new_memo_blocks(fx::kDbase4Memo, s.scan_order[k].size(), bs));
        const long block = s.old_blocks[k++];
        lines += rt::problem(static_cast<long>(row + 1), kMemoNames[m], block, block * bs, "IV",
                             length, blocks, rt::kSound);
        ++st.count;
        st.smallest = std::min(st.smallest, length);
        st.largest = std::max(st.largest, length);
        st.raw += length;
        st.overhead += 8;
        st.blocks += blocks;
      }
    }
    const auto total = static_cast<long>(s.memo.build().size() / bs);
    const rt::DbtInfo memo{"T.DBT", "dBASE IV", static_cast<long>(s.memo.build().size()),
                           bs,      bs,         static_cast<long>(*s.memo.next_free),
                           total};
    const std::string want = rt::head(table_info(s), 3, memo) + lines + rt::stats(st) +
                             rt::wasted((total - st.blocks - 1) * bs, total - st.blocks - 1);
    EXPECT_TRUE(e2e::same_bytes(want, e2e::after_banner(r.out)));
    EXPECT_EQ(files(), (std::set<std::string>{"T.DBF", "T.DBT"}));
  }
}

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

// ASCII letters of the NOTES memos only: binary and OLE data stay as they are.
std::vector<std::string> packed_memos(const std::vector<Rec>& recs, bool upper) {
  std::vector<std::string> out;
  for (const Rec& rec : recs) {
    for (std::size_t m = 0; m < 3; ++m) {
      if (rec.memos[m].empty()) continue;
      std::string data = rec.memos[m];
      if (upper && m == 0) {
        for (char& c : data) {
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
      }
      out.push_back(data);
    }
  }
  return out;
}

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
    EXPECT_EQ(r.err, rt::reading() + rt::wait() + rt::clear());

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
    EXPECT_EQ(table.size(), input.size());
    if (table.size() == input.size()) {
      EXPECT_TRUE(std::equal(input.begin() + 4, input.begin() + static_cast<std::ptrdiff_t>(header),
                             table.begin() + 4))
          << "header bytes 4 up to the header size";
    }

    std::set<std::string> want_files{"T.DBF", "T.DBT"};
    if (c.new_table) {
      want_files.insert({"OUT.DBF", "OUT.DBT"});
      EXPECT_EQ(get("T.DBF"), input) << "the input is only read";
      EXPECT_EQ(get("T.DBT"), res.sample.memo.build());
    }
    EXPECT_EQ(files(), want_files);

    const std::uint32_t bs = c.new_block_size;
    const rt::DbtInfo info{res.memo_name,
                           "dBASE IV",
                           static_cast<long>(new_memo.size()),
                           bs,
                           bs,
                           res.new_memo.next_free(),
                           static_cast<long>((new_memo.size() + bs - 1) / bs)};
    EXPECT_NE(r.out.find("\n\n" + rt::dbt_info(info) + "\n"), std::string::npos) << r.out;
    return res;
  }
};

TEST_P(Dbase7Pack, RewritesOnlyThePointers) {
  const Result res = pack_and_check();
  if (HasFailure()) return;
  // Check mode on the packed table finds every memo sound, at its new block.
  const Run again = run({res.table_name, "/I"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out.find("Deleted"), std::string::npos) << again.out;
  EXPECT_EQ(again.out.find("Lost"), std::string::npos) << again.out;
  EXPECT_EQ(again.out.find("Too big"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find(rt::format("\t     # of memos: %zu\n", res.new_memo.memos.size())),
            std::string::npos)
      << again.out;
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

// ---- Refusals --------------------------------------------------------------

// /3, /6 and /7 would change the table's layout: nothing is created and the
// inputs stay as they were, in place and for a new table.
TEST_F(dbase7, OtherMemoLayoutsAreRefused) {
  const Sample s = make_sample(fx::kDbase7Memo, 512);
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"/3"}, {"/6"}, {"/7"}, {"/3", "/4"}, {"/7", "/OOUT"}}) {
    SCOPED_TRACE(options.front() + " " + options.back());
    put_sample(s);
    std::vector<std::string> args{"T"};
    args.insert(args.end(), options.begin(), options.end());
    const Run r = korvate(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              rt::fatal("Error in parameter passed", "", "dBASE 7 table keeps its memo layout"));
    EXPECT_EQ(files(), (std::set<std::string>{"T.DBF", "T.DBT"}));
    EXPECT_EQ(get("T.DBF"), s.table.build());
    EXPECT_EQ(get("T.DBT"), s.memo.build());
  }
}

}  // namespace
