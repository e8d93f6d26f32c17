// support/checksum.h: the CRC-32 of IEEE 802.3 (reflected, polynomial
// 0xEDB88320), as zlib computes it, carried over any number of pieces:
//   std::uint32_t c = 0; c = crc32_update(c, a, n); c = crc32_update(c, b, m);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace checksum_detail {

constexpr std::array<std::uint32_t, 256> make_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

inline constexpr std::array<std::uint32_t, 256> kCrcTable = make_table();

}  // namespace checksum_detail

inline std::uint32_t crc32_update(std::uint32_t crc, const void* bytes, std::size_t count) {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  std::uint32_t c = ~crc;
  for (std::size_t i = 0; i < count; ++i)
    c = checksum_detail::kCrcTable[(c ^ p[i]) & 0xFFu] ^ (c >> 8);
  return ~c;
}
