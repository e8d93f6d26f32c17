// pack_header_test.cpp: a new table (/O) keeps what other programs keep in
// the header. Tables of every layout get every header byte that the program
// does not read set: bytes 12-27 and 29-31, and from 32 up to the header size
// every byte but the descriptors' names, types, lengths and decimal counts
// and the terminator (counters, flags and filler inside the descriptors, a
// language driver name, a backlink, room behind the terminator). Every pack
// into a new table copies them byte for byte and writes what the program
// owns: version byte, date, record count, header and record sizes, byte 28,
// and the end mark behind the last record, also when there is none. A
// dBASE II table is made new from its fields, with nothing else in its header.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using fx::Bytes;

struct Layout {
  const char* name;
  std::uint8_t version;
  // Each pack's options and the version byte that its new table gets.
  std::vector<std::pair<std::string, std::uint8_t>> packs;
};
void PrintTo(const Layout& l, std::ostream* os) { *os << l.name; }

bool visual_foxpro(std::uint8_t v) { return v >= fx::kVfp && v <= fx::kVfpVarchar; }
bool dbase7(std::uint8_t v) { return v == fx::kDbase7 || v == fx::kDbase7Memo; }

// A byte that is neither 0, nor the terminator, nor the end mark, different
// at each offset.
std::uint8_t foreign(std::size_t at) { return static_cast<std::uint8_t>(0x80 | (at * 37 % 127)); }

struct Input {
  fx::Table clean;  // the table as the fixtures make it
  Bytes table;      // with every header byte that the program does not read set
  Bytes memo;
};

Input make_input(std::uint8_t version, std::size_t records) {
  const bool vfp = visual_foxpro(version);
  const std::uint8_t memo_kind = vfp ? fx::kFoxMemo : dbase7(version) ? fx::kDbase4Memo : version;
  const std::uint16_t width = vfp ? 4 : 10;
  Input in;
  fx::Table& t = in.clean;
  t.version = version;
  t.fields = {{"NAME", 'C', 8}, {"NOTES", 'M', width}, {"N", 'N', 5, 2}};
  // The high byte of a long character field's length in its decimal count.
  if (version != fx::kDbase2 && !dbase7(version)) t.fields.push_back({"LONGTEXT", 'C', 300});
  t.extra_room = version == fx::kDbase2 ? 0 : 40;
  fx::Memo m;
  m.kind = memo_kind;
  m.block_size = 512;
  m.base_name = "T";
  for (std::size_t r = 0; r < records; ++r) {
    const auto block = static_cast<std::uint32_t>(3 + 2 * r);  // one free block before each
    const std::string text = "memo of record " + std::to_string(r + 1);
    m.blocks[block] = memo_kind == fx::kDbase3Memo ? fx::dbt3_memo(text)
                      : memo_kind == fx::kFoxMemo  ? fx::fpt_block(text)
                                                   : fx::dbt4_memo(text);
    t.rows.push_back({' ', {"row", vfp ? fx::vptr(block) : fx::ptr(block), "1.50", "text"}});
  }
  in.memo = m.build();
  in.table = t.build();

  // What the program reads from 32 on: each descriptor's name up to its NUL,
  // its type, length and decimal count; the terminator.
  const std::size_t header = t.header_length();
  std::vector<bool> read(header, false);
  for (std::size_t j = 0; j < t.fields.size(); ++j) {
    const std::size_t d = t.descriptor_at(j);
    for (std::size_t i = 0; i <= t.fields[j].name.size(); ++i) read[d + i] = true;
    using Offsets = std::array<std::size_t, 3>;
    const Offsets own = dbase7(version)          ? Offsets{32, 33, 34}
                        : version == fx::kDbase2 ? Offsets{11, 12, 15}
                                                 : Offsets{11, 16, 17};
    for (const std::size_t i : own) read[d + i] = true;
  }
  read[t.terminator_at()] = true;
  const std::size_t from = version == fx::kDbase2 ? 8 : 12;
  for (std::size_t at = from; at < header; ++at) {
    if (!read[at]) in.table[at] = foreign(at);
  }
  return in;
}

Bytes slice(const Bytes& b, std::size_t from, std::size_t to) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
               b.begin() + static_cast<std::ptrdiff_t>(to));
}

std::uint32_t le(const Bytes& b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<std::size_t>(i)];
  return v;
}

class NewTableHeader : public e2e::KorvateTest, public testing::WithParamInterface<Layout> {};

TEST_P(NewTableHeader, KeepsEveryByteThatOtherProgramsOwn) {
  const Layout& l = GetParam();
  for (const std::size_t records : {std::size_t{2}, std::size_t{0}}) {
    const Input in = make_input(l.version, records);
    const std::size_t header = in.clean.header_length();
    const std::size_t record = in.clean.record_length();
    const char* memo_name =
        visual_foxpro(l.version) || l.version == fx::kFoxMemo ? "T.FPT" : "T.DBT";
    for (const auto& [option, new_version] : l.packs) {
      SCOPED_TRACE(option + " with " + std::to_string(records) + " records");
      for (const std::string& name : files()) std::remove(path(name).c_str());
      put("T.DBF", in.table);
      put(memo_name, in.memo);
      const Run r = run({"T", option, "/ONEW"});
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const Bytes got = get("NEW.DBF");

      if (l.version == fx::kDbase2 && new_version != fx::kDbase2) {
        // Made from the fields in the dBASE III/IV layout: its header holds
        // only what the fields give.
        fx::Table made = in.clean;
        made.version = new_version;
        made.extra_room = 0;
        const Bytes want = made.build();
        const std::size_t made_header = made.header_length();
        ASSERT_GE(got.size(), made_header);
        EXPECT_EQ(got[0], new_version);
        EXPECT_EQ(le(got, 4, 4), records);
        EXPECT_TRUE(e2e::same_bytes(slice(want, 8, 32), slice(got, 8, 32)));
        EXPECT_TRUE(e2e::same_bytes(slice(want, 32, made_header), slice(got, 32, made_header)));
        EXPECT_EQ(got.size(), made_header + records * record + 1);
        EXPECT_EQ(got.back(), 0x1A);
        continue;
      }
      ASSERT_EQ(got.size(), header + records * record + 1);
      EXPECT_EQ(got.back(), 0x1A) << "end mark";
      EXPECT_EQ(got[0], new_version);
      if (l.version == fx::kDbase2) {
        // As the fields give it: the descriptors, the terminator, zeros.
        const Bytes want = in.clean.build();
        EXPECT_EQ(le(got, 1, 2), records);
        EXPECT_EQ(le(got, 6, 2), record);
        EXPECT_TRUE(e2e::same_bytes(slice(want, 8, 521), slice(got, 8, 521)));
        continue;
      }
      EXPECT_EQ(le(got, 4, 4), records);
      EXPECT_EQ(le(got, 8, 2), header);
      EXPECT_EQ(le(got, 10, 2), record);
      // Byte 28: the production index flag, which a new table has not, but
      // Visual FoxPro table flags and a dBASE 7 flag are copied.
      const bool copies_28 = visual_foxpro(l.version) || dbase7(l.version);
      EXPECT_EQ(got[28], copies_28 ? in.table[28] : 0);
      Bytes want = slice(in.table, 12, header);
      Bytes kept = slice(got, 12, header);
      want[28 - 12] = kept[28 - 12] = 0;
      EXPECT_TRUE(e2e::same_bytes(want, kept)) << "header bytes 12 to " << header;
    }
  }
}

// Each layout packed into a new table with the memo layouts it can have.
INSTANTIATE_TEST_SUITE_P(
    Layouts, NewTableHeader,
    testing::Values(
        Layout{"Dbase3", fx::kDbase3Memo, {{"/P", 0x83}, {"/4", 0x8B}, {"/6", 0xCB}, {"/7", 0xF5}}},
        Layout{"Dbase4", fx::kDbase4Memo, {{"/P", 0x8B}, {"/3", 0x83}, {"/7", 0xF5}}},
        Layout{"Dbase4Sql", fx::kDbase4Sql, {{"/P", 0xCB}, {"/4", 0x8B}}},
        Layout{"FoxPro", fx::kFoxMemo, {{"/P", 0xF5}, {"/3", 0x83}, {"/4", 0x8B}}},
        Layout{"VisualFoxPro", fx::kVfp, {{"/P", 0x30}, {"/B64", 0x30}}},
        Layout{"VisualFoxProAutoinc", fx::kVfpAutoinc, {{"/P", 0x31}}},
        Layout{"VisualFoxProVarchar", fx::kVfpVarchar, {{"/P", 0x32}}},
        Layout{"Dbase7", fx::kDbase7Memo, {{"/P", 0x8C}, {"/4", 0x8C}}},
        Layout{"Dbase7NoMemoBit", fx::kDbase7, {{"/P", 0x04}}},
        Layout{"Dbase2", fx::kDbase2, {{"/P", 0x02}, {"/3", 0x83}, {"/4", 0x8B}}}),
    [](const testing::TestParamInfo<Layout>& i) { return std::string(i.param.name); });

}  // namespace
