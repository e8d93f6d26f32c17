// support/file_slot.h: the numbered file slots through which all file I/O runs.
//
// Slots 0 to 4 are the standard streams (input, output, error, auxiliary, printer)
// and are never handed out or closed; file_open hands out 5 to 39. At most 20
// streams, the five standard ones included, are open at once. Every operation
// returns -1 on failure and never touches the error state.
//
// Names are MS-DOS names: '\' separates directories like '/', and when no file
// matches a name exactly, an existing file whose name differs only in letter case
// is used (also when one is opened for writing: it is replaced under its own name);
// on Windows names are the platform's own (see path_resolve_case). Only regular
// files are opened (a directory, a named pipe or a device fails as a missing
// file does), and an open never waits. Every file is opened in binary mode,
// FM_BINARY or not: table and memo files are bytes, and the existence probe
// reads nothing.
#pragma once

#include <cstddef>
#include <cstdint>

// Mode bits. The access part (low three bits) holds exactly one of the first three.
constexpr std::uint16_t FM_READ = 0x01;
constexpr std::uint16_t FM_WRITE = 0x02;
constexpr std::uint16_t FM_UPDATE = 0x04;
constexpr std::uint16_t FM_BINARY = 0x10;
// With FM_WRITE: create a new file only; fails when anything of that name exists,
// a link included, which is never followed; an open that fails has made no file.
constexpr std::uint16_t FM_EXCLUSIVE = 0x20;
// The access part of a mode: FM_READ, FM_WRITE or FM_UPDATE.
constexpr std::uint16_t file_access(std::uint16_t mode) {
  return static_cast<std::uint16_t>(mode & 0x07);
}

constexpr std::int16_t kSlotStdin = 0;
constexpr std::int16_t kSlotStdout = 1;
constexpr std::int16_t kSlotStderr = 2;
constexpr std::int16_t kSlotCount = 40;
constexpr std::int16_t kFirstFileSlot = 5;
constexpr int kMaxOpenStreams = 20;

// The most bytes that one read or write of a slot moves (its count is 16 bits).
constexpr std::size_t kSlotMaxCount = 0xFFFF;
// The pieces in which file_read_all and file_write_all move their bytes.
constexpr std::size_t kSlotPieceBytes = 0x8000;

// Stream buffer of a slot when its user names no size of its own.
constexpr std::size_t kDefaultStreamBuffer = std::size_t{16} * 1024;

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
// As file_read, but reads the bytes where the slot keeps them and sets *data
// to them instead of copying them out: a regular file opened for reading only
// yields the bytes that one of its windows holds from the position on, up to
// count (fewer than asked for in the middle of the file too; none only at its
// end). Other slots read into fallback, which holds count bytes, and set
// *data to it. The bytes stay valid until the slot's next operation.
std::int32_t file_read_view(std::int16_t slot, std::uint16_t count, void* fallback,
                            const std::uint8_t** data);
// Writes count bytes; the number written, or -1.
std::int32_t file_write(std::int16_t slot, const void* buffer, std::uint16_t count);
// Reads or writes count bytes of any number, in pieces of kSlotPieceBytes;
// true when every piece was read or written whole. A read that the end of the
// file cuts short, and any failure, gives false and stops at that piece (a
// count of 0 touches nothing).
bool file_read_all(std::int16_t slot, void* buffer, std::size_t count);
bool file_write_all(std::int16_t slot, const void* buffer, std::size_t count);
// Positions from the start (0), the current position (1) or the end (2); the new
// position, or -1 (the position is then unchanged). Beyond the end is no failure.
std::int32_t file_seek(std::int16_t slot, std::int32_t offset, int origin);
// The slot's own record of the position; the stream is not asked.
std::int32_t file_tell(std::int16_t slot);
// The size of the file in bytes, or -1 (also for a file of 2 GiB or more, whose
// positions 32 bits cannot describe). The position is the same afterwards.
std::int32_t file_length(std::int16_t slot);
// Closes the slot; 0, or -1 (a close that fails frees the slot too: its stream is gone).
int file_close(std::int16_t slot);
// Closes every slot still in use but the standard streams, as the program's
// end closes them: buffered data is written out, failures are not reported,
// and none of it counts as a file operation.
void file_close_all();
// Writes out buffered data and flushes the file to the disk; 0, or -1.
int file_sync(std::int16_t slot);
// The slot's name, or nullptr for a slot that is not in use.
const char* file_slot_name(std::int16_t slot);
// The number of open streams, the five standard ones included.
int file_open_count();

// Locks the file open in the slot against other processes, shared or
// exclusive, without waiting: a lock that other runs of the program see, and
// on POSIX systems the flock() lock that flock(1) takes. The lock stays until
// the program ends or file_unlock_all, also when the slot is closed; it binds
// only programs that take such locks too. Returns kFileLocked, kFileInUse
// (another process holds a lock that conflicts) or kFileLockFailed (the file
// system keeps no locks, say). Never counts as a file operation.
constexpr int kFileLocked = 0;
constexpr int kFileInUse = 1;
constexpr int kFileLockFailed = -1;
int file_lock(std::int16_t slot, bool exclusive);
// Lets go of every lock that file_lock took.
void file_unlock_all();

// A reader of its own for the regular file open in a slot, for use on another
// thread than the slot's: it reads at the offsets it is given through a window
// of its own (refills start small and grow while the reading goes on front to
// back, as a slot's do), and touches neither the slot nor the error state. It
// reads the file as it is: bytes that the slot holds back for writing are not
// seen. Several readers of one slot may read at once; the slot must stay open
// while any of them is in use.
struct FileReader;
// A reader with a window of window_bytes, or nullptr (the slot holds no
// regular file, or there is no memory).
FileReader* file_reader_new(std::int16_t slot, std::size_t window_bytes);
void file_reader_delete(FileReader* reader);
// Sets *data to the bytes from offset `at` on that the reader holds after
// reading them if need be, up to count: the number (at least one in the middle
// of the file), 0 at its end, or -1 on a read error.
std::int64_t file_reader_view(FileReader* reader, std::int64_t at, std::size_t count,
                              const std::uint8_t** data);
// Reads count bytes from offset `at` on into `to` with a read of its own,
// leaving the window alone: the number read (short only at the end of the
// file), or -1.
std::int64_t file_reader_read(FileReader* reader, std::int64_t at, void* to, std::size_t count);

// Hands a slot open for reading only the count bytes of its file from offset
// `at` on, read elsewhere (by a reader of its own on another thread, say): the
// slot keeps them in one of its read windows and serves reads from them as if
// it had read them itself. Nothing changes when a window already holds the
// byte at `at`, or for a slot that does not read a regular file through
// windows. Never fails and never counts as a file operation.
void file_supply(std::int16_t slot, std::int64_t at, const void* bytes, std::size_t count);
