// memo_fields_test.cpp: every field that lives in the memo file, end to end.
// General, picture and binary fields (FoxPro 'G' and 'P', dBASE 'B' and 'G',
// Visual FoxPro 'G' and 'W') are memo fields beside the 'M' fields, and memo
// pointers of 4 bytes (the block number little-endian) stand beside those of
// 10 in any table layout, each field at its own width. For each shape of
// table: a check finds every memo sound; each pack moves every memo whole,
// byte for byte, keeps the type of each FoxPro block in a FoxPro memo file,
// case-converts only text memos, and changes nothing of the table but the
// pointers. The packed files are read back here, by their layouts, and by the
// independent readers that know the layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"
#include "pack_readers.h"
#include "report_text.h"

namespace {

using fx::Bytes;
using pk::Reader;

// The bytes of a literal, zero bytes included.
template <std::size_t N>
std::string bin(const char (&bytes)[N]) {
  return std::string(bytes, N - 1);
}

// A memo of a record: its bytes and, in a FoxPro memo file, its block type.
struct Memo {
  std::string data;
  std::uint32_t type = 1;
};

// A cell of a row: the value of a field that holds its data in the record,
// or the memo of a field that points into the memo file (none: no memo).
struct Cell {
  std::string value;
  std::optional<Memo> memo;
};
Cell plain(std::string v) { return Cell{std::move(v), std::nullopt}; }
Cell memo(std::string data, std::uint32_t type = 1) {
  return Cell{"", Memo{std::move(data), type}};
}
Cell none() { return Cell{"", std::nullopt}; }

struct Shape {
  const char* label;
  std::uint8_t version;
  std::uint32_t block_size;
  std::vector<fx::Field> fields;
  std::vector<std::uint8_t> flags;  // of each row
  std::vector<std::vector<Cell>> rows;

  bool visual_foxpro() const { return version >= fx::kVfp && version <= fx::kVfpVarchar; }
  std::uint8_t memo_kind() const { return visual_foxpro() ? fx::kFoxMemo : version; }
};

// Whether the field points into the memo file, and whether its memos are
// binary data, as the file formats define them.
bool in_memo_file(const Shape& s, const fx::Field& f) {
  if (f.type == 'M') return true;
  if (s.visual_foxpro()) return (f.type == 'G' || f.type == 'W') && f.length == 4;
  return (f.type == 'G' || f.type == 'P' || f.type == 'B') && (f.length == 10 || f.length == 4);
}
bool binary_field(const Shape& s, const fx::Field& f) {
  return in_memo_file(s, f) && (f.type != 'M' || (s.visual_foxpro() && (f.flags & 0x04) != 0));
}

bool has_byte(const Shape& s, char c) {
  for (const auto& row : s.rows) {
    for (const Cell& cell : row) {
      if (cell.memo && cell.memo->data.find(c) != std::string::npos) return true;
    }
  }
  return false;
}

std::size_t memo_count(const Shape& s) {
  std::size_t n = 0;
  for (const auto& row : s.rows) {
    for (const Cell& cell : row) n += cell.memo ? 1u : 0u;
  }
  return n;
}

// A picture: the PNG signature (0x1A at its 6th byte), zeros, letters of both
// cases, bytes above 0x7F; never 0x1F, at which one reader ends dBASE IV memos.
std::string picture(std::size_t n, bool end_byte) {
  std::string out = end_byte ? bin("\x89PNG\r\n\x1a\n") : bin("\x89PNG\r\n");
  for (std::size_t i = 0; out.size() < n; ++i) {
    const auto c = static_cast<char>((i * 37 + 11) % 256);
    if (c == 0x1F || (c == 0x1A && !end_byte)) continue;
    out += c;
  }
  out.resize(n);
  return out;
}

std::string pointer(const fx::Field& f, std::uint32_t block) {
  if (f.length == 4) return fx::vptr(block);
  return block == 0 ? fx::blank() : fx::ptr(block);
}

// The memos lie behind the header area in the reverse order of the scan, each
// followed by one unused block, so that a pack moves every one of them.
struct Input {
  fx::Table table;
  fx::Memo memo;
};
Input build(const Shape& s) {
  Input in;
  in.table.version = s.version;
  in.table.fields = s.fields;
  if (s.visual_foxpro()) in.table.backlink = "..\\DATA\\SHOP.DBC";
  in.memo.kind = s.memo_kind();
  in.memo.block_size = s.block_size;
  in.memo.base_name = "T";
  std::vector<std::pair<std::size_t, std::size_t>> cells;
  for (std::size_t r = 0; r < s.rows.size(); ++r) {
    for (std::size_t c = 0; c < s.fields.size(); ++c) {
      if (s.rows[r][c].memo) cells.emplace_back(r, c);
    }
  }
  std::vector<std::vector<std::uint32_t>> at(s.rows.size(),
                                             std::vector<std::uint32_t>(s.fields.size(), 0));
  std::uint32_t next = fx::memo_header_area(in.memo.kind, s.block_size) / s.block_size;
  for (auto it = cells.rbegin(); it != cells.rend(); ++it) {
    const Memo& m = *s.rows[it->first][it->second].memo;
    at[it->first][it->second] = next;
    in.memo.blocks[next] = in.memo.kind == fx::kFoxMemo      ? fx::fpt_block(m.data, m.type)
                           : in.memo.kind == fx::kDbase3Memo ? fx::dbt3_memo(m.data)
                                                             : fx::dbt4_memo(m.data);
    next += fx::new_memo_blocks(in.memo.kind, m.data.size(), s.block_size) + 1;
  }
  in.memo.size = std::size_t{next} * s.block_size;
  for (std::size_t r = 0; r < s.rows.size(); ++r) {
    fx::Row row{s.flags[r], {}};
    for (std::size_t c = 0; c < s.fields.size(); ++c) {
      const Cell& cell = s.rows[r][c];
      row.values.push_back(in_memo_file(s, s.fields[c]) ? pointer(s.fields[c], at[r][c])
                                                        : cell.value);
    }
    in.table.rows.push_back(row);
  }
  return in;
}

// ---- The shapes ----------------------------------------------------------------

std::vector<Shape> shapes() {
  std::vector<Shape> out;
  // FoxPro general and picture fields beside a memo field; a general field
  // may also name a text block. The second record is marked as deleted.
  out.push_back(
      Shape{"FoxProGeneralAndPicture",
            fx::kFoxMemo,
            64,
            {{"NAME", 'C', 4}, {"NOTE", 'M', 10}, {"OBJ", 'G', 10}, {"PIC", 'P', 10}},
            {' ', '*', ' '},
            {{plain("ann"), memo("Note one, Mixed case"),
              memo(bin("OLE\0object, Lower case\x1a\xff"), 2), memo(picture(300, true), 0)},
             {plain("bob"), memo(fx::words(100, 1)), none(), memo(picture(57, true), 0)},
             {plain("cy"), none(), memo("text in a general field"), none()}}});
  // FoxPro with 4-byte pointers beside 10-byte ones, 512-byte blocks.
  out.push_back(
      Shape{"FoxProFourBytePointers",
            fx::kFoxMemo,
            512,
            {{"NAME", 'C', 4}, {"NOTE", 'M', 4}, {"PIC", 'P', 4}, {"OLD", 'M', 10}},
            {' ', ' '},
            {{plain("ann"), memo("four bytes"), memo(picture(700, false), 0), memo("ten bytes")},
             {plain("bob"), memo(fx::words(600, 2)), none(), none()}}});
  // dBASE III with 4-byte memo and OLE pointers beside 10-byte memo and
  // binary ones.
  out.push_back(Shape{
      "Dbase3FourByteAndBinary",
      fx::kDbase3Memo,
      512,
      {{"NAME", 'C', 6}, {"NOTE", 'M', 4}, {"OLD", 'M', 10}, {"BIN", 'B', 10}, {"OLE", 'G', 4}},
      {' ', ' '},
      {{plain("ann"), memo("Short"), memo(fx::words(510, 3)), memo(picture(900, false)),
        memo(bin("OLE\0obj"))},
       {plain("bob"), none(), memo("Old one"), none(), memo(picture(40, false))}}});
  // dBASE IV binary and OLE fields, and a 4-byte memo pointer.
  out.push_back(Shape{
      "Dbase4BinaryAndOle",
      fx::kDbase4Memo,
      512,
      {{"NOTE", 'M', 10}, {"BIN", 'B', 10}, {"OLE", 'G', 10}, {"SHORT", 'M', 4}, {"AMT", 'N', 6}},
      {' ', ' '},
      {{memo("Note, Mixed"), memo(picture(1001, true)), memo(bin("\0\1OLE Data\x1a")), memo("four"),
        plain("  12.5")},
       {memo(fx::words(504, 4)), none(), none(), memo("Two"), plain("   1.0")}}});
  // Visual FoxPro general and blob fields, a memo field flagged binary, and a
  // double ('B' of 8 bytes), which is no pointer.
  out.push_back(
      Shape{"VisualFoxProGeneralAndBlob",
            fx::kVfp,
            64,
            {{"ID", 'C', 3},
             {"NOTE", 'M', 4},
             {"OBJ", 'G', 4, 0, 0, 0x04},
             {"BLOB", 'W', 4, 0, 0, 0x04},
             {"RAW", 'M', 4, 0, 0, 0x04},
             {"AMT", 'B', 8}},
            {' ', ' '},
            {{plain("AAA"), memo("Note"), memo(bin("\0OBJ data"), 2), memo(picture(200, true)),
              memo("Raw Bytes"), plain(bin("\0\0\0\0\0\0\xf0\x3f"))},
             {plain("BBB"), memo(fx::words(130, 5)), none(), memo(bin("BLOB\x1a")), none(),
              plain(std::string(8, '\0'))}}});
  return out;
}

// ---- Reading a packed table and its memo file by their layouts ------------------

struct Layout {
  std::uint8_t kind;
  std::uint32_t block_size;
};

std::optional<Memo> memo_at(const Bytes& file, Layout l, std::uint32_t block) {
  const std::size_t at = std::size_t{block} * l.block_size;
  if (block == 0 || at >= file.size()) return std::nullopt;
  const auto u32 = [&](std::size_t i, bool big) {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      const std::uint32_t byte = file.at(i + static_cast<std::size_t>(k));
      v |= byte << (big ? 8 * (3 - k) : 8 * k);
    }
    return v;
  };
  Memo m;
  if (l.kind == fx::kDbase3Memo) {
    std::size_t end = at;
    while (end < file.size() && file[end] != 0x1A) ++end;
    m.data.assign(file.begin() + static_cast<std::ptrdiff_t>(at),
                  file.begin() + static_cast<std::ptrdiff_t>(end));
    return m;
  }
  std::size_t length = 0;
  if (l.kind == fx::kFoxMemo) {
    m.type = u32(at, true);
    length = u32(at + 4, true);
  } else {
    if (file.at(at) != 0xFF || file.at(at + 1) != 0xFF) return std::nullopt;
    length = u32(at + 4, false) - 8;
  }
  if (at + 8 + length > file.size()) return std::nullopt;
  m.data.assign(file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                file.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
  return m;
}

std::uint32_t block_named(const fx::Field& f, const std::uint8_t* p) {
  if (f.length == 4) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
  }
  std::uint32_t v = 0;
  for (int i = 0; i < 10; ++i) {
    if (p[i] >= '0' && p[i] <= '9') v = v * 10 + static_cast<std::uint32_t>(p[i] - '0');
  }
  return v;
}

std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
  }
  return s;
}

// ---- The runs ------------------------------------------------------------------

class memo_field_checks : public e2e::KorvateTest, public testing::WithParamInterface<Shape> {};
void PrintTo(const Shape& s, std::ostream* os) { *os << s.label; }

TEST_P(memo_field_checks, FindEveryMemoSound) {
  const Shape& s = GetParam();
  const Input in = build(s);
  put("T.DBF", in.table.build());
  const char* ext = s.memo_kind() == fx::kFoxMemo ? "T.FPT" : "T.DBT";
  put(ext, in.memo.build());
  const Run r = run({"T", "/I"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::size_t fields = 0;
  for (const fx::Field& f : s.fields) fields += in_memo_file(s, f) ? 1u : 0u;
  EXPECT_NE(r.out.find("\t  # memo fields: " + std::to_string(fields) + "\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\t     # of memos: " + std::to_string(memo_count(s)) + "\n"),
            std::string::npos)
      << r.out;
  for (const char* problem : {"Deleted", "Lost", "Too big", "Hex code"}) {
    EXPECT_EQ(r.out.find(problem), std::string::npos) << r.out;
  }
  // Every memo has its line, and the listing counts every block of the file
  // as used but the unused one behind each memo.
  std::size_t lines = 0;
  for (std::size_t at = r.out.find("         \n"); at != std::string::npos;
       at = r.out.find("         \n", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, memo_count(s)) << r.out;
  const std::size_t n = memo_count(s);
  EXPECT_NE(r.out.find(rt::wasted(static_cast<long>(n * s.block_size), static_cast<long>(n))),
            std::string::npos)
      << r.out;
}

INSTANTIATE_TEST_SUITE_P(Shapes, memo_field_checks, testing::ValuesIn(shapes()),
                         [](const testing::TestParamInfo<Shape>& i) {
                           return std::string(i.param.label);
                         });

struct Case {
  Shape shape;
  std::vector<std::string> options;
  std::string label;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

std::vector<Case> cases() {
  std::vector<Case> out;
  for (const Shape& s : shapes()) {
    std::vector<std::pair<const char*, std::vector<std::string>>> runs = {
        {"InPlace", {"/P"}},
        {"NewTable", {"/P", "/ONEW"}},
        {"Block1024", {"/B1024", "/ONEW"}},
        {"UpperCase", {"/CU", "/ONEW"}}};
    if (!s.visual_foxpro()) {
      if (s.memo_kind() == fx::kFoxMemo) {
        runs.push_back({"ToDbase4InPlace", {"/4"}});
      } else {
        runs.push_back({"ToFoxPro", {"/7", "/ONEW"}});
      }
      // The dBASE III layout ends a memo at its first 0x1A.
      if (!has_byte(s, '\x1a')) runs.push_back({"ToDbase3", {"/3", "/ONEW"}});
    }
    for (const auto& [name, options] : runs) {
      out.push_back(Case{s, options, std::string(s.label) + "_" + name});
    }
  }
  return out;
}

class memo_fields : public e2e::KorvateTest, public testing::WithParamInterface<Case> {
 protected:
  bool has(const char* option) const {
    for (const std::string& o : GetParam().options) {
      if (o == option) return true;
    }
    return false;
  }
  Layout target() const {
    const Shape& s = GetParam().shape;
    Layout l{s.memo_kind(), s.block_size};
    for (const std::string& o : GetParam().options) {
      if (o == "/3") l = {fx::kDbase3Memo, 512};
      if (o == "/4") l.kind = fx::kDbase4Memo;
      if (o == "/7") l.kind = fx::kFoxMemo;
      if (o.rfind("/B", 0) == 0) l.block_size = static_cast<std::uint32_t>(std::stoul(o.substr(2)));
    }
    if (l.kind == fx::kDbase3Memo) l.block_size = 512;
    return l;
  }
  // What each field of each record must name after the pack.
  std::optional<Memo> wanted(std::size_t r, std::size_t c) const {
    const Shape& s = GetParam().shape;
    std::optional<Memo> m = s.rows[r][c].memo;
    if (!m) return m;
    if (has("/CU") && !binary_field(s, s.fields[c])) m->data = upper(m->data);
    // Memo files without block types give text blocks.
    if (s.memo_kind() != fx::kFoxMemo) m->type = 1;
    return m;
  }
};

TEST_P(memo_fields, PackMovesEveryMemoWhole) {
  const Shape& s = GetParam().shape;
  const Input in = build(s);
  const Bytes table = in.table.build();
  put("T.DBF", table);
  const std::string old_memo = s.memo_kind() == fx::kFoxMemo ? "T.FPT" : "T.DBT";
  put(old_memo, in.memo.build());
  std::vector<std::string> args{"T"};
  args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
  const Run r = run(args);
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("\t     # of memos: " + std::to_string(memo_count(s)) + "\n"),
            std::string::npos)
      << r.out;

  const Layout l = target();
  const bool in_place = !has("/ONEW");
  const std::string out_table = in_place ? "T.DBF" : "NEW.DBF";
  const std::string out_memo =
      std::string(in_place ? "T" : "NEW") + (l.kind == fx::kFoxMemo ? ".FPT" : ".DBT");
  const Bytes packed = get(out_table);
  const Bytes memo_file = get(out_memo);
  ASSERT_EQ(packed.size(), table.size());
  ASSERT_FALSE(memo_file.empty());

  // Every memo where its pointer now says, whole and of its type; every other
  // byte of the records as it was.
  const std::size_t header = in.table.header_length(), size = in.table.record_length();
  for (std::size_t r0 = 0; r0 < s.rows.size(); ++r0) {
    SCOPED_TRACE("record " + std::to_string(r0 + 1));
    const std::size_t rec = header + r0 * size;
    EXPECT_EQ(packed[rec], table[rec]);
    for (std::size_t c = 0; c < s.fields.size(); ++c) {
      SCOPED_TRACE(s.fields[c].name);
      const std::size_t at = rec + in.table.field_at(c);
      const fx::Field& f = s.fields[c];
      if (!in_memo_file(s, f)) {
        EXPECT_TRUE(std::equal(table.begin() + static_cast<std::ptrdiff_t>(at),
                               table.begin() + static_cast<std::ptrdiff_t>(at + f.length),
                               packed.begin() + static_cast<std::ptrdiff_t>(at)));
        continue;
      }
      const std::optional<Memo> want = wanted(r0, c);
      const std::uint32_t block = block_named(f, packed.data() + at);
      if (!want) {
        EXPECT_EQ(block, 0u);
        continue;
      }
      const std::optional<Memo> got = memo_at(memo_file, l, block);
      ASSERT_TRUE(got.has_value()) << "block " << block;
      EXPECT_TRUE(e2e::same_bytes(want->data, got->data));
      if (l.kind == fx::kFoxMemo) {
        EXPECT_EQ(got->type, want->type);
      }
    }
  }
}

// Which packed layouts each reader reads (pack_readback_test.cpp names their
// quirks): dbfread dBASE IV memo files of 512-byte blocks only, and returns up
// to 8 bytes too many there; python3-dbf FoxPro and dBASE III tables with
// 10-byte memo fields, of which it reads the memo fields alone (it fails on
// the bytes of general and picture fields, and refuses binary fields).
bool reads(Reader reader, const Shape& s, Layout l) {
  if (reader == Reader::kDbfread) return l.kind != fx::kDbase4Memo || l.block_size == 512;
  if (reader == Reader::kXBase) return true;
  if (s.visual_foxpro()) return false;
  for (const fx::Field& f : s.fields) {
    if (std::string_view("CNFLD").find(f.type) != std::string_view::npos) continue;
    const std::string_view memo_types = l.kind == fx::kFoxMemo ? "MGP" : "M";
    if (memo_types.find(f.type) == std::string_view::npos || f.length != 10) return false;
  }
  return l.kind == fx::kFoxMemo || l.kind == fx::kDbase3Memo;
}

// The fields that the reader reads as memo fields.
bool read_as_memo(Reader reader, const Shape& s, const fx::Field& f) {
  return reader == Reader::kPythonDbf ? f.type == 'M' : in_memo_file(s, f);
}

TEST_P(memo_fields, ReadersFindEveryMemo) {
  const Shape& s = GetParam().shape;
  const Input in = build(s);
  put("T.DBF", in.table.build());
  put(s.memo_kind() == fx::kFoxMemo ? "T.FPT" : "T.DBT", in.memo.build());
  std::vector<std::string> args{"T"};
  args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
  const Run r = run(args);
  ASSERT_EQ(r.status, 0) << r.err;
  const Layout l = target();
  const std::string packed = has("/ONEW") ? "NEW.DBF" : "T.DBF";
  int asked = 0;
  for (const Reader reader : {Reader::kDbfread, Reader::kXBase, Reader::kPythonDbf}) {
    SCOPED_TRACE(pk::reader_name(reader));
    if (!pk::reader_installed(reader, nullptr) || !reads(reader, s, l)) continue;
    ++asked;
    const pk::ReadBack got =
        pk::read_memos(reader, dir.path(), packed, reader != Reader::kPythonDbf);
    ASSERT_TRUE(got.ok) << got.error;
    std::size_t k = 0;
    for (std::size_t r0 = 0; r0 < s.rows.size(); ++r0) {
      if (s.flags[r0] != ' ') continue;
      ASSERT_LT(k, got.records.size());
      const pk::RecordMemos& rec = got.records[k++];
      std::size_t m = 0;
      for (std::size_t c = 0; c < s.fields.size(); ++c) {
        if (!read_as_memo(reader, s, s.fields[c])) continue;
        SCOPED_TRACE("record " + std::to_string(r0 + 1) + ", field " + s.fields[c].name);
        ASSERT_LT(m, rec.size());
        const std::optional<Memo> want = wanted(r0, c);
        const std::optional<Bytes>& g = rec[m++];
        ASSERT_EQ(g.has_value(), want.has_value());
        if (!want) continue;
        Bytes text = *g;
        if (reader == Reader::kDbfread && l.kind == fx::kDbase4Memo &&
            text.size() > want->data.size() && text.size() <= want->data.size() + 8) {
          text.resize(want->data.size());
        }
        EXPECT_TRUE(e2e::same_bytes(fx::bytes(want->data), text));
      }
      EXPECT_EQ(m, rec.size());
    }
    EXPECT_EQ(k, got.records.size());
  }
  if (asked == 0) GTEST_SKIP() << "no reader installed reads this layout";
}

INSTANTIATE_TEST_SUITE_P(Shapes, memo_fields, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& i) { return i.param.label; });

}  // namespace
