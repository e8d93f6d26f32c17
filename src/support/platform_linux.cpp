// support/platform_linux.cpp: the platform layer on Linux and on the other POSIX
// systems. Three calls are Linux's own: unnamed files (O_TMPFILE, named later
// through /proc/self/fd) and the start of write-back (sync_file_range). Where a
// system lacks them, a new file is created under its name at once and
// write-back waits for the flush; everything else is plain POSIX.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <system_error>

#include "support/fault.h"
#include "support/file_ops.h"
#include "support/file_slot.h"
#include "support/os.h"
#include "support/path.h"

namespace {

// An entry of dir whose name equals name but for letter case; the smallest such
// name, so that the choice does not hang on the directory's order.
bool find_in_dir(const std::string& dir, const std::string& name, std::string* found) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return false;
  bool any = false;
  while (const dirent* e = ::readdir(d)) {
    if (::strcasecmp(e->d_name, name.c_str()) != 0) continue;
    if (!any || std::strcmp(e->d_name, found->c_str()) < 0) *found = e->d_name;
    any = true;
  }
  ::closedir(d);
  return any;
}

bool write_all(int fd, const void* bytes, std::size_t n) {
  const auto* p = static_cast<const char*>(bytes);
  while (n > 0) {
    const ssize_t done = ::write(fd, p, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    p += done;
    n -= static_cast<std::size_t>(done);
  }
  return true;
}

bool entry_exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// ---- Linux's own calls, and what stands in for them elsewhere ---------------

#if defined(O_TMPFILE)
constexpr bool kUnnamedFiles = true;
constexpr int kUnnamedFileFlag = O_TMPFILE;
#else
constexpr bool kUnnamedFiles = false;
constexpr int kUnnamedFileFlag = 0;
#endif

// A new file of the directory without a name, or -1 (always where the system
// has no such files).
int open_unnamed(const char* dir, int access, mode_t mode) {
  if (!kUnnamedFiles) return -1;
  return ::open(dir, kUnnamedFileFlag | access | O_CLOEXEC, mode);
}

// Gives a file from open_unnamed its name, which must not exist: 0 or errno.
int link_unnamed(int fd, const std::string& host) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, host.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  return errno;
}

// Starts writing the file's dirty pages out without waiting for them.
void start_writeback([[maybe_unused]] int fd) {
#if defined(SYNC_FILE_RANGE_WRITE)
  ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

}  // namespace

std::FILE* os_open(const std::string& host, std::uint16_t access, bool exclusive) {
  exclusive = exclusive && access == FM_WRITE;
  int flags = O_CLOEXEC;
  const char* mode_string = nullptr;
  // "t" would mean nothing on this platform: every stream is binary.
  switch (access) {
    case FM_READ:
      flags |= O_RDONLY;
      mode_string = "rb";
      break;
    case FM_WRITE:
      flags |= O_WRONLY | O_CREAT | (exclusive ? O_EXCL | O_NOFOLLOW : 0);
      mode_string = "wb";
      break;
    case FM_UPDATE:
      flags |= O_RDWR;
      mode_string = "r+b";
      break;
    default: return nullptr;
  }
  // Only regular files are opened. The open itself never waits (a named pipe
  // without a writer would block it for ever); what it opened is looked at
  // before anything else happens, so nothing else is ever truncated.
  const int fd = ::open(host.c_str(), flags | O_NONBLOCK, 0666);
  if (fd < 0) return nullptr;
  struct stat st {};
  const int status = ::fcntl(fd, F_GETFL);
  std::FILE* f = nullptr;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && status != -1 &&
      ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == 0 &&
      (access != FM_WRITE || exclusive || ::ftruncate(fd, 0) == 0)) {
    f = ::fdopen(fd, mode_string);
  }
  if (f == nullptr) {
    ::close(fd);
    // A file that this open created goes again with it.
    if (exclusive) ::unlink(host.c_str());
  }
  return f;
}

// Written as an unnamed file of the directory, then linked under the name
// (which fails when anything, a link included, has that name). Where the file
// system has no unnamed files, the file is created new and written at once.
std::FILE* os_create_filled(const std::string& host, const void* head, std::size_t n) {
  const std::string dir_part = path_dir_part(host.c_str());
  const char* dir = dir_part.empty() ? "." : dir_part.c_str();
  int fd = open_unnamed(dir, O_WRONLY, 0666);
  if (fd >= 0) {
    if (!write_all(fd, head, n)) {
      ::close(fd);
      return nullptr;
    }
    if (const int why = link_unnamed(fd, host); why != 0) {
      ::close(fd);
      if (why == EEXIST) return nullptr;
      fd = -1;  // no way to name it: made the plain way below
    }
  }
  if (fd < 0) {
    fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
  } else {
    n = 0;  // in it already
  }
  std::FILE* f = write_all(fd, head, n) ? ::fdopen(fd, "wb") : nullptr;
  if (f == nullptr) {
    // What was made under the name goes again.
    ::close(fd);
    ::unlink(host.c_str());
  }
  return f;
}

bool os_is_regular(std::FILE* f) {
  struct stat st {};
  return ::fstat(::fileno(f), &st) == 0 && S_ISREG(st.st_mode);
}

std::int64_t os_size(std::FILE* f) {
  struct stat st {};
  if (::fstat(::fileno(f), &st) != 0 || st.st_size < 0) return -1;
  return st.st_size;
}

bool os_seek(std::FILE* f, std::int64_t offset, int whence) {
  return ::fseeko(f, static_cast<off_t>(offset), whence) == 0;
}

std::int64_t os_tell(std::FILE* f) { return ::ftello(f); }

std::int64_t os_read_at(std::FILE* f, void* to, std::size_t count, std::int64_t at) {
  auto* bytes = static_cast<char*>(to);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(::fileno(f), bytes + done, count - done,
                              static_cast<off_t>(at + static_cast<std::int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

std::FILE* os_open_reader(std::FILE* f) {
  // pread never moves the offset that the two descriptors share.
  const int fd = ::fcntl(::fileno(f), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  std::FILE* reader = ::fdopen(fd, "rb");
  if (reader == nullptr) ::close(fd);
  return reader;
}

void os_start_writeback(std::FILE* f) { start_writeback(::fileno(f)); }

bool os_sync(std::FILE* f) { return ::fsync(::fileno(f)) == 0; }

OsLock os_lock(std::FILE* f, bool exclusive, std::intptr_t* keeper) {
  // A file system that keeps no locks refuses them with ENOLCK.
  if (fault_lock_refused()) return OsLock::kFailed;
  const int fd = ::fileno(f);
  const int how = (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  int locked = 0;
  do {
    locked = ::flock(fd, how);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) return errno == EWOULDBLOCK ? OsLock::kInUse : OsLock::kFailed;
  // A flock() lock belongs to the open file, not to the descriptor: a second
  // descriptor of it keeps the lock while the stream is closed and re-opened.
  const int kept = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (kept < 0) {
    ::flock(fd, LOCK_UN);
    return OsLock::kFailed;
  }
  *keeper = kept;
  return OsLock::kTaken;
}

void os_unlock(std::intptr_t keeper) {
  const auto fd = static_cast<int>(keeper);
  ::flock(fd, LOCK_UN);
  ::close(fd);
}

std::thread thread_start(void (*body)(void*), void* arg) {
  // A new thread starts with the signal mask of the thread that starts it.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  std::thread started;
  try {
    started = std::thread(body, arg);
  } catch (const std::system_error&) {
    started = std::thread();
  } catch (const std::bad_alloc&) {
    started = std::thread();  // no memory for the thread's state
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return started;
}

EntryKind os_entry_type(const std::string& host) {
  struct stat st {};
  if (::lstat(host.c_str(), &st) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? EntryKind::kMissing : EntryKind::kUnknown;
  }
  if (S_ISREG(st.st_mode)) return EntryKind::kRegular;
  if (S_ISLNK(st.st_mode)) return EntryKind::kLink;
  if (S_ISDIR(st.st_mode)) return EntryKind::kDirectory;
  return EntryKind::kOther;
}

bool os_remove(const std::string& host) {
  if (os_entry_type(host) == EntryKind::kDirectory) return false;
  return ::unlink(host.c_str()) == 0;
}

bool os_replace(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

std::FILE* os_scratch_file() {
  const char* env = std::getenv("TMPDIR");
  const std::string dir = env != nullptr && env[0] != '\0' ? env : "/tmp";
  int fd = open_unnamed(dir.c_str(), O_RDWR, 0600);
  if (fd < 0) {
    // No unnamed files there: a named one, unlinked at once.
    std::string name = dir + "/korvate-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
  }
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "w+b");
  if (f == nullptr) ::close(fd);
  return f;
}

std::string os_resolve_name(const char* name) {
  std::string host(name);
  for (char& c : host) {
    if (c == '\\') c = '/';
  }
  if (host.empty() || entry_exists(host)) return host;
  // Walk the components; keep the given spelling wherever it exists.
  std::string out;
  std::size_t i = 0;
  if (host[0] == '/') {
    out = "/";
    i = 1;
  }
  while (i <= host.size()) {
    std::size_t end = host.find('/', i);
    if (end == std::string::npos) end = host.size();
    const std::string part = host.substr(i, end - i);
    const bool last = end == host.size();
    if (!part.empty()) {
      std::string candidate = out + part;
      if (!entry_exists(candidate) && part != "." && part != "..") {
        std::string found;
        // Nothing to match: the rest of the name stands as given.
        if (!find_in_dir(out, part, &found)) return out + host.substr(i);
        candidate = out + found;
      }
      out = candidate;
      if (!last) out += '/';
    }
    i = end + 1;
  }
  return out;
}

// ---- The platform interface of support/platform.h --------------------------

bool path_separates(char c) { return c == '/' || c == '\\'; }

bool path_is_linked(const char* name) {
  const std::string host = path_resolve_case(name);
  struct stat st {};
  if (::lstat(host.c_str(), &st) != 0) return false;
  return S_ISLNK(st.st_mode) || st.st_nlink > 1;
}

bool path_identity(const char* name, FileIdentity* out) {
  const std::string host = path_resolve_case(name);
  struct stat st {};
  if (::lstat(host.c_str(), &st) != 0) return false;
  out->device = static_cast<std::uint64_t>(st.st_dev);
  out->inode = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

bool path_has_identity(const char* name, const FileIdentity& id) {
  FileIdentity found;
  return path_identity(name, &found) && found.device == id.device && found.inode == id.inode;
}

namespace {

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::kRegular;
  if (S_ISDIR(mode)) return EntryKind::kDirectory;
  return EntryKind::kOther;
}

// What the host name reaches once links are followed.
EntryKind target_kind(const std::string& host) {
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? EntryKind::kMissing : EntryKind::kUnknown;
  }
  return kind_of_mode(st.st_mode);
}

}  // namespace

EntryKind path_target_kind(const char* name) { return target_kind(path_resolve_case(name)); }

bool path_target_identity(const char* name, FileIdentity* out) {
  const std::string host = path_resolve_case(name);
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0) return false;
  out->device = static_cast<std::uint64_t>(st.st_dev);
  out->inode = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

bool dir_read_entries(const char* name, std::vector<DirEntry>* out) {
  std::string host = path_resolve_case(name);
  if (host.empty()) host = ".";
  DIR* d = ::opendir(host.c_str());
  if (d == nullptr) return false;
  if (host.back() != '/') host += '/';
  out->clear();
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string entry = e->d_name;
    if (entry != "." && entry != "..") out->push_back({entry, target_kind(host + entry)});
    errno = 0;
  }
  const bool read = errno == 0;
  ::closedir(d);
  return read;
}

bool path_stamp(const char* name, FileStamp* out) {
  const std::string host = path_resolve_case(name);
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0) return false;
  out->size = static_cast<std::uint64_t>(st.st_size);
  out->modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  out->changed = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return true;
}

bool path_is_writable(const char* name) {
  const std::string host = path_resolve_case(name);
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0) return false;
  // access() answers for the user and the file system; a process that may
  // write anything passes by the bits, so a file without any write bit counts
  // as read-only by itself.
  return (st.st_mode & 0222) != 0 && ::access(host.c_str(), W_OK) == 0;
}

bool path_has_case_twin(const char* name) {
  const std::string host = path_resolve_case(name);
  const std::string dir = path_dir_part(host.c_str());
  const std::string own = path_base_name(host.c_str());
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return false;
  bool twin = false;
  while (const dirent* e = ::readdir(d)) {
    if (::strcasecmp(e->d_name, own.c_str()) == 0 && std::strcmp(e->d_name, own.c_str()) != 0) {
      twin = true;
      break;
    }
  }
  ::closedir(d);
  return twin;
}

int dir_sync(const char* file_name) {
  const std::string host = path_resolve_case(file_name);
  const std::string dir_part = path_dir_part(host.c_str());
  const char* dir = dir_part.empty() ? "." : dir_part.c_str();
  if (fault_injected()) return -1;
  const int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int synced = ::fsync(fd);
  ::close(fd);
  if (synced != 0) return -1;
  fault_crash_point();
  return 0;
}

void file_copy_access(const char* from, const char* to) {
  const std::string source = path_resolve_case(from);
  const std::string target = path_resolve_case(to);
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) return;
  // The owner first: a change of owner may clear bits that chmod then sets.
  if (::chown(target.c_str(), st.st_uid, st.st_gid) != 0) {
    [[maybe_unused]] const int group_only =
        ::chown(target.c_str(), static_cast<uid_t>(-1), st.st_gid);
  }
  ::chmod(target.c_str(), st.st_mode & 0777);
}

namespace {

// The breaks that breaks_catch catches, and how each was handled before.
constexpr int kBreakSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_break_before[std::size(kBreakSignals)];
bool g_breaks_caught = false;
volatile std::sig_atomic_t g_break = 0;

void note_break(int signal) { g_break = signal; }

}  // namespace

void breaks_catch(bool catch_them) {
  if (catch_them == g_breaks_caught) return;
  g_breaks_caught = catch_them;
  for (std::size_t i = 0; i < std::size(kBreakSignals); ++i) {
    if (!catch_them) {
      ::sigaction(kBreakSignals[i], &g_break_before[i], nullptr);
      continue;
    }
    ::sigaction(kBreakSignals[i], nullptr, &g_break_before[i]);
    if (g_break_before[i].sa_handler == SIG_IGN) continue;
    struct sigaction noted {};
    noted.sa_handler = note_break;
    sigfillset(&noted.sa_mask);
    // Reads and writes that the break interrupts go on: the program stops
    // where it chooses, not inside a transfer.
    noted.sa_flags = SA_RESTART;
    ::sigaction(kBreakSignals[i], &noted, nullptr);
  }
}

int break_pending() { return g_break; }

void break_end(int which) {
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  ::sigaction(which, &plain, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, which);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(which);
  ::_exit(128 + which);  // not reached: the signal ends the process
}

void signals_hold(bool hold) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGQUIT);
  sigprocmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

void signals_ignore_write_limits() {
  ::signal(SIGXFSZ, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
}

std::tm local_time_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return local;
}

bool stream_is_terminal(std::FILE* f) { return ::isatty(::fileno(f)) != 0; }
