// pack_scenarios.cpp: the packs that complete, each with its input, its
// options and, where the arithmetic is worth showing, the places of the memos
// in the new memo file worked out by hand.
#include <utility>

#include "pack_support.h"

namespace pk {

namespace {

using fx::kDbase3Memo, fx::kDbase4Memo, fx::kDbase4Sql, fx::kFoxMemo;

struct Layout {
  std::uint8_t kind;
  std::uint32_t block_size;
};

// Where the memos of standard_records() go in a new file, and its next free
// block. Their lengths in scan order are 26, 600, 28, 1, 1001 and 10 bytes.
std::pair<std::vector<std::uint32_t>, std::uint32_t> standard_places(Layout to) {
  const std::uint32_t bs = to.block_size;
  if (to.kind == kDbase3Memo) {
    // Data and the end byte in 512-byte blocks: 27 -> 1, 601 -> 2, 29 -> 1,
    // 2 -> 1, 1002 -> 2, 11 -> 1 block, from block 1.
    return {{1, 2, 4, 5, 6, 8}, 9};
  }
  if (bs == 512) {
    // 8-byte block header and the data: 34 -> 1, 608 -> 2, 36 -> 1, 9 -> 1,
    // 1009 -> 2, 18 -> 1 block; the header area is 512 bytes in every layout.
    return {{1, 2, 4, 5, 6, 8}, 9};
  }
  if (bs == 256) {
    // 34 -> 1, 608 -> 3, 36 -> 1, 9 -> 1, 1009 -> 4, 18 -> 1 block; FoxPro's
    // header area is 512 bytes, two blocks.
    if (to.kind == kFoxMemo) return {{2, 3, 6, 7, 8, 12}, 13};
    return {{1, 2, 5, 6, 7, 11}, 12};
  }
  if (bs == 64) {
    // 34 -> 1, 608 -> 10, 36 -> 1, 9 -> 1, 1009 -> 16, 18 -> 1 block;
    // FoxPro's 512-byte header area is 8 blocks.
    if (to.kind == kFoxMemo) return {{8, 9, 19, 20, 21, 37}, 38};
    return {{1, 2, 12, 13, 14, 30}, 31};
  }
  if (bs == 100) {
    // 34 -> 1, 608 -> 7, 36 -> 1, 9 -> 1, 1009 -> 11, 18 -> 1 block;
    // FoxPro's header area is 512 rounded up to 600 bytes, 6 blocks.
    if (to.kind == kFoxMemo) return {{6, 7, 14, 15, 16, 27}, 28};
    return {{1, 2, 9, 10, 11, 22}, 23};
  }
  // 1024: every memo fits one block, behind a header of one block.
  return {{1, 2, 3, 4, 5, 6}, 7};
}

void add(std::vector<Scenario>& out, std::string name, const Sample& s,
         const std::vector<std::string>& args, const Target& to, bool new_table,
         std::vector<std::uint32_t> blocks = {}, std::uint32_t next_free = 0) {
  Scenario sc;
  sc.name = std::move(name) + (new_table ? "_new_table" : "_in_place");
  sc.plan = plan_for(s, args, new_table ? "OUT" : "", to);
  sc.hand_blocks = std::move(blocks);
  sc.hand_next_free = next_free;
  out.push_back(std::move(sc));
}

void add_both(std::vector<Scenario>& out, const std::string& name, const Sample& s,
              const std::vector<std::string>& args, const Target& to,
              const std::vector<std::uint32_t>& blocks = {}, std::uint32_t next_free = 0) {
  add(out, name, s, args, to, false, blocks, next_free);
  add(out, name, s, args, to, true, blocks, next_free);
}

void add_standard(std::vector<Scenario>& out, const std::string& name, Layout from,
                  const std::vector<std::string>& args, Layout to) {
  const Sample s = make_sample(from.kind, from.block_size, standard_records());
  const auto [blocks, next_free] = standard_places(to);
  add_both(out, name, s, args, {to.kind, to.block_size}, blocks, next_free);
}

// Every memo layout into every other, with the block size of the input.
void format_matrix(std::vector<Scenario>& out) {
  const std::pair<const char*, Layout> inputs[] = {{"III", {kDbase3Memo, 512}},
                                                   {"IV", {kDbase4Memo, 512}},
                                                   {"SQL", {kDbase4Sql, 256}},
                                                   {"FOX", {kFoxMemo, 64}}};
  for (const auto& [in_name, from] : inputs) {
    const std::uint32_t bs = from.block_size;
    const std::pair<const char*, Layout> options[] = {{"P", from},
                                                      {"3", {kDbase3Memo, 512}},
                                                      {"4", {kDbase4Memo, bs}},
                                                      {"6", {kDbase4Sql, bs}},
                                                      {"7", {kFoxMemo, bs}}};
    for (const auto& [option, to] : options) {
      add_standard(out, std::string(in_name) + "_with_" + option, from, {std::string("/") + option},
                   to);
    }
  }
}

// New block sizes; a dBASE III file always gets 512-byte blocks.
void block_sizes(std::vector<Scenario>& out) {
  const Layout iv{kDbase4Memo, 512};
  add_standard(out, "IV_B64_4", iv, {"/B64", "/4"}, {kDbase4Memo, 64});
  add_standard(out, "IV_B100_4", iv, {"/B100", "/4"}, {kDbase4Memo, 100});
  add_standard(out, "IV_B1024_4", iv, {"/B1024", "/4"}, {kDbase4Memo, 1024});
  add_standard(out, "IV_B100", iv, {"/B100"}, {kDbase4Memo, 100});
  add_standard(out, "IV_B64_6", iv, {"/B64", "/6"}, {kDbase4Sql, 64});
  add_standard(out, "IV_B64_7", iv, {"/B64", "/7"}, {kFoxMemo, 64});
  add_standard(out, "IV_B100_7", iv, {"/B100", "/7"}, {kFoxMemo, 100});
  add_standard(out, "IV_B1024_7", iv, {"/B1024", "/7"}, {kFoxMemo, 1024});
  add_standard(out, "IV_B1024_3_is_512", iv, {"/B1024", "/3"}, {kDbase3Memo, 512});
  add_standard(out, "IV_3_B64_is_512", iv, {"/3", "/B64"}, {kDbase3Memo, 512});
  add_standard(out, "III_B1024_is_512", {kDbase3Memo, 512}, {"/B1024"}, {kDbase3Memo, 512});
}

void skipped_blocks(std::vector<Scenario>& out) {
  {
    // /0 with a new block size: the new file is made 49 blocks long (3136
    // bytes at 64) and the memos follow from block 49:
    // 49 +1 = 50, +10 = 60, +1 = 61, +1 = 62, +16 = 78, +1 = 79 (next free).
    const Sample s = make_sample(kDbase4Memo, 512, standard_records());
    Target to{kDbase4Memo, 64};
    to.first_block = 49;
    add_both(out, "skip_with_B64_first_memo_at_49", s, {"/0", "/B64"}, to, {49, 50, 60, 61, 62, 78},
             79);
  }
  {
    // /0 alone, FoxPro with 64-byte blocks, memos from block 8: 1528 bytes
    // and the header take 1536 = 24 blocks, so the next would start at 32
    // and goes to 33; 952 bytes and the header take 960 = 15 blocks, so the
    // next would start at 48 and goes to 49; 3 bytes take 1 block.
    const Sample s = make_sample(
        kFoxMemo, 64,
        {{"one", fx::words(1528, 5), ""}, {"two", "", fx::words(952, 6)}, {"three", "end", ""}});
    Target to{kFoxMemo, 64};
    to.avoid_32_48 = true;
    add_both(out, "skip_32_and_48", s, {"/P", "/0"}, to, {8, 33, 49}, 50);
  }
}

void letter_case(std::vector<Scenario>& out) {
  const Sample s = make_sample(kDbase3Memo, 512, standard_records());
  Target upper{kDbase3Memo, 512};
  upper.upper = true;
  Target lower{kDbase3Memo, 512};
  lower.lower = true;
  Target both{kDbase3Memo, 512};
  both.upper = both.lower = true;
  add_both(out, "upper_case", s, {"/CU"}, upper);
  add(out, "lower_case", s, {"/CL"}, lower, false);
  add(out, "upper_and_lower_case", s, {"/CU", "/CL"}, both, false);
  Target fox = both;
  fox.kind = kFoxMemo;
  add(out, "lower_wins_into_foxpro", s, {"/CL", "/7", "/CU"}, fox, true);
}

// Memo sizes at the edge of one block, and of one transfer piece.
void boundaries(std::vector<Scenario>& out) {
  {
    // 511 bytes and the first end byte fill block 1, the second end byte
    // begins block 2, which the memo takes too; 512 bytes and the end bytes
    // take blocks 3 and 4; "x" goes to block 5.
    const Sample s = make_sample(kDbase3Memo, 512,
                                 {{"a", fx::words(511, 11), fx::words(512, 12)}, {"b", "x", ""}});
    add_both(out, "III_511_512", s, {"/P"}, {kDbase3Memo, 512}, {1, 3, 5}, 6);
  }
  {
    // 8 + 504 = 512 bytes fill block 1; 8 + 505 take blocks 2 and 3.
    const Sample s = make_sample(kDbase4Memo, 512,
                                 {{"a", fx::words(504, 13), fx::words(505, 14)}, {"b", "x", ""}});
    add_both(out, "IV_504_505", s, {"/P"}, {kDbase4Memo, 512}, {1, 2, 4}, 5);
  }
  {
    // Behind the 512-byte header (8 blocks): 8 + 56 = 64 bytes fill block 8;
    // 8 + 57 take blocks 9 and 10.
    const Sample s =
        make_sample(kFoxMemo, 64, {{"a", fx::words(56, 15), fx::words(57, 16)}, {"b", "x", ""}});
    add_both(out, "FOX_56_57_at_64", s, {"/P"}, {kFoxMemo, 64}, {8, 9, 11}, 12);
  }
  {
    // One piece of 1000 bytes, then pieces of 1000 and 1; the last byte of
    // each memo differs from the rest so that a lost tail shows.
    std::string m1000 = fx::words(999, 17) + "!";
    std::string m1001 = fx::words(1000, 18) + "#";
    const Sample s = make_sample(kDbase4Memo, 512, {{"a", m1000, m1001}});
    // 1008 and 1009 bytes with the header: 2 blocks each.
    add_both(out, "IV_1000_1001", s, {"/P"}, {kDbase4Memo, 512}, {1, 3}, 5);
    // 1001 and 1002 bytes with the end byte: 2 blocks each.
    add(out, "IV_1000_1001_into_III", s, {"/3"}, {kDbase3Memo, 512}, true, {1, 3}, 5);
  }
}

// Pictures and documents: binary data that holds 0x1A bytes, in memo fields.
// A PNG image holds 0x1A in its 7th byte; behind the header of each come the
// multiples of 7, which hold 0x1A now and then but never twice in a row.
std::string picture(std::string head, std::size_t n) {
  for (std::size_t i = 0; head.size() < n; ++i) head.push_back(static_cast<char>(i * 7 % 256));
  head.resize(n);
  return head;
}
std::string png(std::size_t n) {
  return picture(std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16), n);
}
std::string jpeg(std::size_t n) {
  return picture(std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11), n);
}

// dBASE III memo files read such memos up to their closing 0x1A 0x1A and a
// pack writes every memo with both end bytes, so that each reads back whole;
// text ended by one 0x1A and zero bytes stays text. From dBASE III in place
// and into a new table, also with /CU; from dBASE IV and FoxPro with /3.
void binary_memos(std::vector<Scenario>& out) {
  const std::vector<Rec> recs = {{"logo", png(700), "hello"},
                                 {"photo", jpeg(1500), fx::words(511, 41)},
                                 {"plain", "plain text", png(40)}};
  Sample s3 = make_sample(kDbase3Memo, 512, recs);
  for (const Stored& m : s3.memos) {
    if (m.text == "hello") s3.memo.blocks[m.block] = fx::join({fx::bytes(m.text), {0x1A}});
  }
  // 700 + 2 -> 2 blocks, 1500 + 2 -> 3, 511 + 2 -> 2, 10 + 2, 40 + 2 and 5 + 2 -> 1
  add_both(out, "III_pictures", s3, {"/P"}, {kDbase3Memo, 512}, {1, 3, 4, 7, 9, 10}, 11);
  Target upper{kDbase3Memo, 512};
  upper.upper = true;
  add(out, "III_pictures_upper_case", s3, {"/CU"}, upper, false);
  add_both(out, "IV_pictures_into_III", make_sample(kDbase4Memo, 512, recs), {"/3"},
           {kDbase3Memo, 512});
  add_both(out, "FOX_pictures_into_III", make_sample(kFoxMemo, 64, recs), {"/3"},
           {kDbase3Memo, 512});
}

void special_tables(std::vector<Scenario>& out) {
  {
    // No record at all: an empty new memo file, and a new table without
    // records that ends with the end-of-file byte.
    const Sample s = make_sample(kDbase4Memo, 512, {});
    add_both(out, "no_records", s, {"/P"}, {kDbase4Memo, 512}, {}, 1);
  }
  {
    // FoxPro into dBASE IV in place: the .FPT goes, a stale .DBT of the
    // same name is replaced, the version byte becomes 0x8B.
    const Sample s = make_sample(kFoxMemo, 64, standard_records());
    Scenario sc;
    sc.name = "FOX_to_IV_replaces_stale_DBT_in_place";
    sc.plan = plan_for(s, {"/4"}, "", {kDbase4Memo, 64});
    std::tie(sc.hand_blocks, sc.hand_next_free) = standard_places({kDbase4Memo, 64});
    sc.before["T.DBT"] = fx::bytes("a stale memo file of another program");
    out.push_back(std::move(sc));
  }
  {
    // Header bytes that the program does not own: in place and in a new
    // table they all stay; the production index flag is cleared in a new
    // table.
    Sample s = make_sample(kDbase4Memo, 512, standard_records());
    s.table.code_page = 0x57;
    s.table.production_mdx = 1;
    for (std::size_t at = 12; at <= 27; ++at) s.table.patch[at] = static_cast<std::uint8_t>(at);
    s.table.patch[30] = 0xA5;
    s.table.patch[31] = 0x5A;
    add_both(out, "foreign_header_bytes", s, {"/7"}, {kFoxMemo, 512});
  }
  {
    // A memo that keeps its block: the pointer is rewritten right-aligned,
    // but in place its record is written back only when something else in
    // it changed. Memos in scan order: only the first one stays.
    Sample alone =
        make_sample(kDbase4Memo, 512, {{"a", "stays at 1", ""}, {"b", "moves", ""}}, false);
    alone.table.rows[0].values[kNotes] = fx::lptr(1);
    alone.table.rows[1].values[kNotes] = fx::lptr(3);
    add_both(out, "kept_block_record_not_written", alone, {"/P"}, {kDbase4Memo, 512}, {1, 2}, 3);
    Sample with = make_sample(kDbase4Memo, 512, {{"a", "stays at 1", "moves"}}, false);
    with.table.rows[0].values[kNotes] = fx::lptr(1);
    add(out, "kept_block_record_written", with, {"/P"}, {kDbase4Memo, 512}, false, {1, 2}, 3);
  }
  {
    // dBASE II: packed in place without a format change (the header stays
    // in the dBASE II layout), and into a dBASE IV table of its own.
    const Sample s = make_sample(fx::kDbase2, 512, standard_records());
    Scenario same;
    same.name = "dBASE_II_in_place";
    same.plan = plan_for(s, {"/P"}, "", {fx::kDbase2, 512});
    std::tie(same.hand_blocks, same.hand_next_free) = standard_places({kDbase4Memo, 512});
    same.readable = false;
    out.push_back(std::move(same));
    Scenario converted;
    converted.name = "dBASE_II_to_IV_new_table";
    converted.plan = plan_for(s, {"/4"}, "OUT", {kDbase4Memo, 512});
    std::tie(converted.hand_blocks, converted.hand_next_free) = standard_places({kDbase4Memo, 512});
    out.push_back(std::move(converted));
  }
  {
    // An 8-byte binary field (a double) does not point into the memo file.
    Sample s = make_sample(kFoxMemo, 64, standard_records());
    s.table.fields.push_back({"RATE", 'B', 8});
    for (fx::Row& row : s.table.rows) row.values.push_back(std::string("\0\0\0\0\0\0\xF0\x3F", 8));
    add_both(out, "binary_8_field", s, {"/P"}, {kFoxMemo, 64}, {8, 9, 19, 20, 21, 37}, 38);
  }
}

// /D: every kind of problem that the pack mends. IV file, 512-byte blocks:
//   block 1 "first sound" (11), 2 a deleted block (chain 5, length word 2),
//   3 "hex coded" (9), 4 stale, 5 "after eof" (9), 6 "last" (4); 7 blocks.
// Records: 1 NOTES 99 (Lost, nothing measured yet), MORE 1;
//          2 NOTES 2 (Deleted), MORE hex-coded 3;
//          3 flag 0x1A (EOF char), NOTES 5;  4 NOTES "12X" (Lost), MORE 6.
void mended(std::vector<Scenario>& out) {
  fx::Table t;
  t.version = kDbase4Memo;
  t.fields = sample_fields();
  t.rows = {{' ', {"one", fx::ptr(99), "1", fx::ptr(1)}},
            {' ', {"two", fx::ptr(2), "2", fx::hexptr(3)}},
            {0x1A, {"three", fx::lptr(5), "3", fx::blank()}},
            {' ', {"four", "12X       ", "4", fx::ptr(6)}}};
  fx::Memo m;
  m.kind = kDbase4Memo;
  m.base_name = "T";
  m.blocks = {{1, fx::dbt4_memo("first sound")}, {2, fx::dbt4_free(5, 2)},
              {3, fx::dbt4_memo("hex coded")},   {4, fx::bytes("STALE TEXT")},
              {5, fx::dbt4_memo("after eof")},   {6, fx::dbt4_memo("last")},
              {7, fx::bytes("STALE TEXT")}};
  m.size = 7 * 512;
  for (const bool new_table : {false, true}) {
    Scenario sc;
    sc.name = new_table ? "mended_with_D_new_table" : "mended_with_D_in_place";
    PackPlan& p = sc.plan;
    p.table = t;
    p.memo = m;
    p.args = {"/P", "/D"};
    p.out_name = new_table ? "OUT" : "";
    p.input_block_size = 512;
    p.new_memo = {kDbase4Memo, 512,   new_table ? "OUT" : "T",
                  0,           false, {"first sound", "hex coded", "after eof", "last"}};
    p.lengths = {11, 9, 9, 4};
    // Moved to blocks 1, 2, 3, 4 (one block each); removed pointers blank.
    p.outcomes = {
        {0, kNotes, fx::blank(), true, std::nullopt}, {0, kMore, fx::ptr(1), false, "first sound"},
        {1, kNotes, fx::blank(), true, std::nullopt}, {1, kMore, fx::ptr(2), true, "hex coded"},
        {2, kNotes, fx::ptr(3), true, "after eof"},   {3, kNotes, fx::blank(), true, std::nullopt},
        {3, kMore, fx::ptr(4), true, "last"}};
    p.repaired = {2};
    // The report lists: block 99, which lies behind the 7 blocks: Lost, shown
    // with "?" as no block has been measured yet; position 99 x 512. Block 2:
    // Deleted, chain 5, length 2 - 8 = -6, (-6 + 8 + 511) / 512 = 1 block.
    // The hex-coded pointer, which names a sound memo of 9 bytes in 1 block.
    // The "EOF char" of record 3. "12X", which is no number: Lost, block -1
    // at -512, shown with the last measured layout (IV), length 0 and
    // (0 + 8 + 511) / 512 = 1 block.
    sc.hand_blocks = {1, 2, 3, 4};
    sc.hand_next_free = 5;
    out.push_back(std::move(sc));
  }
}

}  // namespace

void PrintTo(const Scenario& sc, std::ostream* os) { *os << sc.name; }

std::string scenario_name(const testing::TestParamInfo<Scenario>& info) { return info.param.name; }

std::vector<Scenario> scenarios() {
  std::vector<Scenario> out;
  format_matrix(out);
  block_sizes(out);
  skipped_blocks(out);
  letter_case(out);
  boundaries(out);
  binary_memos(out);
  special_tables(out);
  mended(out);
  return out;
}

}  // namespace pk
