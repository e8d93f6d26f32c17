// support/platform.h: what the program asks of the platform besides reading
// and writing files: what kind of entry a name is, links, a file's identity,
// flushing a directory, a file's access bits and owner, the breaks and
// signals, and the local time. One source per platform implements it, with
// the support module's own platform layer (support/os.h):
// platform_linux.cpp (Linux and the other POSIX systems) and platform_win32.cpp.
//
// Names are MS-DOS names resolved as file_open resolves them (letter case,
// '\'; on Windows the platform's own names). None of these routines touches
// the error state.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

// Whether c ends the directory part of a name: '\\' and '/' everywhere (the
// program takes '\\' for a separator on POSIX systems too), and on Windows ':'
// after a drive letter. On POSIX systems a file name may hold ':'.
bool path_separates(char c);

// What a name is on the disk, without following a link in its last component.
enum class EntryKind {
  kMissing,    // nothing of that name, in any letter case
  kRegular,    // a regular file
  kLink,       // a symbolic link, dangling or not
  kDirectory,  // a directory
  kOther,      // a named pipe, a device, a socket
  kUnknown,    // the name could not be looked at (no permission on the way)
};
EntryKind path_entry_kind(const char* name);

// Whether the file is reached through a symbolic link of that name or has more
// than one hard link. A directory on the way that is a link does not count.
bool path_is_linked(const char* name);

// Where a file lives on the disk; a rename keeps it, a copy does not (on
// Windows: the volume's serial number and the file index).
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};
// The identity of the entry of that name (a link is not followed); false when
// there is none.
bool path_identity(const char* name, FileIdentity* out);
// Whether the entry of that name is the file with that identity.
bool path_has_identity(const char* name, const FileIdentity& id);

// What a name is on the disk once links are followed: kRegular, kDirectory,
// kOther, kMissing (a dangling link too) or kUnknown. path_entry_kind tells
// a link from what it names; this tells what a link names.
EntryKind path_target_kind(const char* name);
// The identity of what the name reaches once links are followed, a directory
// too; false when there is nothing.
bool path_target_identity(const char* name, FileIdentity* out);

// One entry of a directory: its name as stored there, and what it is once
// links are followed (path_target_kind).
struct DirEntry {
  std::string name;
  EntryKind kind = EntryKind::kUnknown;
};
// The entries of the directory of that name ("." and ".." left out), in the
// order the directory keeps them. false when it cannot be read.
bool dir_read_entries(const char* name, std::vector<DirEntry>* out);

// The size, the time of the last change of a file's data and the time of the
// last change of the file itself (its data, its times, its access bits; links
// followed; the times in the platform's finest unit): what tells that another
// program wrote the file meanwhile. A program may set the time of the data
// back; the other time it cannot. false when there is no such file.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  std::int64_t changed = 0;
};
bool path_stamp(const char* name, FileStamp* out);
inline bool operator==(const FileStamp& a, const FileStamp& b) {
  return a.size == b.size && a.modified == b.modified && a.changed == b.changed;
}

// Whether this process may write the file of that name: the file system lets
// it (not mounted read-only, the permission bits allow this user) and the file
// is not marked read-only for everyone (no write bit at all; on Windows the
// read-only attribute), which a process that may write anything would pass by.
bool path_is_writable(const char* name);

// Whether the directory of the file of that name holds another entry whose
// name differs from the file's own only in letter case (never on a file system
// that ignores letter case, where there can be none).
bool path_has_case_twin(const char* name);

// Flushes to the disk the directory that holds the named file, so that a
// create, rename or remove there survives a power cut; 0 or -1. (Windows
// writes its renames through and logs the others itself: there it only counts
// as a file operation for the failure tests.)
int dir_sync(const char* file_name);

// Gives the file `to` the read, write and execute bits of `from` (never the
// set-user-ID, set-group-ID or sticky bit) and, where the process may, its
// owner and group. Failures are not reported. Windows files have none of these.
void file_copy_access(const char* from, const char* to);

// Holds back (or lets through again) the signals that ask the program to
// stop: interrupt, terminate, hang-up and quit; on Windows Ctrl-C,
// Ctrl-Break and the console's close (a console control handler). Held
// signals take effect when let through: as breaks_catch says while breaks are
// caught, else as by default.
void signals_hold(bool hold);

// Breaks: interrupt, terminate and hang-up (on Windows Ctrl-C, Ctrl-Break and
// the console's close). While they are caught, a break only leaves a note
// that break_pending reads, and the program ends itself where it can stop;
// otherwise a break ends the process at once, as by default. A signal that
// the process was started with ignored stays ignored. The note stays until
// break_end: letting breaks through again does not forget a break that came.
void breaks_catch(bool catch_them);
// The break that came and was noted, or 0: on POSIX systems its signal number.
int break_pending();
// Ends the process as the break would have ended it by default: on POSIX
// systems by the signal itself, so that the parent sees it; on Windows with
// the exit code of a console break. Nothing is flushed.
[[noreturn]] void break_end(int which);
// For the whole run: a write past a file-size limit fails instead of ending
// the process, and a write to a closed pipe fails instead of ending it.
void signals_ignore_write_limits();

// The current local date and time.
std::tm local_time_now();

// Whether the stream writes to a terminal (a console on Windows).
bool stream_is_terminal(std::FILE* f);

// Asks the processor to fetch the memory at `at` into its cache, for a write
// soon, without waiting for it. Only a hint: nothing else changes.
inline void memory_prefetch_for_write(const void* at) { __builtin_prefetch(at, 1); }

// Starts a thread that runs body(arg) and never takes the signals that ask the
// program to stop: those stay with the main thread, which may hold them. The
// thread is not joinable when the system could not start one.
std::thread thread_start(void (*body)(void*), void* arg);
