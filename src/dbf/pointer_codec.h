// dbf/pointer_codec.h: the memo pointer fields of a record. A field 10 bytes
// wide holds the block number as decimal text (blanks: no memo), or
// hex-coded: 0x01, five filler bytes, the block number le32 in bytes 6-9. A
// field 4 bytes wide (every memo field of a Visual FoxPro table, and some of
// other tables) holds it little-endian, read unsigned (0: no memo). Each field
// has its own form.
#pragma once

#include <cstdint>

#include "dbf/field.h"

enum class PointerForm { kText, kBinary };
constexpr int kMemoPointerBytes = kMemoTextPointerBytes;
constexpr int kBinaryPointerBytes = kMemoBinaryPointerBytes;

// The block number that a memo field of the form names: 0 for none, -1 for text
// that is no number (binary pointers: 0 to 4294967295). *hex_coded tells
// whether the pointer was hex-coded.
std::int64_t memo_pointer_read(const std::uint8_t* field, PointerForm form, bool* hex_coded);
// Stores block into the field: right-aligned text, or 4 bytes little-endian.
void memo_pointer_write(std::uint8_t* field, PointerForm form, std::int32_t block);
// Makes the field name no memo: 10 blanks, or 4 zero bytes.
void memo_pointer_clear(std::uint8_t* field, PointerForm form);

// Whether a pointer's block lies inside a memo file of total_blocks blocks
// behind its header block; a memo at any other block is lost.
inline bool pointer_in_range(std::int64_t block, std::int32_t total_blocks) {
  return block > 0 && block < total_blocks;
}
// The file position of the block as a report shows it and a read positions
// to: the 32-bit product of block and block size.
inline std::int32_t pointer_position(std::int64_t block, std::uint16_t block_size) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(block) * block_size);
}
