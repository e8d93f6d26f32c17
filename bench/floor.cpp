// bench/floor.cpp: the least time that visiting the memos of a table costs,
// when nothing is done at a memo but reading its first bytes.
//
//   floor FILE BYTES [--mapped | --sweep | --mapped-sweep | --sweep-end] < POSITIONS
//
// POSITIONS holds one file offset a line, in record order (the file position
// column of "korvate T /I"). For each, BYTES bytes are read there with one
// positioned read, in record order; nothing else is done. With --mapped the
// file is mapped into memory instead and the bytes are copied from there: no
// system call for each memo, but every page touched counts in the resident
// memory of the process. With --sweep the positions are taken in batches of
// as many as a check takes at once, each sorted, and read as a check reads
// them: through a 256 KiB window read at the first position that it does not
// hold, and the bytes copied from there. With --mapped-sweep the sorted
// batches are taken through a 4 MiB window of the file mapped into memory
// instead, mapped again at the first position it does not hold and unmapped
// behind (the resident memory stays bounded); no copy of the file into the
// process. With --sweep-end the sorted batches are read through the 256 KiB
// window as with --sweep, and from each position on the window's bytes are
// searched for the first 0x1A with memchr, the window reading on behind itself
// until one is found (BYTES is ignored): what a dBASE III check cannot do
// without. Prints the number of reads and the time they took.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
  const std::string_view mode = argc == 4 ? argv[3] : "";
  if (argc < 3 || argc > 4 ||
      (argc == 4 && mode != "--mapped" && mode != "--sweep" && mode != "--mapped-sweep" &&
       mode != "--sweep-end")) {
    std::fputs(
        "usage: floor FILE BYTES [--mapped | --sweep | --mapped-sweep | --sweep-end] < POSITIONS\n",
        stderr);
    return 2;
  }
  const bool mapped = mode == "--mapped";
  const bool sweep = mode == "--sweep";
  const bool mapped_sweep = mode == "--mapped-sweep";
  const bool sweep_end = mode == "--sweep-end";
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
  } else if (sweep) {
    constexpr std::size_t kBatch = std::size_t{1} << 20;  // as the check's batches
    constexpr std::size_t kWindow = std::size_t{256} * 1024;
    std::vector<char> window(kWindow);
    off_t start = 0;
    std::size_t fill = 0;
    long long windows = 0;
    for (std::size_t first = 0; first < positions.size(); first += kBatch) {
      const auto end = positions.begin() +
                       static_cast<std::ptrdiff_t>(std::min(positions.size(), first + kBatch));
      std::sort(positions.begin() + static_cast<std::ptrdiff_t>(first), end);
      for (auto it = positions.begin() + static_cast<std::ptrdiff_t>(first); it != end; ++it) {
        const off_t p = *it;
        if (p < start || p + static_cast<off_t>(bytes) > start + static_cast<off_t>(fill)) {
          const ssize_t n = ::pread(fd, window.data(), kWindow, p);
          start = p;
          fill = n > 0 ? static_cast<std::size_t>(n) : 0;
          ++windows;
        }
        const std::size_t n = std::min(bytes, fill - static_cast<std::size_t>(p - start));
        std::memcpy(buffer.data(), window.data() + (p - start), n);
        got += static_cast<long long>(n);
        sink = sink + static_cast<unsigned char>(buffer[0]);
      }
    }
    std::printf("%lld windows read\n", windows);
  } else if (sweep_end) {
    constexpr std::size_t kBatch = std::size_t{1} << 20;
    constexpr std::size_t kWindow = std::size_t{256} * 1024;
    std::vector<char> window(kWindow);
    off_t start = 0;
    std::size_t fill = 0;
    long long windows = 0;
    for (std::size_t first = 0; first < positions.size(); first += kBatch) {
      const auto end = positions.begin() +
                       static_cast<std::ptrdiff_t>(std::min(positions.size(), first + kBatch));
      std::sort(positions.begin() + static_cast<std::ptrdiff_t>(first), end);
      for (auto it = positions.begin() + static_cast<std::ptrdiff_t>(first); it != end; ++it) {
        off_t p = *it;
        for (;;) {
          if (p < start || p >= start + static_cast<off_t>(fill)) {
            const ssize_t n = ::pread(fd, window.data(), kWindow, p);
            start = p;
            fill = n > 0 ? static_cast<std::size_t>(n) : 0;
            ++windows;
            if (fill == 0) break;
          }
          const auto from = static_cast<std::size_t>(p - start);
          const void* hit = std::memchr(window.data() + from, 0x1A, fill - from);
          if (hit != nullptr) {
            got += static_cast<const char*>(hit) - (window.data() + from) + 1;
            break;
          }
          got += static_cast<long long>(fill - from);
          p = start + static_cast<off_t>(fill);
        }
      }
    }
    std::printf("%lld windows read\n", windows);
  } else if (mapped_sweep) {
    constexpr std::size_t kBatch = std::size_t{1} << 20;
    constexpr off_t kWindow = off_t{4} << 20;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return 1;
    const off_t size = st.st_size;
    const char* window = nullptr;
    off_t start = 0;
    off_t fill = 0;
    long long windows = 0;
    for (std::size_t first = 0; first < positions.size(); first += kBatch) {
      const auto end = positions.begin() +
                       static_cast<std::ptrdiff_t>(std::min(positions.size(), first + kBatch));
      std::sort(positions.begin() + static_cast<std::ptrdiff_t>(first), end);
      for (auto it = positions.begin() + static_cast<std::ptrdiff_t>(first); it != end; ++it) {
        const off_t p = *it;
        if (p >= size) continue;
        if (window == nullptr || p < start || p + static_cast<off_t>(bytes) > start + fill) {
          if (window != nullptr) ::munmap(const_cast<char*>(window), static_cast<size_t>(fill));
          start = p & ~off_t{4095};
          fill = std::min(kWindow, size - start);
          void* map = ::mmap(nullptr, static_cast<size_t>(fill), PROT_READ, MAP_SHARED, fd, start);
          if (map == MAP_FAILED) return 1;
          window = static_cast<const char*>(map);
          ++windows;
        }
        const std::size_t n = std::min(bytes, static_cast<std::size_t>(start + fill - p));
        std::memcpy(buffer.data(), window + (p - start), n);
        got += static_cast<long long>(n);
        sink = sink + static_cast<unsigned char>(buffer[0]);
      }
    }
    if (window != nullptr) ::munmap(const_cast<char*>(window), static_cast<size_t>(fill));
    std::printf("%lld windows mapped\n", windows);
  } else {
    for (const off_t p : positions) got += ::pread(fd, buffer.data(), bytes, p);
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%zu reads of %zu bytes (%lld read): %.3f s\n", positions.size(), bytes, got,
              took.count());
  ::close(fd);
  return 0;
}
