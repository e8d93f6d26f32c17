// dbf/field.h: one field descriptor of a table file.
//
// dBASE III/IV descriptor, 32 bytes, descriptor i at 32 + 32 i:
//   OFFSET SIZE DESCRIPTION
//      0   11   name, NUL-padded (at most 10 characters)
//     11    1   type letter
//     16    1   length (for 'C' fields the high byte of the length is at 17)
//     17    1   decimal count
//     18    1   field flags (Visual FoxPro tables; 0x04: binary data)
//     31    1   production MDX field flag
// dBASE II descriptor, 16 bytes, descriptor i at 8 + 16 i: name 0-10, type 11,
// length 12, decimal count 15.
// dBASE 7 descriptor (version bytes 0x04, 0x8C), 48 bytes, descriptor i at
// 68 + 48 i:
//   OFFSET SIZE DESCRIPTION
//      0   32   name, zero-ended (at most 31 characters)
//     32    1   type letter
//     33    1   length
//     34    1   decimal count
//     37    1   production MDX field flag
//     40    4   next autoincrement value (kept only by copying the header)
#pragma once

#include <cstdint>

struct FieldDescriptor {
  char name[32];  // zero-ended; at most 10 characters except in dBASE 7 tables
  char type;
  std::uint16_t length;
  std::uint16_t decimals;
  std::uint8_t mdx_flag;
  std::uint8_t flags;  // descriptor byte 18 as read; never written by field_write
  std::uint8_t* data;  // the field's bytes; never owned by the descriptor
};

constexpr int kDbfDescriptorBytes = 32;
constexpr int kDbf2DescriptorBytes = 16;
constexpr int kDbf7DescriptorBytes = 48;
// Where the descriptors of a dBASE 7 table begin: behind the 32-byte header
// block, the 32-byte language driver name and 4 reserved bytes.
constexpr int kDbf7DescriptorsAt = 68;
constexpr std::uint8_t kDbfVersionDbase2 = 2;

inline bool dbf_version_is_dbase7(std::uint8_t version) {
  return version == 0x04 || version == 0x8C;
}
// Field flag of Visual FoxPro tables: the field holds binary data, not text.
constexpr std::uint8_t kFieldFlagBinary = 0x04;

// What a field keeps in the memo file. Memo fields ('M') hold text, at any
// width (the driver judges the width). General, picture and binary fields
// ('G', 'P', 'B') of width 10 or 4 hold pictures, documents and objects, and
// in Visual FoxPro tables general and blob fields ('G', 'W') of width 4 do;
// those letters at other widths hold their data in the record ('B' of width 8
// is a number in Visual FoxPro tables).
enum class FieldMemoUse : std::uint8_t { kNone, kText, kObject };
constexpr int kMemoTextPointerBytes = 10;
constexpr int kMemoBinaryPointerBytes = 4;
FieldMemoUse field_memo_use(const FieldDescriptor* f, bool visual_foxpro);
// Whether the field's memos are binary data, never to be case-converted: the
// objects of the fields above, and Visual FoxPro memos flagged binary.
bool field_memo_is_binary(const FieldDescriptor* f, bool visual_foxpro);

// Zero-filled, or nullptr (error 110, item "field").
FieldDescriptor* field_new();
// Releases the descriptor, never the bytes that data refers to; accepts nullptr.
void field_delete(FieldDescriptor* f);
// Reads descriptor i from slot in the layout of version; 0 or the error code.
int field_read(FieldDescriptor* f, std::int16_t slot, std::uint8_t version, int index);
// Writes the descriptor as descriptor i; 0 or the error code.
int field_write(const FieldDescriptor* f, std::int16_t slot, std::uint8_t version, int index);

inline const char* field_name(const FieldDescriptor* f) { return f->name; }
inline char field_type(const FieldDescriptor* f) { return f->type; }
inline std::uint16_t field_length(const FieldDescriptor* f) { return f->length; }
inline std::uint8_t field_flags(const FieldDescriptor* f) { return f->flags; }
inline std::uint8_t* field_data(const FieldDescriptor* f) { return f->data; }
// share: data becomes bytes. Otherwise length bytes are copied from bytes into data.
void field_set_data(FieldDescriptor* f, std::uint8_t* bytes, int share);
