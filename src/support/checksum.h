// support/checksum.h: the CRC-32 of IEEE 802.3 (reflected, polynomial
// 0xEDB88320), as zlib computes it, carried over any number of pieces:
//   std::uint32_t c = 0; c = crc32_update(c, a, n); c = crc32_update(c, b, m);
// Eight bytes are taken at a time through eight tables ("slicing by 8").
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace checksum_detail {

using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr Tables make_tables() {
  Tables t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  for (std::size_t k = 1; k < 8; ++k) {
    for (std::size_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFu];
  }
  return t;
}

inline constexpr Tables kCrcTables = make_tables();

inline std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

}  // namespace checksum_detail

inline std::uint32_t crc32_update(std::uint32_t crc, const void* bytes, std::size_t count) {
  using checksum_detail::kCrcTables;
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  std::uint32_t c = ~crc;
  for (; count >= 8; count -= 8, p += 8) {
    const std::uint32_t lo = c ^ checksum_detail::le32(p);
    const std::uint32_t hi = checksum_detail::le32(p + 4);
    c = kCrcTables[7][lo & 0xFFu] ^ kCrcTables[6][(lo >> 8) & 0xFFu] ^
        kCrcTables[5][(lo >> 16) & 0xFFu] ^ kCrcTables[4][lo >> 24] ^ kCrcTables[3][hi & 0xFFu] ^
        kCrcTables[2][(hi >> 8) & 0xFFu] ^ kCrcTables[1][(hi >> 16) & 0xFFu] ^
        kCrcTables[0][hi >> 24];
  }
  for (; count > 0; --count, ++p) c = kCrcTables[0][(c ^ *p) & 0xFFu] ^ (c >> 8);
  return ~c;
}
