#include "dbf/field.h"

#include <cstring>
#include <new>

#include "support/error.h"
#include "support/file_slot.h"

namespace {

constexpr int kNameBytes = 10;
constexpr int kTypeAt = 11;
constexpr int kLengthAt = 16, kDecimalsAt = 17, kFlagsAt = 18, kMdxAt = 31;
constexpr int kLength2At = 12, kDecimals2At = 15;

std::int32_t descriptor_position(std::uint8_t version, int index) {
  return version == kDbfVersionDbase2 ? 8 + kDbf2DescriptorBytes * index
                                      : 32 + kDbfDescriptorBytes * index;
}

int descriptor_bytes(std::uint8_t version) {
  return version == kDbfVersionDbase2 ? kDbf2DescriptorBytes : kDbfDescriptorBytes;
}

}  // namespace

FieldDescriptor* field_new() {
  err_set_code(0);
  err_set_item("field");
  auto* f = new (std::nothrow) FieldDescriptor{};
  if (f == nullptr) err_set_code(ERR_MEMORY);
  return f;
}

void field_delete(FieldDescriptor* f) { delete f; }

int field_read(FieldDescriptor* f, std::int16_t slot, std::uint8_t version, int index) {
  err_set_code(0);
  err_set_item("field");
  if (file_seek(slot, descriptor_position(version, index), 0) == -1) {
    return err_set_code(ERR_SEEK);
  }
  std::uint8_t image[kDbfDescriptorBytes] = {};
  const int want = descriptor_bytes(version);
  if (file_read(slot, image, static_cast<std::uint16_t>(want)) != want) {
    return err_set_code(ERR_READ);
  }
  std::memset(f->name, 0, sizeof f->name);
  for (int i = 0; i < kNameBytes && image[i] != 0; ++i) f->name[i] = static_cast<char>(image[i]);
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
  f->mdx_flag = image[kMdxAt];
  f->flags = version == kDbfVersionDbase2 ? 0 : image[kFlagsAt];
  return 0;
}

int field_write(const FieldDescriptor* f, std::int16_t slot, std::uint8_t version, int index) {
  err_set_code(0);
  err_set_item("field");
  if (file_seek(slot, descriptor_position(version, index), 0) == -1) {
    return err_set_code(ERR_SEEK);
  }
  std::uint8_t image[kDbfDescriptorBytes] = {};
  for (int i = 0; i < kNameBytes && f->name[i] != '\0'; ++i) {
    image[i] = static_cast<std::uint8_t>(f->name[i]);
  }
  image[kTypeAt] = static_cast<std::uint8_t>(f->type);
  if (version == kDbfVersionDbase2) {
    image[kLength2At] = static_cast<std::uint8_t>(f->length);
    image[kDecimals2At] = static_cast<std::uint8_t>(f->decimals);
  } else {
    image[kLengthAt] = static_cast<std::uint8_t>(f->length);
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
    case FieldMemoUse::kText: return visual_foxpro && (f->flags & kFieldFlagBinary) != 0;
    case FieldMemoUse::kNone: break;
  }
  return false;
}

void field_set_data(FieldDescriptor* f, std::uint8_t* bytes, int share) {
  if (share != 0) {
    f->data = bytes;
  } else {
    std::memcpy(f->data, bytes, f->length);
  }
}
