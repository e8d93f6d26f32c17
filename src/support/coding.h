// support/coding.h: integers inside byte buffers and in decimal text. Each
// byte is shifted into place, so the bytes need no alignment and the host's
// byte order never shows. FoxPro's most-significant-byte-first numbers are
// read and written through a reversed copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

// Reverses the order of count bytes in place.
inline void bytes_reverse(std::uint8_t* bytes, std::size_t count) {
  if (count < 2) return;
  for (std::size_t front = 0, back = count - 1; front < back; ++front, --back) {
    const std::uint8_t t = bytes[front];
    bytes[front] = bytes[back];
    bytes[back] = t;
  }
}

// The one little-endian reader: `bytes` bytes (1 to 8), least significant
// first.
inline std::uint64_t get_le(const std::uint8_t* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= std::uint64_t{p[i]} << (8 * i);
  return v;
}

inline std::int32_t get_le32(const std::uint8_t* p) {
  const std::uint32_t v = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                          std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
  return static_cast<std::int32_t>(v);
}

// Eight bytes at once, as one load where the compiler can (get_le does not
// become one).
inline std::uint64_t get_le64(const std::uint8_t* p) {
  return std::uint64_t{static_cast<std::uint32_t>(get_le32(p))} |
         std::uint64_t{static_cast<std::uint32_t>(get_le32(p + 4))} << 32;
}

// The one little-endian writer: the low `bytes` bytes of value, least
// significant first (bytes 1 to 8).
inline void put_le(std::uint8_t* p, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The same bytes appended to a growing buffer.
inline void append_le(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(bytes));
  put_le(out.data() + at, value, bytes);
}

inline void put_le32(std::uint8_t* p, std::int32_t value) {
  put_le(p, static_cast<std::uint32_t>(value), 4);
}

inline std::uint16_t get_le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline void put_le16(std::uint8_t* p, std::uint16_t value) { put_le(p, value, 2); }

inline std::int32_t get_be32(const std::uint8_t* p) {
  std::uint8_t copy[4] = {p[0], p[1], p[2], p[3]};
  bytes_reverse(copy, 4);
  return get_le32(copy);
}

inline void put_be32(std::uint8_t* p, std::int32_t value) {
  put_le32(p, value);
  bytes_reverse(p, 4);
}

// The standard decimal reading of a long (32 bits here): leading white space, an
// optional sign, digits; out-of-range values clamp. *end (if given) is where the
// reading stopped: the start of text when no digits were found. Option values
// and the text form of memo pointers are read so.
inline std::int32_t read_decimal(const char* text, const char** end) {
  const auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  };
  const char* p = text;
  while (is_space(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  if (*p < '0' || *p > '9') {
    if (end != nullptr) *end = text;
    return 0;
  }
  // Accumulate the magnitude with a ceiling, so that huge inputs clamp.
  constexpr std::int64_t kCeiling = std::int64_t{1} << 31;
  std::int64_t magnitude = 0;
  while (*p >= '0' && *p <= '9') {
    if (magnitude <= kCeiling) magnitude = magnitude * 10 + (*p - '0');
    ++p;
  }
  if (end != nullptr) *end = p;
  if (negative) {
    return magnitude >= kCeiling ? INT32_MIN : static_cast<std::int32_t>(-magnitude);
  }
  return magnitude >= kCeiling ? INT32_MAX : static_cast<std::int32_t>(magnitude);
}

// "%*ld": the value right-aligned in width characters, into one shared
// 20-character buffer, valid until the next call (a memo pointer's text form
// is written so).
inline const char* long_to_text(long value, int width) {
  static char text[20];
  std::snprintf(text, sizeof text, "%*ld", width, value);
  return text;
}
