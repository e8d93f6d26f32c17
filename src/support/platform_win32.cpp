// support/platform_win32.cpp: the platform layer on Windows.
//
// Names are the platform's own: drive letters, '\' or '/', and no letter case
// matching of our own, since the file system ignores case. Narrow names are in
// the ANSI code page, as the command line gives them; the wide file services
// get them converted from there. Files are opened with sharing for reading,
// writing and deleting, so that a file that another slot holds open can still
// be replaced or removed, as on POSIX systems.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <climits>
#include <new>
#include <system_error>
#include <vector>

#include "support/fault.h"
#include "support/file_ops.h"
#include "support/file_slot.h"
#include "support/os.h"

// The command line reaches the program as typed: '?' and '*' are never
// expanded into file names.
extern "C" {
int _dowildcard = 0;
}

namespace {

// Standard output stays in text mode, so that the report's lines end in CR LF
// as on MS-DOS; standard error is binary, so that its progress lines keep
// their lone carriage returns and its other bytes go out as written.
const bool g_stderr_binary = [] {
  _setmode(_fileno(stderr), _O_BINARY);
  return true;
}();

std::wstring wide(const std::string& name) {
  if (name.empty()) return {};
  const int n =
      ::MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), w.data(), n);
  return w;
}

std::string narrow(const wchar_t* w) {
  const int n = ::WideCharToMultiByte(CP_ACP, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string s(static_cast<std::size_t>(n - 1), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

HANDLE handle_of(std::FILE* f) { return reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(f))); }

// A stream over a handle, or nullptr (the handle is then closed).
std::FILE* stream_of(HANDLE h, int flags, const char* mode) {
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(h);
    return nullptr;
  }
  std::FILE* f = ::_fdopen(fd, mode);
  if (f == nullptr) ::_close(fd);
  return f;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The console's breaks reach the program on a thread of the system's own,
// through one handler that stays installed: while breaks are neither held nor
// caught it leaves them to the default, which ends the process.
std::atomic<bool> g_holding{false};
std::atomic<bool> g_catching{false};
// The event of a break that came while held or caught, plus one; 0 for none.
std::atomic<int> g_break{0};

BOOL WINAPI on_console_break(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  if (!g_holding.load() && !g_catching.load()) return FALSE;  // the default: the process ends
  g_break.store(static_cast<int>(event) + 1);
  // The system ends the process once this returns from a close: it waits
  // here instead, for the program to end itself (or for the system's
  // time limit).
  if (event == CTRL_CLOSE_EVENT) ::Sleep(INFINITE);
  return TRUE;
}

void install_break_handler() {
  static const bool installed = ::SetConsoleCtrlHandler(on_console_break, TRUE) != 0;
  (void)installed;
}

}  // namespace

std::FILE* os_open(const std::string& host, std::uint16_t access, bool exclusive) {
  const std::wstring name = wide(host);
  if (name.empty()) return nullptr;
  DWORD desired = 0, disposition = 0;
  int flags = 0;
  const char* mode = nullptr;
  switch (access) {
    case FM_READ:
      desired = GENERIC_READ;
      disposition = OPEN_EXISTING;
      flags = _O_RDONLY;
      mode = "rb";
      break;
    case FM_WRITE:
      desired = GENERIC_WRITE;
      disposition = exclusive ? CREATE_NEW : CREATE_ALWAYS;
      flags = _O_WRONLY;
      mode = "wb";
      break;
    case FM_UPDATE:
      desired = GENERIC_READ | GENERIC_WRITE;
      disposition = OPEN_EXISTING;
      flags = _O_RDWR;
      mode = "r+b";
      break;
    default: return nullptr;
  }
  // Without backup semantics a directory cannot be opened at all; and a
  // reparse point (a link) is not followed when the file is to be new.
  const DWORD attributes =
      FILE_ATTRIBUTE_NORMAL | (exclusive ? FILE_FLAG_OPEN_REPARSE_POINT : DWORD{0});
  const HANDLE h =
      ::CreateFileW(name.c_str(), desired, kShareAll, nullptr, disposition, attributes, nullptr);
  std::FILE* f = stream_of(h, flags, mode);
  // Only regular files: no directory, device or pipe.
  if (f != nullptr && !os_is_regular(f)) {
    std::fclose(f);
    f = nullptr;
  }
  // A file that this open created goes again with it.
  if (f == nullptr && exclusive && h != INVALID_HANDLE_VALUE) ::DeleteFileW(name.c_str());
  return f;
}

// Windows has no unnamed files to link under a name: the file is created new
// and its first bytes are written at once.
std::FILE* os_create_filled(const std::string& host, const void* head, std::size_t n) {
  std::FILE* f = os_open(host, FM_WRITE, true);
  if (f == nullptr) return nullptr;
  if (n != 0 && (std::fwrite(head, 1, n, f) != n || std::fflush(f) != 0)) {
    std::fclose(f);
    ::DeleteFileW(wide(host).c_str());  // what was made goes again
    return nullptr;
  }
  return f;
}

bool os_is_regular(std::FILE* f) {
  const HANDLE h = handle_of(f);
  if (h == INVALID_HANDLE_VALUE || ::GetFileType(h) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  return ::GetFileInformationByHandle(h, &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::int64_t os_size(std::FILE* f) {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handle_of(f), &size)) return -1;
  return size.QuadPart;
}

bool os_seek(std::FILE* f, std::int64_t offset, int whence) {
  return ::_fseeki64(f, offset, whence) == 0;
}

std::int64_t os_tell(std::FILE* f) { return ::_ftelli64(f); }

std::int64_t os_read_at(std::FILE* f, void* to, std::size_t count, std::int64_t at) {
  const HANDLE h = handle_of(f);
  auto* bytes = static_cast<char*>(to);
  std::size_t done = 0;
  while (done < count) {
    const std::uint64_t offset = static_cast<std::uint64_t>(at) + done;
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const std::size_t left = count - done;
    const DWORD ask = left > DWORD{INT_MAX} ? DWORD{INT_MAX} : static_cast<DWORD>(left);
    DWORD got = 0;
    if (!::ReadFile(h, bytes + done, ask, &got, &where)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      return -1;
    }
    if (got == 0) break;
    done += got;
  }
  return static_cast<std::int64_t>(done);
}

void os_start_writeback(std::FILE*) {}

std::FILE* os_open_reader(std::FILE* f) {
  // A handle of its own on the same file has a position of its own.
  const HANDLE h = ::ReOpenFile(handle_of(f), GENERIC_READ, kShareAll, 0);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  return stream_of(h, _O_RDONLY, "rb");
}

bool os_sync(std::FILE* f) { return ::FlushFileBuffers(handle_of(f)) != 0; }

namespace {

// The locked byte: no file of the program reaches it (positions stay below
// 2 GiB), so a lock there never stands in the way of the program's own reads
// and writes, as a lock of the whole file would.
OVERLAPPED lock_place() {
  OVERLAPPED where{};
  where.Offset = 0;
  where.OffsetHigh = 0x40000000;
  return where;
}

}  // namespace

OsLock os_lock(std::FILE* f, bool exclusive, std::intptr_t* keeper) {
  if (fault_lock_refused()) return OsLock::kFailed;
  const HANDLE h = handle_of(f);
  if (h == INVALID_HANDLE_VALUE) return OsLock::kFailed;
  OVERLAPPED where = lock_place();
  const DWORD how = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : DWORD{0});
  if (!::LockFileEx(h, how, 0, 1, 0, &where)) {
    const DWORD why = ::GetLastError();
    return why == ERROR_LOCK_VIOLATION || why == ERROR_IO_PENDING ? OsLock::kInUse
                                                                  : OsLock::kFailed;
  }
  // The lock belongs to the open file: a handle of its own on it keeps the
  // lock while the stream is closed.
  HANDLE kept = nullptr;
  const HANDLE self = ::GetCurrentProcess();
  if (!::DuplicateHandle(self, h, self, &kept, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    where = lock_place();
    ::UnlockFileEx(h, 0, 1, 0, &where);
    return OsLock::kFailed;
  }
  *keeper = reinterpret_cast<std::intptr_t>(kept);
  return OsLock::kTaken;
}

void os_unlock(std::intptr_t keeper) {
  const auto h = reinterpret_cast<HANDLE>(keeper);
  OVERLAPPED where = lock_place();
  ::UnlockFileEx(h, 0, 1, 0, &where);
  ::CloseHandle(h);
}

std::thread thread_start(void (*body)(void*), void* arg) {
  // Ctrl-C and Ctrl-Break reach the program through its console control
  // handler, on a thread of the system's own: no other thread takes them.
  try {
    return std::thread(body, arg);
  } catch (const std::system_error&) {
    return std::thread();
  } catch (const std::bad_alloc&) {
    return std::thread();  // no memory for the thread's state
  }
}

EntryKind os_entry_type(const std::string& host) {
  const std::wstring name = wide(host);
  if (name.empty()) return EntryKind::kMissing;
  const DWORD a = ::GetFileAttributesW(name.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) {
    const DWORD why = ::GetLastError();
    return why == ERROR_FILE_NOT_FOUND || why == ERROR_PATH_NOT_FOUND || why == ERROR_INVALID_NAME
               ? EntryKind::kMissing
               : EntryKind::kUnknown;
  }
  if ((a & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return EntryKind::kLink;
  if ((a & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::kDirectory;
  if ((a & FILE_ATTRIBUTE_DEVICE) != 0) return EntryKind::kOther;
  return EntryKind::kRegular;
}

bool os_remove(const std::string& host) {
  if (os_entry_type(host) == EntryKind::kDirectory) return false;
  return ::DeleteFileW(wide(host).c_str()) != 0;
}

bool os_replace(const std::string& from, const std::string& to) {
  return ::MoveFileExW(wide(from).c_str(), wide(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

std::FILE* os_scratch_file() {
  // The C library's tmpfile() creates its file in the root directory of the
  // current drive, where users may not write; the user's temporary directory
  // is the place.
  wchar_t dir[MAX_PATH + 1];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, dir);
  if (n == 0 || n > MAX_PATH) return nullptr;
  wchar_t name[MAX_PATH + 1];
  if (::GetTempFileNameW(dir, L"kor", 0, name) == 0) return nullptr;
  const HANDLE h = ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    ::DeleteFileW(name);
    return nullptr;
  }
  return stream_of(h, _O_RDWR, "w+b");
}

// The file system finds a name in any letter case by itself; only the last
// component's spelling as stored is taken from it, so that two spellings of
// one file compare equal and an extension's case can be seen as it is on the
// disk. Wildcards are no part of a name and are never passed on.
std::string os_resolve_name(const char* name) {
  std::string host(name);
  if (host.empty() || host.find_first_of("*?") != std::string::npos) return host;
  WIN32_FIND_DATAW found{};
  const HANDLE h = ::FindFirstFileW(wide(host).c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return host;
  ::FindClose(h);
  const std::string stored = narrow(found.cFileName);
  const std::size_t cut = host.find_last_of("\\/:");
  const std::size_t base = cut == std::string::npos ? 0 : cut + 1;
  if (stored.empty() || stored.size() != host.size() - base) return host;
  return host.substr(0, base) + stored;
}

// ---- The platform interface of support/platform.h --------------------------

bool path_separates(char c) { return c == '/' || c == '\\' || c == ':'; }

namespace {

// Looks at the entry itself (a link is not followed); false when there is none.
bool entry_info(const std::string& host, BY_HANDLE_FILE_INFORMATION* info) {
  const HANDLE h =
      ::CreateFileW(wide(host).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = ::GetFileInformationByHandle(h, info) != 0;
  ::CloseHandle(h);
  return ok;
}

}  // namespace

bool path_is_linked(const char* name) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!entry_info(path_resolve_case(name), &info)) return false;
  return (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || info.nNumberOfLinks > 1;
}

bool path_identity(const char* name, FileIdentity* out) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!entry_info(path_resolve_case(name), &info)) return false;
  out->device = info.dwVolumeSerialNumber;
  out->inode = std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
  return true;
}

bool path_has_identity(const char* name, const FileIdentity& id) {
  FileIdentity found;
  return path_identity(name, &found) && found.device == id.device && found.inode == id.inode;
}

namespace {

// Looks at what the name reaches once links are followed; false when there is
// nothing. *type is the handle's file type (a disk file, a device, a pipe).
bool target_info(const std::string& host, BY_HANDLE_FILE_INFORMATION* info, DWORD* type) {
  const std::wstring name = wide(host);
  if (name.empty()) return false;
  const HANDLE h = ::CreateFileW(name.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  *type = ::GetFileType(h);
  const bool ok = ::GetFileInformationByHandle(h, info) != 0;
  ::CloseHandle(h);
  return ok;
}

EntryKind target_kind(const std::string& host) {
  const EntryKind kind = os_entry_type(host);
  if (kind != EntryKind::kLink) return kind;
  BY_HANDLE_FILE_INFORMATION info{};
  DWORD type = 0;
  if (!target_info(host, &info, &type)) return EntryKind::kMissing;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::kDirectory;
  return type == FILE_TYPE_DISK ? EntryKind::kRegular : EntryKind::kOther;
}

}  // namespace

EntryKind path_target_kind(const char* name) { return target_kind(path_resolve_case(name)); }

bool path_target_identity(const char* name, FileIdentity* out) {
  BY_HANDLE_FILE_INFORMATION info{};
  DWORD type = 0;
  if (!target_info(path_resolve_case(name), &info, &type)) return false;
  out->device = info.dwVolumeSerialNumber;
  out->inode = std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
  return true;
}

bool dir_read_entries(const char* name, std::vector<DirEntry>* out) {
  std::string host = path_resolve_case(name);
  if (host.empty()) host = ".";
  if (!path_separates(host.back())) host += '\\';
  WIN32_FIND_DATAW found{};
  const HANDLE h = ::FindFirstFileW(wide(host + "*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return false;
  out->clear();
  do {
    const std::string entry = narrow(found.cFileName);
    if (entry.empty() || entry == "." || entry == "..") continue;
    out->push_back({entry, target_kind(host + entry)});
  } while (::FindNextFileW(h, &found) != 0);
  const bool read = ::GetLastError() == ERROR_NO_MORE_FILES;
  ::FindClose(h);
  return read;
}

bool path_stamp(const char* name, FileStamp* out) {
  const HANDLE h =
      ::CreateFileW(wide(path_resolve_case(name)).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  FILE_BASIC_INFO basic{};
  LARGE_INTEGER size{};
  const bool ok = ::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) != 0 &&
                  ::GetFileSizeEx(h, &size) != 0;
  ::CloseHandle(h);
  if (!ok) return false;
  out->size = static_cast<std::uint64_t>(size.QuadPart);
  out->modified = basic.LastWriteTime.QuadPart;
  out->changed = basic.ChangeTime.QuadPart;
  return true;
}

bool path_is_writable(const char* name) {
  const std::wstring host = wide(path_resolve_case(name));
  const DWORD a = ::GetFileAttributesW(host.c_str());
  if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_READONLY) != 0) return false;
  // The access rights and the medium answer to an open for writing.
  const HANDLE h = ::CreateFileW(host.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(h);
  return true;
}

bool path_has_case_twin(const char*) { return false; }

int dir_sync(const char*) {
  if (fault_injected()) return -1;
  fault_crash_point();
  return 0;
}

void file_copy_access(const char*, const char*) {}

void signals_hold(bool hold) {
  install_break_handler();
  g_holding.store(hold);
  // What a break would have done at once, unless breaks are caught: the
  // process ends as by Ctrl-C.
  if (!hold && !g_catching.load() && g_break.load() != 0) break_end(g_break.load());
}

void breaks_catch(bool catch_them) {
  install_break_handler();
  g_catching.store(catch_them);
}

int break_pending() { return g_break.load(); }

void break_end(int) { ::ExitProcess(STATUS_CONTROL_C_EXIT); }

// Windows has neither file-size nor broken-pipe signals: such writes fail.
void signals_ignore_write_limits() {}

std::tm local_time_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_s(&local, &now);
  return local;
}

bool stream_is_terminal(std::FILE* f) { return ::_isatty(::_fileno(f)) != 0; }
