// dbase7_sample.cpp: the dBASE 7 sample table.
#include "dbase7_sample.h"

#include <map>
#include <utility>

namespace d7 {

using fx::Bytes;

namespace {

// A picture: PNG-like bytes with 0x1A, zero bytes and bytes above 0x7F.
std::string picture(std::size_t n) {
  // The explicit length of 16 keeps the three zero bytes and what follows them; without it the
  // string would end at the first NUL.
  std::string out("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  // 37 is odd, so the pattern runs through all 256 byte values before it repeats: 11, 48, 85 and
  // so on. A size below 16 still gives the 16 header bytes.
  for (std::size_t i = 0; out.size() < n; ++i)
    out.push_back(static_cast<char>((i * 37 + 11) & 0xFF));
  return out;
}

}  // namespace

std::vector<Rec> sample_records() {
  // The order matters: make_sample picks out the sixth record by its index. The literal in DAVE's
  // text is split after \xDF because the "e" would otherwise be read as one more hex digit.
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

namespace {

fx::Table dbase7_table(std::uint8_t version) {
  fx::Table t;
  t.version = version;
  t.date = {121, 3, 9};
  t.production_mdx = 0x01;
  t.code_page = 0x57;
  for (std::size_t i = 12; i < 28; ++i) t.patch[i] = static_cast<std::uint8_t>(0x10 + i);
  t.fields = {{"CUSTOMER_NAME", 'C', 12}, {"NOTES", 'M', 10},         {"PHOTO", 'B', 10},
              {"OLE", 'G', 10},           {"ID", '+', 4, 0, 1, 0, 7}, {"AMOUNT", 'N', 8, 2}};
  // The length of 17 carries the text past its embedded NUL.
  t.properties = fx::join(
      {Bytes{0x01, 0x00, 0x02, 0x00}, fx::bytes(std::string_view("required:ID\0min:0", 17))});
  return t;
}

// The pointer text: blank-padded numbers, and one zero-filled as some
// programs write them.
std::string pointer(std::uint32_t block, bool zero_filled) {
  if (!zero_filled) return fx::ptr(block);
  // A 32-bit number has at most 10 digits, so the count of zeros cannot go below 0; block 200
  // becomes "0000000200".
  std::string digits = std::to_string(block);
  return std::string(10 - digits.size(), '0') + digits;
}

}  // namespace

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
  // Walking the slots backwards gives the last memo block 200 and the first one the highest block.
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
      // Only the NOTES pointer of the sixth record is zero-filled.
      values.push_back(found == at.end() ? fx::blank() : pointer(found->second, r == 5 && m == 0));
    }
    values.push_back(fx::text({0x80, 0, 0, static_cast<std::uint8_t>(r + 1)}));
    values.push_back("   12.50");
    s.table.rows.push_back({recs[r].flag, values});
  }
  // Blocks were handed out backwards, so a forward pass is needed to make old_blocks[i] the block
  // of scan_order[i].
  for (const auto& slot : slots) {
    s.scan_order.push_back(recs[slot.first].memos[slot.second]);
    s.old_blocks.push_back(at[slot]);
  }
  return s;
}

fx::Table packed_table(const Sample& s, const std::vector<std::uint32_t>& new_blocks,
                       const pk::Date& date) {
  fx::Table t = s.table;
  t.date = date;
  std::size_t k = 0;
  for (fx::Row& row : t.rows) {
    for (const std::size_t col : kMemoCols) {
      // The index k moves on only for fields that hold a pointer, deleted records included, so
      // new_blocks needs one entry for each of them; at() throws if it is too short.
      if (row.values[col] != fx::blank()) row.values[col] = fx::ptr(new_blocks.at(k++));
    }
  }
  return t;
}

std::vector<std::string> packed_memos(const std::vector<Rec>& recs, bool upper) {
  std::vector<std::string> out;
  for (const Rec& rec : recs) {
    for (std::size_t m = 0; m < 3; ++m) {
      if (rec.memos[m].empty()) continue;
      std::string data = rec.memos[m];
      if (upper && m == 0) {
        for (char& c : data) {
          // The plain ASCII range leaves bytes such as 0xFC in DAVE's text alone, whatever the
          // locale.
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
      }
      out.push_back(data);
    }
  }
  return out;
}

}  // namespace d7
