// memo/memo_block.h: measuring one memo at a block of a memo file, and writing
// the block header of a new memo.
//
// Block n lies at n x block size. Layouts:
//   dBASE III (kind 0x83): no block header; the memo's data runs on through
//     the following blocks and ends at its first 0x1A byte, unless what
//     follows that byte in its block is something other than nothing, a
//     second 0x1A or zero bytes only: then the memo holds binary data (a
//     picture, say) and ends right before the first 0x1A 0x1A pair behind
//     which the block of the pair's second byte holds only zero bytes, or
//     nothing, up to its end; without such a pair it runs to the end of the
//     file. New memos always end with 0x1A 0x1A, as dBASE III writes them;
//     when the second byte begins a block, the memo takes that block too.
//   dBASE IV (every other kind): FF FF 08 00, then the length counting the 8
//     header bytes as a 32-bit little-endian number, then the data. A block that
//     does not begin FF FF but holds a 0x00 among its first four bytes is not in
//     use: bytes 0-3 are its chain word, bytes 4-7 its length + 8.
//   FoxPro (kind 0xF5): block type (1 text, 0 picture, 2 object) and data
//     length, each 32-bit big-endian, then the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

struct FileReader;

using MemoKind = std::uint8_t;
constexpr MemoKind MEMO_KIND_DBASE3 = 0x83;
constexpr MemoKind MEMO_KIND_DBASE4 = 0x8B;
constexpr MemoKind MEMO_KIND_SQL = 0xCB;
constexpr MemoKind MEMO_KIND_FOXPRO = 0xF5;

constexpr std::uint8_t MEMO_END = 0x1A;
constexpr std::uint32_t MEMO_IN_USE = 0xFFFF;
constexpr int kBlockHeaderBytes = 8;
// FoxPro block types.
constexpr std::uint32_t MEMO_TYPE_PICTURE = 0;
constexpr std::uint32_t MEMO_TYPE_TEXT = 1;
constexpr std::uint32_t MEMO_TYPE_OBJECT = 2;

struct MemoBlockInfo {
  MemoKind kind;                // layout of the block as recognised: 0x83, 0x8B or 0xF5
  std::uint16_t header_length;  // 0 for 0x83, 8 otherwise
  std::int32_t data_length;
  std::int64_t blocks;  // blocks from the first up to the one with the last byte
  std::uint32_t chain;  // MEMO_IN_USE for a memo in use
  // The FoxPro block type as read, MEMO_TYPE_TEXT for the other layouts; a
  // FoxPro block header is written with it.
  std::uint32_t type;
};

// The two ways a kind counts as dBASE IV. It writes and reads the dBASE IV block
// header (and shows "IV" in a problem line) when it has all the bits of 0x8B;
// the memo file's type line names every kind with bit 0x08 "dBASE IV" (0x83 and
// 0xF5 have it clear). Both hold for 0x8B and 0xCB; they differ only for kinds
// that are no memo format of their own, such as 0x0B or 0x88.
constexpr MemoKind kMemoDbase4Bits = 0x8B, kMemoDbase4NameBit = 0x08;
inline bool memo_kind_is_dbase4(MemoKind kind) {
  return (kind & kMemoDbase4Bits) == kMemoDbase4Bits;
}
inline bool memo_kind_named_dbase4(MemoKind kind) { return (kind & kMemoDbase4NameBit) != 0; }

// Zeroed, or nullptr (error 110, item "block header").
MemoBlockInfo* block_info_new();
void block_info_delete(MemoBlockInfo* b);
// Sets the kind, its header length and the block type MEMO_TYPE_TEXT.
void block_set_kind(MemoBlockInfo* b, MemoKind kind);
inline void block_set_type(MemoBlockInfo* b, std::uint32_t type) { b->type = type; }
// Stores the length and sets blocks = (length + header + end byte + bs - 1) / bs,
// computed without overflow. REQUIRES: block_set_kind first, block_size > 0.
void block_set_length(MemoBlockInfo* b, std::int32_t length, std::uint16_t block_size);
// As block_set_length, for a memo about to be written: a new dBASE III memo
// counts both of its end bytes, so the block that its second 0x1A begins is
// its own and the next memo starts behind it.
void block_set_new_length(MemoBlockInfo* b, std::int32_t length, std::uint16_t block_size);
// The end bytes written behind the data of a new dBASE III memo: 0x1A 0x1A.
// Readers that look for the pair run on into the following memos on a single
// 0x1A.
constexpr int kDbase3EndBytes = 2;

// Where a dBASE III memo's data ends, followed through its bytes in file order
// (the file may be handed over in pieces of any size): at its first 0x1A, or,
// when the memo holds binary data, right before its closing 0x1A 0x1A pair or
// at the end of the bytes. Blocks lie at multiples of block_size from position
// 0. A plain record; block_end_begin sets it up.
enum class EndLook : std::uint8_t { kMark, kClassify, kSearch, kSecond, kZeros };
struct BlockEnd {
  std::uint16_t block_size;
  EndLook look;
  bool done;
  bool binary;            // the bytes behind the first 0x1A made it binary data
  bool at_eof;            // done: no end was found before the bytes ended
  std::int64_t pos;       // position of the next byte to be handed over
  std::int64_t mark;      // the first 0x1A
  std::int64_t pair;      // the first byte of the 0x1A 0x1A pair looked at
  std::int64_t zeros_to;  // the block end up to which zero bytes are looked for
  std::int64_t end;       // done: where the data ends
};
// Starts at position `from`, looking for the first 0x1A.
void block_end_begin(BlockEnd* e, std::uint16_t block_size, std::int64_t from);
// Starts right behind the first 0x1A, which stands at `mark`.
void block_end_begin_behind(BlockEnd* e, std::uint16_t block_size, std::int64_t mark);
// Hands over the next n bytes; once done, further bytes are not looked at.
void block_end_feed(BlockEnd* e, const std::uint8_t* bytes, std::size_t n);
// The bytes have ended (the file ends at e->pos): settles the end.
void block_end_finish(BlockEnd* e);
// Positions at block x block size (a 32-bit product); 0 or 16.
int block_seek(std::int16_t slot, std::uint16_t block_size, std::int32_t block);
// Long text runs that the dBASE III scan has met in one open memo file:
// [start, end) holds no 0x1A; at end stands a 0x1A, or the file ends there
// (eof). Many pointers into one long run (damaged tables have them) are then
// measured without reading the run again, which keeps a check linear in the
// size of the files. Belongs to one open file and is emptied when a file is
// opened for it.
struct TextRun {
  std::int64_t end;
  bool eof;
};
struct TextRuns {
  std::map<std::int64_t, TextRun> runs;
  // The same for the data of binary memos: from any position of [start, end]
  // on, the first closing 0x1A 0x1A pair stands at end, or (eof) there is none
  // and the file ends at end.
  std::map<std::int64_t, TextRun> binary;
};

// What the block header h (kBlockHeaderBytes) of a file of that kind says: its
// kind, data length, chain word (MEMO_IN_USE for a memo in use) and FoxPro
// block type; false when the block holds dBASE III text, whose length only a
// scan finds.
bool block_header_says(const std::uint8_t* h, MemoKind file_kind, MemoKind* kind,
                       std::int32_t* length, std::uint32_t* chain, std::uint32_t* type);
// How much of a memo a measuring found out. A measuring that fails may still
// have found the kind: a dBASE III scan that fails has, and so has one that
// read a whole header and failed behind it.
enum class MeasureExtent : std::uint8_t {
  kNone = 0,   // nothing: the block could not be read
  kKind = 1,   // the kind alone (dBASE III, whose chain word is that of a memo in use)
  kWhole = 2,  // kind, length, chain word and block type
};
// What measuring the memo at a block found: what block_apply_measure puts into
// the block information. A plain value, so that a memo can be measured on one
// thread and its measure applied on another, or kept and applied later.
struct MemoMeasure {
  MemoKind kind = 0;
  MeasureExtent extent = MeasureExtent::kNone;
  std::int32_t length = 0;
  std::uint32_t chain = MEMO_IN_USE;
  std::uint32_t type = MEMO_TYPE_TEXT;
};
// Puts what the measure found into b: with kWhole, its kind (and the header
// length of that kind), length, blocks, chain word and block type; with kKind,
// its kind and chain word alone (the header length, the length, the blocks and
// the block type stay as they were); with kNone, nothing. REQUIRES: block_size
// > 0 for kWhole.
void block_apply_measure(MemoBlockInfo* b, const MemoMeasure& m, std::uint16_t block_size);

// Measures the memo at the block into m and leaves the file at its first data
// byte. The dBASE III scan reads whole blocks into scratch and refuses one of
// fewer than block_size bytes (error 111, item "memo block"); it remembers the
// long runs it meets in runs, which belongs to the file in slot (nullptr: none
// are remembered). 0 on success, -1 when the block cannot be positioned to,
// else the error code; m->extent says what was found also on failure.
int block_read_measure(MemoMeasure* m, std::int16_t slot, MemoKind file_kind,
                       std::uint16_t block_size, std::uint8_t* scratch, std::size_t scratch_bytes,
                       std::int32_t block, TextRuns* runs);
// block_read_measure, applied to b (block_apply_measure): on failure b keeps
// the values that the measure did not find.
int block_read(MemoBlockInfo* b, std::int16_t slot, MemoKind file_kind, std::uint16_t block_size,
               std::uint8_t* scratch, std::size_t scratch_bytes, std::int32_t block,
               TextRuns* runs);
// Measures the memo at the block into m as block_read_measure does, through a
// reader of the file's own instead of its slot, so that memos can be measured
// on several threads at once: the same measure, the same success or failure
// (-1; the error state is never touched), runs remembered in the caller's own
// runs. scratch_bytes is the scratch space that block_read_measure would have
// been given.
int block_measure(MemoMeasure* m, FileReader* reader, MemoKind file_kind, std::uint16_t block_size,
                  std::size_t scratch_bytes, std::int32_t block, TextRuns* runs);
// Writes the block header of b's kind at the block and leaves the file at the
// first data byte (dBASE III: writes only the two end bytes behind the data).
int block_write(const MemoBlockInfo* b, std::int16_t slot, std::uint16_t block_size,
                std::int32_t block);
// Positions at block x block size + header length; 0 or 16.
int block_seek_data(const MemoBlockInfo* b, std::int16_t slot, std::uint16_t block_size,
                    std::int32_t block);

inline MemoKind block_kind(const MemoBlockInfo* b) { return b->kind; }
inline std::uint16_t block_header_length(const MemoBlockInfo* b) { return b->header_length; }
inline std::int32_t block_length(const MemoBlockInfo* b) { return b->data_length; }
inline std::int64_t block_blocks(const MemoBlockInfo* b) { return b->blocks; }
inline std::uint32_t block_chain(const MemoBlockInfo* b) { return b->chain; }
inline std::uint32_t block_type(const MemoBlockInfo* b) { return b->type; }
