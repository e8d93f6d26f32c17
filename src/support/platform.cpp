/*
 * Looks at directory entries, flushes directories, copies access rights and sets signal handling
 * through POSIX calls. Names go through path_resolve_case before a system call sees them. The
 * entry can still change between that step and the call, so an answer describes one moment only.
 */
#include "support/platform.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/fault.h"
#include "support/path.h"

EntryKind path_entry_kind(const char* name) {
  const std::string host = path_resolve_case(name);
  struct stat st {};
  if (::lstat(host.c_str(), &st) != 0) {
    // ENOTDIR means a file stands where a directory is needed, so nothing can exist below it;
    // other errors leave the question open.
    return errno == ENOENT || errno == ENOTDIR ? EntryKind::kMissing : EntryKind::kUnknown;
  }
  if (S_ISREG(st.st_mode)) return EntryKind::kRegular;
  if (S_ISLNK(st.st_mode)) return EntryKind::kLink;
  if (S_ISDIR(st.st_mode)) return EntryKind::kDirectory;
  return EntryKind::kOther;
}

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
  // Inode numbers are unique only within one device, so both must match.
  return path_identity(name, &found) && found.device == id.device && found.inode == id.inode;
}

int dir_sync(const char* file_name) {
  const std::string host = path_resolve_case(file_name);
  const std::string dir_part = path_dir_part(host.c_str());
  const char* dir = dir_part.empty() ? "." : dir_part.c_str();
  // Asked before the open, so an injected failure leaves no descriptor behind.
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
  // Unlike lstat above, stat follows a link: the bits of a link itself say nothing about its file.
  if (::stat(source.c_str(), &st) != 0) return;
  // The owner first: a change of owner may clear bits that chmod then sets.
  if (::chown(target.c_str(), st.st_uid, st.st_gid) != 0) {
    // An ordinary process may not give a file away, but may set a group it belongs to; an owner of
    // -1 stays unchanged.
    [[maybe_unused]] const int group_only =
        ::chown(target.c_str(), static_cast<uid_t>(-1), st.st_gid);
  }
  ::chmod(target.c_str(), st.st_mode & 0777);
}

void signals_hold(bool hold) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGQUIT);
  // No count is kept: one release ends any number of holds.
  sigprocmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

// With these ignored, the write returns EFBIG or EPIPE to its caller.
void signals_ignore_write_limits() {
  ::signal(SIGXFSZ, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
}
