// support/checksum.h: the CRC-32 of IEEE 802.3 (reflected, polynomial
// 0xEDB88320), as zlib computes it, carried over any number of pieces:
//   std::uint32_t c = 0; c = crc32_update(c, a, n); c = crc32_update(c, b, m);
// Eight bytes are taken at a time through eight tables ("slicing by 8").
// ByteHash below is a faster check value of 64 bits, for telling whether a
// file's bytes changed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "support/coding.h"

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

}  // namespace checksum_detail

inline std::uint32_t crc32_update(std::uint32_t crc, const void* bytes, std::size_t count) {
  using checksum_detail::kCrcTables;
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  std::uint32_t c = ~crc;
  for (; count >= 8; count -= 8, p += 8) {
    const std::uint32_t lo = c ^ static_cast<std::uint32_t>(get_le32(p));
    const auto hi = static_cast<std::uint32_t>(get_le32(p + 4));
    c = kCrcTables[7][lo & 0xFFu] ^ kCrcTables[6][(lo >> 8) & 0xFFu] ^
        kCrcTables[5][(lo >> 16) & 0xFFu] ^ kCrcTables[4][lo >> 24] ^ kCrcTables[3][hi & 0xFFu] ^
        kCrcTables[2][(hi >> 8) & 0xFFu] ^ kCrcTables[1][(hi >> 16) & 0xFFu] ^
        kCrcTables[0][hi >> 24];
  }
  for (; count > 0; --count, ++p) c = kCrcTables[0][(c ^ *p) & 0xFFu] ^ (c >> 8);
  return ~c;
}

// A check value of 64 bits that tells one file's bytes from another's (not
// from an attacker's), carried over pieces of any size as crc32_update is and
// several times faster: four lanes take 32 bytes at a time, each word mixed
// in by a multiplication.
class ByteHash {
 public:
  void update(const void* bytes, std::size_t count) {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    total_ += count;
    if (held_ > 0) {
      const std::size_t take = count < kChunk - held_ ? count : kChunk - held_;
      for (std::size_t i = 0; i < take; ++i) tail_[held_ + i] = p[i];
      held_ += take;
      p += take;
      count -= take;
      if (held_ < kChunk) return;
      mix(tail_.data());
      held_ = 0;
    }
    for (; count >= kChunk; count -= kChunk, p += kChunk) mix(p);
    for (std::size_t i = 0; i < count; ++i) tail_[i] = p[i];
    held_ = count;
  }

  std::uint64_t value() const {
    std::uint64_t h = total_ * kPrime;
    for (const std::uint64_t lane : lanes_) h = (h ^ lane) * kPrime + (h >> 29);
    for (std::size_t i = 0; i < held_; ++i) h = (h ^ tail_[i]) * kPrime;
    return h ^ (h >> 32);
  }

 private:
  static constexpr std::size_t kChunk = 32;
  static constexpr std::uint64_t kPrime = 0x9E3779B97F4A7C15u;

  void mix(const std::uint8_t* p) {
    for (std::size_t k = 0; k < 4; ++k) {
      const std::uint64_t w = lanes_[k] ^ get_le64(p + 8 * k);
      lanes_[k] = (w * kPrime) ^ (w >> 31);
    }
  }

  std::array<std::uint64_t, 4> lanes_ = {1, 2, 3, 4};
  std::array<std::uint8_t, kChunk> tail_{};
  std::size_t held_ = 0;
  std::uint64_t total_ = 0;
};
