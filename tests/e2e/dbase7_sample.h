// dbase7_sample.h: the dBASE 7 sample table of the tests (version bytes 0x04
// and 0x8C), its dBASE IV memo file, and what a pack of it leaves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fixtures.h"
#include "pack_support.h"

namespace d7 {

// Fields: CUSTOMER_NAME C 12, NOTES M 10, PHOTO B 10, OLE G 10, ID + 4
// (autoincrement), AMOUNT N 8: a record is 55 bytes, the header 68 + 6 x 48
// + 1 + 20 (field properties) = 377.
inline constexpr std::size_t kMemoCols[] = {1, 2, 3};  // NOTES, PHOTO, OLE
inline constexpr const char* kMemoNames[] = {"NOTES", "PHOTO", "OLE"};

struct Rec {
  std::string name;
  std::string memos[3];  // NOTES, PHOTO, OLE; empty: the field names no memo
  std::uint8_t flag = ' ';
};

struct Sample {
  fx::Table table;
  fx::Memo memo;
  std::vector<std::string> scan_order;  // record by record, in field order
  std::vector<std::uint32_t> old_blocks;
};

// Texts of several transfer pieces and of one byte, with bytes above 0x7F;
// binary data in the picture and object fields, one of several pieces.
std::vector<Rec> sample_records();

// The memos lie in the reverse of scan order from block 200 on, each followed
// by an unused block, so that a pack moves every one of them to a lower block.
Sample make_sample(std::uint8_t version, std::uint32_t bs);

// The table after a pack: every pointer names the memo's new block, in scan
// order, in the program's text form; the header carries the date of the run.
fx::Table packed_table(const Sample& s, const std::vector<std::uint32_t>& new_blocks,
                       const pk::Date& date);

// The memos as a pack writes them, in scan order; with upper (/CU) the ASCII
// letters of the NOTES memos in capitals (binary and OLE data stay as they
// are).
std::vector<std::string> packed_memos(const std::vector<Rec>& recs, bool upper);

}  // namespace d7
