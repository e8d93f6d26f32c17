// support/file_slot.h: the numbered file slots through which all file I/O runs.
//
// Slots 0 to 4 are the standard streams (input, output, error, auxiliary, printer)
// and are never handed out or closed; file_open hands out 5 to 39. At most 20
// streams, the five standard ones included, are open at once. Every operation
// returns -1 on failure and never touches the error state.
//
// Names are MS-DOS names: '\' separates directories like '/', and when no file
// matches a name exactly, an existing file whose name differs only in letter case
// is used (also when one is opened for writing: it is replaced under its own name).
// Only regular files are opened (a directory, a named pipe or a device fails as
// a missing file does), and an open never waits.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

// Mode bits. The access part (low three bits) holds exactly one of the first three.
constexpr std::uint16_t FM_READ = 0x01;
constexpr std::uint16_t FM_WRITE = 0x02;
constexpr std::uint16_t FM_UPDATE = 0x04;
constexpr std::uint16_t FM_BINARY = 0x10;
// With FM_WRITE: create a new file only; fails when anything of that name exists,
// a link included, which is never followed.
constexpr std::uint16_t FM_EXCLUSIVE = 0x20;

constexpr std::int16_t kSlotStdin = 0;
constexpr std::int16_t kSlotStdout = 1;
constexpr std::int16_t kSlotStderr = 2;
constexpr std::int16_t kSlotCount = 40;
constexpr std::int16_t kFirstFileSlot = 5;
constexpr int kMaxOpenStreams = 20;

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

// Stream buffer of a slot when its user names no size of its own.
constexpr std::size_t kDefaultStreamBuffer = std::size_t{16} * 1024;
// What a read-only slot reads first after it moved elsewhere in its file.
constexpr std::size_t kFirstRefill = std::size_t{2} * 1024;

// Opens the file and returns its slot (5 to 39), or -1. buffer_bytes sizes the
// stream's buffer: large for a file written front to back; for a file opened
// for reading only it bounds the refills, which start small after a jump and
// grow while the reading goes on front to back. Reading on front to back
// includes skipping ahead by no more than the last refill asked for: a reader
// that visits memos in the order of their blocks reads the file in refills
// that keep growing, and skips no more than the stretches it does not need.
std::int16_t file_open(const char* name, std::uint16_t mode,
                       std::size_t buffer_bytes = kDefaultStreamBuffer);
// Creates a new file for writing, exclusively as FM_WRITE | FM_EXCLUSIVE does,
// that appears under its name only with its first count bytes already in it (a
// run that ends at any moment leaves no empty file of that name). The slot
// stands behind those bytes. Returns the slot, or -1.
std::int16_t file_create_filled(const char* name, const void* head, std::uint16_t count,
                                std::size_t buffer_bytes = kDefaultStreamBuffer);
// Opens a scratch file for update: it has no name in any directory, is gone
// once closed or once the program ends however it ends, and is never sent to
// the disk on purpose. Returns the slot, or -1.
std::int16_t file_open_scratch(std::size_t buffer_bytes = kDefaultStreamBuffer);
// Reads up to count bytes; the number read (short only at the end of the file), or -1.
std::int32_t file_read(std::int16_t slot, void* buffer, std::uint16_t count);
// Writes count bytes; the number written, or -1.
std::int32_t file_write(std::int16_t slot, const void* buffer, std::uint16_t count);
// Positions from the start (0), the current position (1) or the end (2); the new
// position, or -1 (the position is then unchanged). Beyond the end is no failure.
std::int32_t file_seek(std::int16_t slot, std::int32_t offset, int origin);
// The slot's own record of the position; the stream is not asked.
std::int32_t file_tell(std::int16_t slot);
// The size of the file in bytes, or -1 (also for a file of 2 GiB or more, whose
// positions 32 bits cannot describe). The position is the same afterwards.
std::int32_t file_length(std::int16_t slot);
// Closes the slot; 0, or -1 (the slot then stays in use).
int file_close(std::int16_t slot);
// Writes out buffered data and flushes the file to the disk; 0, or -1.
int file_sync(std::int16_t slot);
// The slot's name, or nullptr for a slot that is not in use.
const char* file_slot_name(std::int16_t slot);
// The number of open streams, the five standard ones included.
int file_open_count();
