// vfp_sample.cpp: the Visual FoxPro sample table.
#include "vfp_sample.h"

#include <map>
#include <utility>

namespace vs {

// The rows fill NOTE only, MORE only, both and neither, so null pointers turn up in either column.
// BBB is flagged '*' but keeps its memo, which a pack still moves. The literal is split after \xDF
// because the hex escape would otherwise take in the following "e".
std::vector<Rec> sample_records() {
  return {{"AAA", fx::words(25, 1), ""},
          {"BBB", fx::words(600, 2), "", '*'},
          {"CCC", "", fx::words(1001, 3)},
          {"DDD", "x",
           "Gr\xFC\xDF"
           "e aus K\xF6ln, \xE9t\xE9 " +
               fx::words(20, 4)},
          {"EEE", "", ""}};
}

namespace {

std::uint32_t blocks_for(std::size_t length, std::uint32_t bs) {
  return fx::new_memo_blocks(fx::kFoxMemo, length, bs);
}

}  // namespace

fx::Table vfp_table(std::uint8_t version, std::uint8_t note_flags) {
  fx::Table t;
  t.version = version;
  t.date = {121, 3, 4};
  t.production_mdx = 0x07;  // table flags: structural index, memo, database
  t.code_page = 0x03;
  t.backlink = "..\\DATA\\SHOP.DBC";
  // Bytes 12 to 27 get the distinct values 0xAC to 0xBB, so a pack that cleared or shifted one
  // would fail the byte comparison.
  for (std::size_t i = 12; i < 28; ++i) t.patch[i] = static_cast<std::uint8_t>(0xA0 + i);
  t.patch[30] = 0x77;
  t.patch[31] = 0x78;
  const bool autoinc = version == fx::kVfpAutoinc;
  t.fields = {{"ID", 'C', 3},
              {"NOTE", 'M', 4, 0, 0, note_flags},
              {"SEQ", 'I', 4, 0, 0, static_cast<std::uint8_t>(autoinc ? 0x0C : 0),
               autoinc ? 6u : 0u, static_cast<std::uint8_t>(autoinc ? 1 : 0)},
              {"MORE", 'M', 4}};
  return t;
}

Sample make_sample(std::uint8_t version, std::uint32_t bs, const std::vector<Rec>& recs,
                   std::uint8_t note_flags) {
  Sample s;
  s.table = vfp_table(version, note_flags);
  s.memo.kind = fx::kFoxMemo;
  s.memo.block_size = bs;
  s.memo.base_name = "T";
  struct Slot {
    std::size_t row, col;
  };
  // Slots are collected row by row, NOTE before MORE; an empty text gets none.
  std::vector<Slot> slots;
  for (std::size_t r = 0; r < recs.size(); ++r) {
    if (!recs[r].note.empty()) slots.push_back({r, kNoteCol});
    if (!recs[r].more.empty()) slots.push_back({r, kMoreCol});
  }
  std::map<std::pair<std::size_t, std::size_t>, std::uint32_t> at;
  std::uint32_t next = fx::memo_header_area(fx::kFoxMemo, bs) / bs;
  // Walking backwards puts the last memo, MORE of DDD in the sample, in the first free block.
  for (auto it = slots.rbegin(); it != slots.rend(); ++it) {
    const std::string& text = it->col == kNoteCol ? recs[it->row].note : recs[it->row].more;
    at[{it->row, it->col}] = next;
    s.memo.blocks[next] = fx::fpt_block(text);
    // The extra block is the gap: a memo of one block at 8 puts the next at 10.
    next += blocks_for(text.size(), bs) + 1;
  }
  s.memo.size = std::size_t{next} * bs;
  for (std::size_t r = 0; r < recs.size(); ++r) {
    const auto pointer = [&](std::size_t col) {
      // A field without a slot gets block number 0, which packed_table later takes as "no memo".
      const auto found = at.find({r, col});
      return fx::vptr(found == at.end() ? 0 : found->second);
    };
    s.table.rows.push_back({recs[r].flag,
                            {recs[r].id, pointer(kNoteCol), fx::vptr(static_cast<std::uint32_t>(r)),
                             pointer(kMoreCol)}});
  }
  for (const Slot& slot : slots) {
    s.scan_order.push_back(slot.col == kNoteCol ? recs[slot.row].note : recs[slot.row].more);
  }
  return s;
}

fx::Table packed_table(const Sample& s, const std::vector<std::uint32_t>& new_blocks,
                       const pk::Date& date) {
  fx::Table t = s.table;
  t.date = date;
  std::size_t k = 0;
  // new_blocks must be in scan order, since k advances only on nonzero pointers: in the sample,
  // entry 2 goes to MORE of CCC, whose NOTE stays 0. Too few entries make at() throw.
  for (fx::Row& row : t.rows) {
    for (const std::size_t col : {kNoteCol, kMoreCol}) {
      if (row.values[col] != fx::vptr(0)) row.values[col] = fx::vptr(new_blocks.at(k++));
    }
  }
  return t;
}

}  // namespace vs
