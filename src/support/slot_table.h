// support/slot_table.h: the slot record behind the file slots, shared by the
// two sources of the slot layer: file_slot.cpp (opening, reading, writing,
// positioning and closing through a slot) and file_reader.cpp (locks, readers
// of a slot's file of their own, and bytes handed to a slot's read windows).
// Nothing outside src/support includes it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "support/file_slot.h"

namespace slot_table {

// One entry of the slot table.
struct FileSlot {
  std::string name;  // the name as given to file_open
  std::FILE* stream = nullptr;
  std::int16_t in_use = 0;
  std::uint16_t mode = 0;
  std::int16_t is_open = 0;
  std::int32_t position = 0;       // where the next transfer happens, as the slot followed it
  std::int16_t last_op = 0;        // 1 read, 2 write: an update stream is repositioned between them
  std::unique_ptr<char[]> buffer;  // the stream's buffer, owned by the slot
  std::size_t buffer_bytes = 0;
  // A slot opened for reading only keeps its buffer itself over an unbuffered
  // stream: a seek that lands inside the bytes read so far only moves in the
  // buffer (the stream library would position the file again), and one that
  // lands elsewhere costs nothing until the next read. A regular file is read
  // through the windows below, each refill at its offset in one call; anything
  // else (a pipe) is positioned and read through the stream into this buffer.
  std::int64_t read_start = 0;  // file offset of buffer[0]
  std::size_t read_fill = 0;    // bytes of the buffer read from there
  bool read_lost = false;       // the stream's offset is not read_start + read_fill
  bool read_at = false;         // a regular file: reads name their offset
  // Bytes that the next refill of the buffer asks for: a read after a jump
  // asks for little (a memo is mostly short), and every refill that goes on
  // where the last one ended asks for twice as much, up to the buffer's size.
  std::size_t read_chunk = 0;
  // A regular file read only is read through a few windows of the buffer's
  // size instead: each follows one stretch of the file that is read front to
  // back, as memos that lie one behind the other are, whatever lies between
  // the stretches (memos rewritten at the end of the file, say).
  struct ReadWindow {
    std::int64_t start = 0;  // file offset of the window's first byte
    std::size_t fill = 0;    // bytes read there
    std::size_t chunk = 0;   // bytes asked for by the last refill
    std::uint64_t used = 0;  // when the window was last read from
  };
  std::array<ReadWindow, 4> windows{};
  std::unique_ptr<char[]> window_bytes;  // the windows' bytes, one buffer's size each
  std::uint64_t window_clock = 0;
  std::size_t last_window = 0;  // the window read from last
  // A writable stream that stands at or behind the end of its file: a forward
  // seek is not passed on but remembered as zero bytes that the next write puts
  // first, so that a file written front to back never flushes between pieces.
  // The bytes of such a gap read as zero either way.
  std::int64_t known_end = 0;  // the file's size as far as this stream made it
  std::int32_t pending_gap = 0;
  // Bytes written since the kernel was last asked to start writing the file out.
  std::int64_t unflushed = 0;
  bool scratch = false;  // a file without a name, never sent to the disk early
};

// What a read-only slot reads first after it moved elsewhere in its file.
constexpr std::size_t kFirstRefill = std::size_t{2} * 1024;

// The open slot of that number, or nullptr.
FileSlot* slot_at(std::int16_t slot);

inline bool reads_only(const FileSlot* s) { return file_access(s->mode) == FM_READ; }

}  // namespace slot_table
