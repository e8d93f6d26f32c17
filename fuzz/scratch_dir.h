// fuzz/scratch_dir.h: the files the fuzz targets work on live in a directory of
// their own under /tmp, one per fuzzing process, removed when it ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

// The process's scratch directory, made on first use.
const std::string& scratch_dir();
// Sends standard output to /dev/null (the program's information lines go
// nowhere; the fuzzer reports on standard error); aborts when it cannot.
void silence_stdout();

// Writes (creating or replacing) a file; false on failure.
bool write_file(const std::string& path, const std::uint8_t* data, std::size_t size);
// The file's bytes; false when it cannot be read.
bool read_file(const std::string& path, std::vector<std::uint8_t>* out);
// The entries of a directory, sorted, without "." and "..".
std::vector<std::string> list_dir(const std::string& dir);
// Removes a directory tree (or a file); links are removed, never followed.
void remove_tree(const std::string& path);

// A little-endian 16-bit number.
inline std::uint16_t le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

}  // namespace fuzz
