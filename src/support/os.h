// support/os.h: what the support module asks of the operating system.
// Only the support module's own sources include this header; one source per
// platform implements it: platform_linux.cpp and platform_win32.cpp.
//
// Host names are names as the platform's file services take them: on POSIX
// systems path_resolve_case has turned '\' into '/' and matched letter case;
// on Windows a name is used as given (drive letters, '\' and '/', and a file
// system that ignores letter case by itself). None of these routines touches
// the error state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "support/platform.h"

// Opens a stream in binary mode always, since table and memo files are bytes:
// access is one of FM_READ, FM_WRITE and FM_UPDATE; with exclusive (FM_WRITE
// only) the file is created new and nothing of that name, a link included, is
// followed or replaced, and a failure leaves nothing of that name made. Only
// regular files are opened (a directory, a named pipe or a device fails), and
// the open never waits. nullptr on failure.
std::FILE* os_open(const std::string& host, std::uint16_t access, bool exclusive);
// Creates a new file for writing as os_open does with exclusive, that appears
// under its name only with its first n bytes already in it where the platform
// can do so (else it is created and written at once); nullptr on failure,
// which leaves nothing of that name made.
std::FILE* os_create_filled(const std::string& host, const void* head, std::size_t n);
// Whether the stream is a regular file (not a pipe, a device or a console).
bool os_is_regular(std::FILE* f);
// The size of the stream's file in bytes, or -1.
std::int64_t os_size(std::FILE* f);
// Positions the stream (whence: SEEK_SET, SEEK_CUR, SEEK_END); true on success.
bool os_seek(std::FILE* f, std::int64_t offset, int whence);
// The stream's position, or -1.
std::int64_t os_tell(std::FILE* f);
// Reads up to count bytes at the file offset `at` of an unbuffered stream of a
// regular file, without using the stream's own position; the number read
// (short only at the end of the file), or -1.
std::int64_t os_read_at(std::FILE* f, void* to, std::size_t count, std::int64_t at);
// A stream of its own over the file of f, for os_read_at on another thread:
// its reads never move f's position (on Windows a read at an offset moves the
// position of the handle it is made through). nullptr on failure; closed with
// std::fclose, which leaves f open.
std::FILE* os_open_reader(std::FILE* f);
// Asks the system to start writing the file's changed pages out; only a hint.
void os_start_writeback(std::FILE* f);
// Flushes the file to the disk (the stream's buffer must be flushed first); true on success.
bool os_sync(std::FILE* f);
// Takes a lock on the file of f that locks of other processes see, shared or
// exclusive, without waiting (POSIX systems: flock(), as flock(1) takes it;
// Windows: a byte range far behind any position that the program reads, so
// that its own reads are never blocked). On success *keeper is a handle of
// its own over the same open file, which keeps the lock when f is closed,
// until os_unlock lets go of it.
enum class OsLock { kTaken, kInUse, kFailed };
OsLock os_lock(std::FILE* f, bool exclusive, std::intptr_t* keeper);
void os_unlock(std::intptr_t keeper);

// What the host name is, without following a link in its last component.
EntryKind os_entry_type(const std::string& host);
// Deletes a file (never a directory); true on success.
bool os_remove(const std::string& host);
// Renames from over to in one step, replacing a file of that name; true on success.
bool os_replace(const std::string& from, const std::string& to);
// A scratch file for reading and writing that has no name in any directory
// (or loses it at once) and is gone when closed or when the program ends,
// however it ends; nullptr on failure.
std::FILE* os_scratch_file();

// The name resolved against the file system: see path_resolve_case.
std::string os_resolve_name(const char* name);
