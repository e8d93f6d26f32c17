// memo_fields_sample.cpp: the tables of every shape of memo-file fields.
#include "memo_fields_sample.h"

#include <utility>

namespace mf {

namespace {

// The bytes of a literal, zero bytes included.
template <std::size_t N>
std::string bin(const char (&bytes)[N]) {
  return std::string(bytes, N - 1);
}

Cell plain(std::string v) { return Cell{std::move(v), std::nullopt}; }
Cell memo(std::string data, std::uint32_t type = 1) {
  return Cell{"", Memo{std::move(data), type}};
}
Cell none() { return Cell{"", std::nullopt}; }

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

}  // namespace

bool in_memo_file(const Shape& s, const fx::Field& f) {
  if (f.type == 'M') return true;
  if (s.visual_foxpro()) return (f.type == 'G' || f.type == 'W') && f.length == 4;
  return (f.type == 'G' || f.type == 'P' || f.type == 'B') && (f.length == 10 || f.length == 4);
}
bool binary_field(const Shape& s, const fx::Field& f) {
  return in_memo_file(s, f) && (f.type != 'M' || (s.visual_foxpro() && (f.flags & 0x04) != 0));
}

bool dbase3_holds(const Shape& s) {
  for (const auto& row : s.rows) {
    for (const Cell& cell : row) {
      if (!cell.memo) continue;
      const std::string& d = cell.memo->data;
      if ((!d.empty() && d.back() == '\x1a') || d.find("\x1a\x1a") != std::string::npos) {
        return false;
      }
    }
  }
  return true;
}

std::size_t memo_count(const Shape& s) {
  std::size_t n = 0;
  for (const auto& row : s.rows) {
    for (const Cell& cell : row) n += cell.memo ? 1u : 0u;
  }
  return n;
}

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
      {{plain("ann"), memo("Short"), memo(fx::words(511, 3)), memo(picture(900, false)),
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

}  // namespace mf
