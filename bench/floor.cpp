// bench/floor.cpp: the least time that visiting the memos of a table costs
// when each visit is a seek and a read, as it is through a buffered stream
// without a positioned read.
//
//   floor FILE BYTES < POSITIONS
//
// POSITIONS holds one file offset a line, in the order the check visits the
// memos (the file position column of "korvate T /I"). For each, the file is
// positioned there and BYTES bytes are read; nothing else is done. Prints the
// number of reads and the time they took.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: floor FILE BYTES < POSITIONS\n", stderr);
    return 2;
  }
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
  for (const off_t p : positions) {
    if (::lseek(fd, p, SEEK_SET) != p) return 1;
    got += ::read(fd, buffer.data(), bytes);
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%zu reads of %zu bytes (%lld read): %.3f s\n", positions.size(), bytes, got,
              took.count());
  ::close(fd);
  return 0;
}
