// The memo pointer codec: reading, writing and clearing the pointer fields of
// a record in their text, hex-coded and binary forms.
#include "dbf/pointer_codec.h"

#include <cstring>

#include "support/coding.h"

namespace {

// A hex-coded pointer: the mark, five filler bytes, the block number.
constexpr std::uint8_t kHexPointerMark = 0x01;
constexpr int kHexPointerBlockAt = 6;

}  // namespace

std::int64_t memo_pointer_read(const std::uint8_t* field, PointerForm form, bool* hex_coded) {
  *hex_coded = false;
  if (form == PointerForm::kBinary) return static_cast<std::uint32_t>(get_le32(field));
  if (field[0] == kHexPointerMark) {
    *hex_coded = true;
    return get_le32(field + kHexPointerBlockAt);
  }
  // Mostly the number is up to nine digits between spaces: read at once.
  int at = 0;
  while (at < kMemoPointerBytes && field[at] == ' ') ++at;
  const int first_digit = at;
  std::int32_t value = 0;
  while (at < kMemoPointerBytes && at - first_digit < 9 && field[at] >= '0' && field[at] <= '9') {
    value = value * 10 + (field[at] - '0');
    ++at;
  }
  if (at > first_digit && (at == kMemoPointerBytes || field[at] == ' ' || field[at] == '\0')) {
    return value;
  }
  char text[kMemoPointerBytes + 1];
  std::memcpy(text, field, kMemoPointerBytes);
  text[kMemoPointerBytes] = '\0';
  const char* end = nullptr;
  const std::int32_t block = read_decimal(text, &end);
  // A reading that found no digit stops at the first byte: what the text
  // holds before its NUL must then be blanks alone, or the field is damaged
  // ("   abc1234"), not empty.
  if (end == text) {
    for (const char* p = text; *p != '\0'; ++p) {
      if (*p != ' ') return -1;
    }
    return 0;
  }
  if (*end != ' ' && *end != '\0') return -1;
  return block;
}

void memo_pointer_write(std::uint8_t* field, PointerForm form, std::int32_t block) {
  if (form == PointerForm::kBinary) {
    put_le32(field, block);
  } else {
    std::memcpy(field, long_to_text(block, kMemoPointerBytes), kMemoPointerBytes);
  }
}

void memo_pointer_clear(std::uint8_t* field, PointerForm form) {
  if (form == PointerForm::kBinary) {
    std::memset(field, 0, kBinaryPointerBytes);
  } else {
    std::memset(field, ' ', kMemoPointerBytes);
  }
}
