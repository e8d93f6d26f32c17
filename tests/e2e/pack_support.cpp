// pack_support.cpp: the expected files of a pack, worked out from the file
// layouts, never from the program's output.
#include "pack_support.h"

#include <algorithm>
#include <ctime>

#include "golden_store.h"

namespace pk {

namespace {

// A memo as it stands in an input memo file of the table's layout.
Bytes stored_memo(std::uint8_t version, const std::string& text) {
  // Any version other than the two tested here falls through to the dBASE IV form, so a new layout
  // needs its own line above the last return.
  if (version == fx::kDbase3Memo) return fx::dbt3_memo(text);
  if (version == fx::kFoxMemo) return fx::fpt_block(text);
  return fx::dbt4_memo(text);
}

// A Date is held as year, month, day. dBASE II wants month, day, year in bytes 3 to 5, so {124, 5,
// 17} is written there as 5, 17, 124; the other layouts take it unchanged in bytes 1 to 3.
void put_date(Bytes& b, bool dbase2, const Date& date) {
  if (dbase2) {
    b[3] = date[1];
    b[4] = date[2];
    b[5] = date[0];
  } else {
    std::copy(date.begin(), date.end(), b.begin() + 1);
  }
}

}  // namespace

// ---- Sample tables -----------------------------------------------------------

std::vector<fx::Field> sample_fields() {
  return {{"NAME", 'C', 8}, {"NOTES", 'M', 10}, {"AMOUNT", 'N', 6}, {"MORE", 'M', 10}};
}

Sample make_sample(std::uint8_t version, std::uint32_t block_size, const std::vector<Rec>& recs,
                   bool reverse) {
  Sample s;
  s.table.version = version;
  s.table.fields = sample_fields();
  s.memo.kind = version;
  s.memo.block_size = block_size;
  s.memo.base_name = "T";
  for (std::size_t r = 0; r < recs.size(); ++r) {
    const Rec& rec = recs[r];
    // The memo columns stay blank here and are filled by the last loop, once each memo has its
    // block. A record without memo text keeps them blank.
    s.table.rows.push_back({rec.flag, {rec.name, "", std::to_string(100 + 7 * r), ""}});
    if (!rec.notes.empty()) s.memos.push_back({r, kNotes, rec.notes, 0});
    if (!rec.more.empty()) s.memos.push_back({r, kMore, rec.more, 0});
  }
  const std::uint32_t bs = block_size;
  std::uint32_t next = header_area(version, bs) / bs;
  for (std::size_t i = 0; i < s.memos.size(); ++i) {
    // Only the order of placing is turned round: s.memos itself stays in scan order, which
    // plan_for relies on. The reference is needed so that the block number is kept in the list.
    Stored& m = s.memos[reverse ? s.memos.size() - 1 - i : i];
    const Bytes content = stored_memo(version, m.text);
    m.block = next;
    s.memo.blocks[next] = content;
    // Rounds up to whole blocks: 602 bytes in blocks of 512 give (602 + 511) / 512 = 2. With the
    // standard records in 512-byte dBASE III blocks, reversed, the 10-byte memo gets block 1,
    // stale text block 2, the 1001-byte memo blocks 3 and 4, and stale text block 5.
    next += static_cast<std::uint32_t>((content.size() + bs - 1) / bs);
    s.memo.blocks[next] = fx::bytes("STALE TEXT");
    next += 1;
  }
  for (const Stored& m : s.memos) s.table.rows[m.row].values[m.col] = fx::ptr(m.block);
  return s;
}

// A hex escape swallows every hex digit that follows it, so the blanks behind \xFF and \xDF also
// end the escapes. Changing the length of a text can shift the blocks of the memos placed after
// it.
std::vector<Rec> standard_records() {
  return {
      {"alpha", "Hello, World! abc XYZ 123.", ""},
      {"beta", "", fx::words(600, 2)},
      {"gamma", "\x80\xE4\xFF Gro\xDF und klein, A-Z a-z!", "z", '*'},
      {"delta", "", ""},
      {"epsilon", fx::words(1001, 3), "Last memo."},
  };
}

Sample big_sample() {
  std::vector<Rec> recs;
  for (std::size_t r = 0; r < 12; ++r) {
    // % binds before +, so the length is 100 plus the remainder: record 5 gets 100 + 1585 % 1400 =
    // 285.
    recs.push_back({"rec" + std::to_string(r), fx::words(100 + 317 * r % 1400, 40 + r),
                    r % 3 == 0 ? fx::words(40 + r, 60 + r) : ""});
  }
  return make_sample(fx::kDbase4Memo, 512, recs);
}

// ---- The plan of one pack ------------------------------------------------

std::string PackPlan::old_memo_name() const { return "T" + ext_for(table.version); }

// In place the base name stays T but the extension follows the new kind, so a T.DBT packed into
// the Fox layout ends as T.FPT.
std::string PackPlan::final_memo_name() const {
  return (in_place() ? std::string("T") : out_name) + ext_for(new_memo.kind);
}

std::string convert_case(std::string text, bool upper, bool lower) {
  for (char& c : text) {
    // The order of the two tests decides what happens with both options: 'a' becomes 'A' here and
    // is turned back by the next line.
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
    if (lower && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
  }
  return text;
}

PackPlan plan_for(const Sample& s, const std::vector<std::string>& args,
                  const std::string& out_name, const Target& target) {
  PackPlan p;
  p.table = s.table;
  p.memo = s.memo;
  p.args = args;
  p.out_name = out_name;
  // The dBASE III layout has fixed 512-byte blocks, so the sample's own block size does not count
  // for it.
  p.input_block_size = s.table.version == fx::kDbase3Memo ? 512 : s.memo.block_size;
  p.new_memo.kind = target.kind;
  p.new_memo.block_size = target.block_size;
  p.new_memo.base_name = out_name.empty() ? "T" : out_name;
  p.new_memo.first_block = target.first_block;
  p.new_memo.avoid_32_48 = target.avoid_32_48;
  for (const Stored& m : s.memos) {
    p.new_memo.memos.push_back(convert_case(m.text, target.upper, target.lower));
    p.lengths.push_back(static_cast<std::int32_t>(m.text.size()));
  }
  // The layout settings and all memos have to be in new_memo before the places are asked for.
  // Entry k of the result belongs to s.memos[k].
  const std::vector<std::uint32_t> at = p.new_memo.blocks();
  for (std::size_t k = 0; k < s.memos.size(); ++k) {
    // A memo that lands on its old block number leaves its record alone. In dBASE III samples laid
    // out in scan order, a first memo of 25 bytes stays at block 1, while the second moves from 3
    // to 2 because the stale block is gone.
    p.outcomes.push_back({s.memos[k].row, s.memos[k].col, fx::ptr(at[k]), at[k] != s.memos[k].block,
                          p.new_memo.memos[k]});
  }
  return p;
}

// ---- What a run prints ------------------------------------------------------

std::string ext_for(std::uint8_t kind) { return kind == fx::kFoxMemo ? ".FPT" : ".DBT"; }

std::uint32_t header_area(std::uint8_t kind, std::uint32_t block_size) {
  return fx::memo_header_area(kind, block_size);
}

std::string report(const std::string& message, const std::string& file, const std::string& item) {
  return message + ": \a" + file + " " + item;
}

// ---- Files ----------------------------------------------------------------------

Date today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year already counts from 1900, but tm_mon starts at 0.
  return {static_cast<std::uint8_t>(local.tm_year), static_cast<std::uint8_t>(local.tm_mon + 1),
          static_cast<std::uint8_t>(local.tm_mday)};
}

Bytes packed_in_place(const PackPlan& p, const Date& date) {
  Bytes b = p.table.build();
  b[0] = p.new_memo.kind;
  put_date(b, p.table.dbase2(), date);
  // Any nonzero value of this byte becomes 1, and 0 stays 0.
  if (!p.table.dbase2()) b[28] = b[28] != 0 ? 1 : 0;
  std::set<std::size_t> changed = p.repaired;
  for (const Outcome& o : p.outcomes) {
    if (o.changes_record) changed.insert(o.row);
  }
  // A record is rewritten as a whole: if one pointer moves or the flag is mended, all its outcomes
  // are stored, including those whose block is unchanged. Records outside this set keep their
  // input bytes, even where the pointer was written in another form.
  for (const std::size_t row : changed) {
    const std::size_t at = p.table.record_at(row);
    if (p.repaired.count(row) != 0) b[at] = ' ';
    for (const Outcome& o : p.outcomes) {
      if (o.row == row)
        std::copy(o.pointer.begin(), o.pointer.end(),
                  b.begin() + static_cast<std::ptrdiff_t>(at + p.table.field_at(o.col)));
    }
  }
  return b;
}

Bytes packed_new_table(const PackPlan& p, const Date& date) {
  fx::Table t = p.table;
  // A table made new: today's date, no production index, and the end-of-file
  // byte behind the last record (also without records). The header is the
  // input's, with every byte that the program does not own (12-27, 29-31 and
  // from 32 on: descriptors, terminator and the room behind it), but for a
  // dBASE II input, whose new table has the header that the field list needs.
  t.version = p.new_memo.kind;
  t.date = date;
  t.production_mdx = 0;
  if (p.table.dbase2()) {
    t.code_page = 0;
    t.patch.clear();
    t.extra_room = 0;
  } else {
    // The length is taken from the input table, before the resets below remove a forced header
    // size.
    const std::size_t header = p.table.header_length();
    // With a header of 161 bytes, patches at 12 and 40 stay, while those at 10, 28 and 161 go.
    // Left in, they would carry input bytes into places that the new table sets itself.
    std::erase_if(t.patch, [header](const auto& at) {
      return at.first < 12 || at.first == 28 || at.first >= header;
    });
  }
  // Counts and sizes forced on the input, and a cut end, must not pass to the new table.
  t.record_count.reset();
  t.header_size.reset();
  t.record_size.reset();
  t.truncate_to.reset();
  t.eof_mark = true;
  // Unlike in place, every outcome is stored, whether or not changes_record is set, since all
  // records are written anew. Deletion flags stay as they are except in repaired records.
  for (const Outcome& o : p.outcomes) t.rows[o.row].values[o.col] = o.pointer;
  for (const std::size_t row : p.repaired) t.rows[row].flag = ' ';
  return t.build();
}

std::map<std::string, Bytes> want_files(const PackPlan& p, const Date& date) {
  // An old memo file with another extension is not in this list, so expect_files fails if the pack
  // leaves it behind.
  if (p.in_place()) {
    return {{"T.DBF", packed_in_place(p, date)}, {p.final_memo_name(), p.new_memo.build()}};
  }
  return {{"T.DBF", p.table.build()},
          {p.old_memo_name(), p.memo.build()},
          {p.out_name + ".DBF", packed_new_table(p, date)},
          {p.final_memo_name(), p.new_memo.build()}};
}

// ---- Runs ------------------------------------------------------------------------

void PackTest::put_input(const PackPlan& p) const {
  put("T.DBF", p.table.build());
  put(p.old_memo_name(), p.memo.build());
}

e2e::Run PackTest::pack(const PackPlan& p, const e2e::Env& env) {
  std::vector<std::string> args{"T"};
  args.insert(args.end(), p.args.begin(), p.args.end());
  if (!p.in_place()) args.push_back("/O" + p.out_name);
  // The two dates bracket the run, so that run_date can tell whether midnight passed in between.
  before_ = today();
  Run r = run(args, env);
  after_ = today();
  return r;
}

Date PackTest::run_date(const Bytes& got_table) const {
  // Six bytes are needed because the dBASE II date reaches byte 5. If both days are equal, the
  // table is not consulted.
  if (got_table.size() < 6 || before_ == after_) return after_;
  Date got{};
  if (got_table[0] == fx::kDbase2) {
    got = {got_table[5], got_table[3], got_table[4]};
  } else {
    got = {got_table[1], got_table[2], got_table[3]};
  }
  // A date matching neither day yields after_, so a wrong header date still shows up as a
  // difference in expect_files.
  return got == before_ ? before_ : after_;
}

void PackTest::expect_files(const std::map<std::string, Bytes>& want) const {
  std::set<std::string> names;
  for (const auto& [name, bytes] : want) names.insert(name);
  EXPECT_EQ(files(), names);
  for (const auto& [name, bytes] : want) {
    EXPECT_TRUE(e2e::same_bytes(bytes, get(name))) << name;
  }
}

void PackTest::expect_completed(const PackPlan& p, const Run& r, const std::string& stored) const {
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.signal, 0);
  EXPECT_TRUE(golden::same_as_stored(stored, r));
  // The date comes from the table this run wrote, so pack must have been called on this same
  // object first.
  const Date date = run_date(get(p.in_place() ? "T.DBF" : p.out_name + ".DBF"));
  expect_files(want_files(p, date));
}

}  // namespace pk
