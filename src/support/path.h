// support/path.h: file-name, byte-order and file-name service helpers.
//
// Names are MS-DOS names: an optional drive with a colon, '\' or '/' between
// directories, an extension after the last '.' of the last component. Extensions
// passed in include their dot (".DBF"). None of these routines touches the error
// state; their callers report failures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The position of the '.' that starts the extension of the last component, or
// std::string::npos. A '\' or '/' met first from the end means no extension.
std::size_t path_find_ext(const std::string& name);
// Appends ext when the name has no extension; returns the name.
std::string& path_default_ext(std::string& name, const char* ext);
// Ends the name at its extension's '.', if any; returns the name.
std::string& path_strip_ext(std::string& name);
// A name formed for a file that belongs to a table: name with its extension cut
// and ext (given in upper case, ".DBT") appended. Other programs look for a
// table's files in the letter case of the table's extension, so ext is written
// in lower case when the extension of case_of (the table's name as found on
// the disk, or as formed) holds no upper-case letter, and as given otherwise
// (also when case_of has no extension at all).
std::string path_form_name(const std::string& name, const char* ext, const std::string& case_of);
// The directory part: the path up to and including its last '\', '/' or ':'
// (empty when there is none). The result stays valid until the next call of
// path_dir_part or path_base_name.
const char* path_dir_part(const char* path);
// The position inside path right behind its directory part.
const char* path_base_name(const char* path);

// The name as this platform spells it ('\' becomes '/'), resolved letter case by
// letter case against existing entries: each component that does not exist as
// given is replaced by an existing entry whose name differs only in case. The
// result names an existing entry when there is one, else the name as given.
std::string path_resolve_case(const char* name);
// Whether anything (a file, directory or link, even a dangling one) exists under
// the name in any letter case.
bool path_exists_any_case(const char* name);

void bytes_reverse(std::uint8_t* bytes, std::size_t count);

inline std::int32_t get_le32(const std::uint8_t* p) {
  const std::uint32_t v = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                          std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
  return static_cast<std::int32_t>(v);
}

inline void put_le32(std::uint8_t* p, std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline std::uint16_t get_le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline void put_le16(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
}

// Most-significant-byte-first numbers, read and written through a reversed copy.
inline std::int32_t get_be32(const std::uint8_t* p) {
  std::uint8_t copy[4] = {p[0], p[1], p[2], p[3]};
  bytes_reverse(copy, 4);
  return get_le32(copy);
}

inline void put_be32(std::uint8_t* p, std::int32_t value) {
  put_le32(p, value);
  bytes_reverse(p, 4);
}

// Deletes a file; 0 or -1.
int file_remove(const char* name);
// Renames a file; fails with -1 when anything exists under the new name.
int file_rename(const char* old_name, const char* new_name);
// Renames a file over an existing one in one step (an existing file under the new
// name, in any letter case, is replaced under its own name); 0 or -1.
int file_replace(const char* old_name, const char* new_name);
