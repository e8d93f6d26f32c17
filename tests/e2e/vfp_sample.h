// vfp_sample.h: the Visual FoxPro sample table of the tests, its memo file,
// and the table that a pack of it leaves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fixtures.h"
#include "pack_support.h"

namespace vs {

// Fields: ID C 3, NOTE M 4, SEQ I 4 (autoincrement), MORE M 4: a record is 16
// bytes, the header 32 + 4 x 32 + 1 + 263 = 424.
constexpr std::size_t kNoteCol = 1, kMoreCol = 3;

struct Rec {
  std::string id;
  std::string note;  // memo text; empty: the field names no memo
  std::string more;
  std::uint8_t flag = ' ';
};

// Texts of several transfer pieces, of one byte, with bytes above 0x7F (all
// defined in the table's code page, which one reader decodes with).
std::vector<Rec> sample_records();

struct Sample {
  fx::Table table;
  fx::Memo memo;
  std::vector<std::string> scan_order;  // the memo texts, record by record, NOTE before MORE
};

// The table of the given version byte with its header bytes, backlink and
// fields set (no rows); note_flags are the NOTE field's flags.
fx::Table vfp_table(std::uint8_t version, std::uint8_t note_flags = 0);

// The memos lie in the reverse of scan order from the first free block on,
// each followed by one unused block, so that a pack moves every one of them.
Sample make_sample(std::uint8_t version, std::uint32_t bs, const std::vector<Rec>& recs,
                   std::uint8_t note_flags = 0);

// The table after a pack: every pointer names the memo's new block, in scan
// order; the header carries the date of the run.
fx::Table packed_table(const Sample& s, const std::vector<std::uint32_t>& new_blocks,
                       const pk::Date& date);

}  // namespace vs
