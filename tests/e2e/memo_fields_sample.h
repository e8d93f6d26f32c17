// memo_fields_sample.h: tables of every shape whose fields live in the memo
// file (general, picture, binary and blob fields beside memo fields, 4-byte
// pointers beside 10-byte ones), each with its memo file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fixtures.h"

namespace mf {

// A memo of a record: its bytes and, in a FoxPro memo file, its block type.
struct Memo {
  std::string data;
  std::uint32_t type = 1;
};

// A cell of a row: the value of a field that holds its data in the record,
// or the memo of a field that points into the memo file (none: no memo).
struct Cell {
  std::string value;
  std::optional<Memo> memo;
};

struct Shape {
  const char* label;
  std::uint8_t version;
  std::uint32_t block_size;
  std::vector<fx::Field> fields;
  std::vector<std::uint8_t> flags;  // of each row
  std::vector<std::vector<Cell>> rows;

  bool visual_foxpro() const { return version >= fx::kVfp && version <= fx::kVfpVarchar; }
  std::uint8_t memo_kind() const { return visual_foxpro() ? fx::kFoxMemo : version; }
};

// Whether the field points into the memo file, and whether its memos are
// binary data, as the file formats define them.
bool in_memo_file(const Shape& s, const fx::Field& f);
bool binary_field(const Shape& s, const fx::Field& f);

// Whether every memo reads back whole from the dBASE III layout, where a memo
// ends before 0x1A 0x1A and, when it holds no other bytes behind its first
// 0x1A, at that byte: none ends in 0x1A or holds the pair.
bool dbase3_holds(const Shape& s);
std::size_t memo_count(const Shape& s);

// The memos lie behind the header area in the reverse order of the scan, each
// followed by one unused block, so that a pack moves every one of them.
struct Input {
  fx::Table table;
  fx::Memo memo;
};
Input build(const Shape& s);

std::vector<Shape> shapes();

}  // namespace mf
