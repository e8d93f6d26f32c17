// bench/floor.cpp: the least time that visiting the memos of a table costs,
// when nothing is done at a memo but reading its first bytes.
//
//   floor FILE BYTES [--mapped] < POSITIONS
//
// POSITIONS holds one file offset a line, in the order the check visits the
// memos (the file position column of "korvate T /I"). For each, BYTES bytes are
// read there with one positioned read, as the program does; nothing else is
// done. With --mapped the file is mapped into memory instead and the bytes are
// copied from there: no system call for each memo, but every page touched
// counts in the resident memory of the process. Prints the number of reads and
// the time they took.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4 || (argc == 4 && std::string_view(argv[3]) != "--mapped")) {
    std::fputs("usage: floor FILE BYTES [--mapped] < POSITIONS\n", stderr);
    return 2;
  }
  const bool mapped = argc == 4;
  const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  const auto bytes = static_cast<std::size_t>(std::strtoul(argv[2], nullptr, 10));
  // Read whole and parsed by hand, so that the time of the program stays the reads'.
  std::vector<char> text;
  char chunk[1 << 16];
  for (std::size_t n = 0; (n = std::fread(chunk, 1, sizeof chunk, stdin)) > 0;) {
    text.insert(text.end(), chunk, chunk + n);
  }
  std::vector<off_t> positions;
  off_t at = -1;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      at = (at < 0 ? 0 : at * 10) + (c - '0');
    } else if (at >= 0) {
      positions.push_back(at);
      at = -1;
    }
  }
  if (at >= 0) positions.push_back(at);

  std::vector<char> buffer(bytes == 0 ? 1 : bytes);
  const auto start = std::chrono::steady_clock::now();
  long long got = 0;
  volatile unsigned sink = 0;  // keeps the copies from being optimised away
  if (mapped) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return 1;
    const auto size = static_cast<std::size_t>(st.st_size);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) return 1;
    const char* file = static_cast<const char*>(map);
    for (const off_t p : positions) {
      const auto from = static_cast<std::size_t>(p);
      const std::size_t n = from >= size ? 0 : std::min(bytes, size - from);
      std::memcpy(buffer.data(), file + from, n);
      got += static_cast<long long>(n);
      sink = sink + static_cast<unsigned char>(buffer[0]);
    }
    ::munmap(map, size);
  } else {
    for (const off_t p : positions) got += ::pread(fd, buffer.data(), bytes, p);
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%zu reads of %zu bytes (%lld read): %.3f s\n", positions.size(), bytes, got,
              took.count());
  ::close(fd);
  return 0;
}
