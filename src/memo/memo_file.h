// memo/memo_file.h: one memo file (.DBT, .FPT) as a whole.
//
// The file is cut into blocks of one size; block 0 begins with the header area,
// a whole number of blocks (dBASE III and IV: one block; FoxPro: the smallest
// multiple of the block size that is at least 512 bytes). Its first 24 bytes:
//   OFFSET SIZE  dBASE III        dBASE IV          FoxPro (0xF5)
//      0    4    next free (le)   next free (le)    next free (be)
//      4    4    zero             zero              block size (be)
//      8    8    eight spaces     base name         base name
//     20    4    block size (le)  block size (le)   zero
// The file itself does not record its kind: the table's version byte names it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "memo/memo_block.h"

constexpr int MEMO_HEADER_BYTES = 24;

struct MemoFile {
  std::int16_t slot = -1;
  std::string name;
  MemoKind kind = 0;
  std::uint16_t header_size = 0;
  MemoBlockInfo* block_info = nullptr;
  TextRuns text_runs;  // what measuring learnt of the open file; emptied by memo_open
  std::uint16_t block_size = 0;
  std::int32_t total_blocks = 0;
  std::int32_t next_free = 0;
  std::int32_t file_size = 0;
  // Stream buffer of the file when it is opened or created; 0 for the default.
  std::size_t stream_buffer = 0;
};

// Zeroed, or nullptr (error 110, item "dbt").
MemoFile* memo_new();
// Releases block_info and the record; never closes the file.
void memo_delete(MemoFile* m);
// must_not_exist values of memo_create.
constexpr int kMemoCreateOverwrite = 0;  // an existing file is emptied and rewritten
// Both of these create the file in one step and never follow a link.
constexpr int kMemoCreateNew = 1;        // an existing file or link is error 21, item "create"
constexpr int kMemoCreateExclusive = 2;  // anything of that name is error 21, a directory too

// Creates and initialises a new memo file and leaves it open for update. A
// next free block preset with memo_set_next_free survives. *made (where
// given) tells whether the file of the name is one that this call made (or
// emptied, with kMemoCreateOverwrite), whatever the result: the file that a
// caller taking its work back removes.
int memo_create(MemoFile* m, const char* name, MemoKind kind, std::uint16_t block_size,
                int must_not_exist, bool* made = nullptr);
// Opens an existing memo file. A block size already set on the record wins over
// the header's; a resulting block size of 0 is refused (error 113, "block size").
// The block info is made at the first open of the record and kept; nothing
// else is allocated.
int memo_open(MemoFile* m, const char* name, MemoKind kind, int writable);
int memo_read_header(MemoFile* m);
int memo_write_header(MemoFile* m);
int memo_close(MemoFile* m);
void memo_print_info(const MemoFile* m, int brief);
// ".FPT" for FoxPro, else ".DBT".
const char* memo_default_ext(const MemoFile* m);
const char* memo_kind_ext(MemoKind kind);
// Sets the block size and derives the header size and total blocks from it.
void memo_set_block_size(MemoFile* m, std::uint16_t block_size);
void memo_set_name(MemoFile* m, const char* name);
inline void memo_set_kind(MemoFile* m, MemoKind kind) { m->kind = kind; }
inline void memo_set_next_free(MemoFile* m, std::int32_t block) { m->next_free = block; }
// A block size for the next memo_open that wins over the header's.
inline void memo_preset_block_size(MemoFile* m, std::uint16_t block_size) {
  m->block_size = block_size;
}
// The stream buffer size for the next memo_open or memo_create. Every memo read
// starts with a seek, after which the whole buffer is read again: a small buffer
// suits reads at scattered blocks, a large one a file written front to back.
inline void memo_set_stream_buffer(MemoFile* m, std::size_t bytes) { m->stream_buffer = bytes; }
// Writes buffered data out and flushes the file to the disk; 0 or error 12.
int memo_sync(MemoFile* m);

inline std::int16_t memo_slot(const MemoFile* m) { return m->slot; }
inline const char* memo_name(const MemoFile* m) { return m->name.c_str(); }
inline MemoKind memo_kind(const MemoFile* m) { return m->kind; }
inline std::int32_t memo_file_size(const MemoFile* m) { return m->file_size; }
inline std::uint16_t memo_block_size(const MemoFile* m) { return m->block_size; }
inline std::uint16_t memo_header_size(const MemoFile* m) { return m->header_size; }
inline std::int32_t memo_total_blocks(const MemoFile* m) { return m->total_blocks; }
inline std::int32_t memo_next_free(const MemoFile* m) { return m->next_free; }
inline MemoBlockInfo* memo_block_info(const MemoFile* m) { return m->block_info; }
inline TextRuns* memo_text_runs(MemoFile* m) { return &m->text_runs; }
