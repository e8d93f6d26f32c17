/*
 * Moves single field descriptors between a table file and memory, and tells which fields keep
 * their data in the memo file. Reading and writing share one path: the version byte picks the
 * descriptor's offset, its size and its name limit, then a zero-filled byte image is read and
 * unpacked, or packed and written. The slot and the error state are shared with the caller, and
 * both are changed by a read or write. The memo questions use only the type letter, length and
 * flags already in memory.
 */
#include "dbf/field.h"

#include <cstring>
#include <new>

#include "support/error.h"
#include "support/file_slot.h"

namespace {

// The name area has 11 bytes, so a limit of 10 leaves its last byte as the closing zero.
constexpr int kNameBytes = 10;
constexpr int kTypeAt = 11;
constexpr int kLengthAt = 16, kDecimalsAt = 17, kFlagsAt = 18, kMdxAt = 31;
constexpr int kLength2At = 12, kDecimals2At = 15;
constexpr int kName7Bytes = 31, kType7At = 32, kLength7At = 33, kDecimals7At = 34, kMdx7At = 37;

// For index 2 this gives 8 + 32 = 40 in dBASE II, 68 + 96 = 164 in dBASE 7 and 32 + 64 = 96 in the
// other layouts.
std::int32_t descriptor_position(std::uint8_t version, int index) {
  if (version == kDbfVersionDbase2) return 8 + kDbf2DescriptorBytes * index;
  if (dbf_version_is_dbase7(version)) return kDbf7DescriptorsAt + kDbf7DescriptorBytes * index;
  return 32 + kDbfDescriptorBytes * index;
}

int descriptor_bytes(std::uint8_t version) {
  if (version == kDbfVersionDbase2) return kDbf2DescriptorBytes;
  return dbf_version_is_dbase7(version) ? kDbf7DescriptorBytes : kDbfDescriptorBytes;
}

int name_bytes(std::uint8_t version) {
  return dbf_version_is_dbase7(version) ? kName7Bytes : kNameBytes;
}

// Starts a descriptor's read or write: no error yet, item "field", the slot at
// descriptor index; 0 or error 16.
int seek_descriptor(std::int16_t slot, std::uint8_t version, int index) {
  err_set_code(0);
  err_set_item("field");
  if (file_seek(slot, descriptor_position(version, index), 0) == -1) return err_set_code(ERR_SEEK);
  return 0;
}

}  // namespace

FieldDescriptor* field_new() { return err_new<FieldDescriptor>("field"); }

void field_delete(FieldDescriptor* f) { delete f; }

int field_read(FieldDescriptor* f, std::int16_t slot, std::uint8_t version, int index) {
  if (seek_descriptor(slot, version, index) != 0) return ERR_SEEK;
  std::uint8_t image[kDbf7DescriptorBytes] = {};
  const int want = descriptor_bytes(version);
  // A file that ends inside the descriptor counts as a read error too. Nothing in f has been
  // changed up to here, so a failed call leaves it as it was.
  if (file_read(slot, image, static_cast<std::uint16_t>(want)) != want) {
    return err_set_code(ERR_READ);
  }
  // The loop below copies no closing zero, so the name relies on this fill; it also removes the
  // rest of a longer earlier name.
  std::memset(f->name, 0, sizeof f->name);
  const int name_max = name_bytes(version);
  for (int i = 0; i < name_max && image[i] != 0; ++i) f->name[i] = static_cast<char>(image[i]);
  if (dbf_version_is_dbase7(version)) {
    f->type = static_cast<char>(image[kType7At]);
    f->length = image[kLength7At];
    f->decimals = image[kDecimals7At];
    f->mdx_flag = image[kMdx7At];
    f->flags = 0;
    return 0;
  }
  f->type = static_cast<char>(image[kTypeAt]);
  if (version == kDbfVersionDbase2) {
    f->length = image[kLength2At];
    f->decimals = image[kDecimals2At];
  } else if (f->type == 'C') {
    // Character fields longer than 255 bytes keep the high byte in the decimal count.
    f->length = static_cast<std::uint16_t>(image[kLengthAt] | image[kDecimalsAt] << 8);
    f->decimals = 0;
  } else {
    f->length = image[kLengthAt];
    f->decimals = image[kDecimalsAt];
  }
  // For dBASE II only 16 bytes were read, so this byte is still the zero of the initialiser.
  f->mdx_flag = image[kMdxAt];
  f->flags = version == kDbfVersionDbase2 ? 0 : image[kFlagsAt];
  return 0;
}

int field_write(const FieldDescriptor* f, std::int16_t slot, std::uint8_t version, int index) {
  if (seek_descriptor(slot, version, index) != 0) return ERR_SEEK;
  // Bytes not set below go out as zero, the field flags among them, because the whole descriptor
  // is overwritten.
  std::uint8_t image[kDbf7DescriptorBytes] = {};
  const int name_max = name_bytes(version);
  for (int i = 0; i < name_max && f->name[i] != '\0'; ++i) {
    image[i] = static_cast<std::uint8_t>(f->name[i]);
  }
  if (dbf_version_is_dbase7(version)) {
    image[kType7At] = static_cast<std::uint8_t>(f->type);
    image[kLength7At] = static_cast<std::uint8_t>(f->length);
    image[kDecimals7At] = static_cast<std::uint8_t>(f->decimals);
    image[kMdx7At] = f->mdx_flag;
  } else if (version == kDbfVersionDbase2) {
    image[kTypeAt] = static_cast<std::uint8_t>(f->type);
    image[kLength2At] = static_cast<std::uint8_t>(f->length);
    image[kDecimals2At] = static_cast<std::uint8_t>(f->decimals);
  } else {
    image[kTypeAt] = static_cast<std::uint8_t>(f->type);
    image[kLengthAt] = static_cast<std::uint8_t>(f->length);
    // The reverse of the read: for length 300 the cast above keeps 44 and this byte gets 300 >> 8
    // = 1.
    image[kDecimalsAt] = f->type == 'C' ? static_cast<std::uint8_t>(f->length >> 8)
                                        : static_cast<std::uint8_t>(f->decimals);
    image[kMdxAt] = f->mdx_flag;
  }
  const int want = descriptor_bytes(version);
  if (file_write(slot, image, static_cast<std::uint16_t>(want)) != want) {
    return err_set_code(ERR_WRITE);
  }
  return 0;
}

FieldMemoUse field_memo_use(const FieldDescriptor* f, bool visual_foxpro) {
  const char type = f->type;
  if (type == 'M') return FieldMemoUse::kText;
  if (visual_foxpro) {
    // 'P' and 'B' are left out here, so they give kNone even at width 4.
    const bool object = (type == 'G' || type == 'W') && f->length == kMemoBinaryPointerBytes;
    return object ? FieldMemoUse::kObject : FieldMemoUse::kNone;
  }
  const bool object = (type == 'G' || type == 'P' || type == 'B') &&
                      (f->length == kMemoTextPointerBytes || f->length == kMemoBinaryPointerBytes);
  return object ? FieldMemoUse::kObject : FieldMemoUse::kNone;
}

bool field_memo_is_binary(const FieldDescriptor* f, bool visual_foxpro) {
  switch (field_memo_use(f, visual_foxpro)) {
    case FieldMemoUse::kObject: return true;
    // field_read fills flags from byte 18 in dBASE III/IV tables as well, so the bit counts only
    // together with visual_foxpro.
    case FieldMemoUse::kText: return visual_foxpro && (f->flags & kFieldFlagBinary) != 0;
    case FieldMemoUse::kNone: break;
  }
  return false;
}

void field_set_data(FieldDescriptor* f, std::uint8_t* bytes, int share) {
  if (share != 0) {
    f->data = bytes;
  } else {
    // Here data must already point to at least length writable bytes that do not overlap the
    // source.
    std::memcpy(f->data, bytes, f->length);
  }
}
