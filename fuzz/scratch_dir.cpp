/*
 * Gives a fuzz target a directory of its own and the plain file helpers to work in it. The first
 * scratch_dir call makes the directory and registers its removal at exit; later calls hand back
 * the same string. The helpers report failure through their results, while a missing scratch
 * directory or a failed redirection of standard output aborts the process.
 */
#include "scratch_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

namespace {

std::string g_dir;

void remove_scratch() {
  if (!g_dir.empty()) remove_tree(g_dir);
}

}  // namespace

const std::string& scratch_dir() {
  if (g_dir.empty()) {
    // A writable array, because mkdtemp replaces the six X characters in place.
    char pattern[] = "/tmp/korvate-fuzz-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
      std::perror("korvate fuzz: mkdtemp");
      std::abort();
    }
    g_dir = pattern;
    std::atexit(remove_scratch);
  }
  return g_dir;
}

bool write_file(const std::string& path, const std::uint8_t* data, std::size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from the first byte not yet
  // written.
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // close comes first in the condition, so the descriptor is released even after a short write.
  return ::close(fd) == 0 && done == size;
}

bool read_file(const std::string& path, std::vector<std::uint8_t>* out) {
  out->clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::uint8_t buffer[1 << 14];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out->insert(out->end(), buffer, buffer + n);
  }
  ::close(fd);
  return true;
}

std::vector<std::string> list_dir(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

void remove_tree(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    // list_dir has closed the directory before the recursion starts, and rmdir needs it empty.
    for (const std::string& name : list_dir(path)) remove_tree(path + "/" + name);
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

void silence_stdout() {
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0) std::abort();
  ::close(null);
}

}  // namespace fuzz
