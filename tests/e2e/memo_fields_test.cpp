// memo_fields_test.cpp: every field that lives in the memo file, end to end.
// General, picture and binary fields (FoxPro 'G' and 'P', dBASE 'B' and 'G',
// Visual FoxPro 'G' and 'W') are memo fields beside the 'M' fields, and memo
// pointers of 4 bytes (the block number little-endian) stand beside those of
// 10 in any table layout, each field at its own width. For each shape of
// table: a check finds every memo sound (golden/memo-fields-check-*); each
// pack moves every memo whole,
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
#include "memo_fields_sample.h"
#include "pack_readers.h"

namespace {

using fx::Bytes;
using pk::Reader;

using mf::binary_field;
using mf::build;
using mf::dbase3_holds;
using mf::in_memo_file;
using mf::Input;
using mf::Memo;
using mf::memo_count;
using mf::Shape;
using mf::shapes;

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
    // Text ends at its first 0x1A when nothing but another 0x1A or zero bytes
    // follow in its block; binary data ends before the first 0x1A 0x1A behind
    // which the block holds only zero bytes (or the file ends).
    const auto block_end = [&](std::size_t i) {
      return std::min(file.size(), (i / l.block_size + 1) * l.block_size);
    };
    const auto zeros_from = [&](std::size_t i) {
      return std::all_of(file.begin() + static_cast<std::ptrdiff_t>(i),
                         file.begin() + static_cast<std::ptrdiff_t>(block_end(i)),
                         [](std::uint8_t b) { return b == 0; });
    };
    std::size_t end = at;
    while (end < file.size() && file[end] != 0x1A) ++end;
    const bool text = end + 1 >= block_end(end) || file[end + 1] == 0x1A || zeros_from(end + 1);
    if (!text) {
      end = at;
      while (end + 1 < file.size() &&
             !(file[end] == 0x1A && file[end + 1] == 0x1A && zeros_from(end + 2))) {
        ++end;
      }
    }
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
      if (dbase3_holds(s)) runs.push_back({"ToDbase3", {"/3", "/ONEW"}});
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
        std::optional<Memo> want = wanted(r0, c);
        const std::optional<Bytes>& g = rec[m++];
        ASSERT_EQ(g.has_value(), want.has_value());
        if (!want) continue;
        Bytes text = *g;
        if (reader == Reader::kXBase && l.kind == fx::kDbase3Memo &&
            (want->data.size() + 1) % 512 == 0) {
          // XBase looks for 0x1A 0x1A inside each block: a pair that spans two
          // blocks it misses, and it reads on into the next memos.
          EXPECT_GT(text.size(), want->data.size());
          text.resize(std::min(text.size(), want->data.size() + 1));
          EXPECT_TRUE(e2e::same_bytes(fx::bytes(want->data + "\x1A"), text));
          continue;
        }
        if (reader == Reader::kDbfread && l.kind == fx::kDbase3Memo) {
          // dbfread ends a dBASE III memo at its first 0x1A.
          want->data.resize(std::min(want->data.size(), want->data.find('\x1a')));
        }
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
