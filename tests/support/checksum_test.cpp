// The check value of the journal: the standard CRC-32, whatever the pieces;
// the check value of a table's bytes: the same whatever the pieces, another
// for any other bytes.
#include "support/checksum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

// Checks two running checks over bytes, crc32_update and ByteHash, by feeding them the same text
// whole and in pieces. The CRC is compared with a plain bit-by-bit computation kept here as the
// reference. The hash has no reference value, so its test takes the hash of the whole text and
// requires equality for every split and a difference for every altered text.
std::uint32_t bitwise_crc(const std::string& text) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (const char ch : text) {
    // The cast keeps a signed char from being sign-extended: the test text holds 159 at i = 4,
    // which would otherwise flip the upper 24 bits too.
    c ^= static_cast<std::uint8_t>(ch);
    for (int k = 0; k < 8; ++k) c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return ~c;
}

TEST(Checksum, KnownValueAndAnySplitGivesTheSame) {
  EXPECT_EQ(crc32_update(0, "123456789", 9), 0xCBF43926u);
  EXPECT_EQ(crc32_update(0, "", 0), 0u);
  std::string text;
  for (int i = 0; i < 40; ++i) text += static_cast<char>(i * 37 + 11);
  for (std::size_t n = 0; n <= text.size(); ++n) {
    const std::string part = text.substr(0, n);
    const std::uint32_t want = bitwise_crc(part);
    EXPECT_EQ(crc32_update(0, part.data(), n), want) << n;
    for (std::size_t cut = 0; cut <= n; cut += 3) {
      const std::uint32_t first = crc32_update(0, part.data(), cut);
      // The finished value of the first piece is the seed of the next; at cut 0 that seed is 0,
      // the same as a fresh start.
      EXPECT_EQ(crc32_update(first, part.data() + cut, n - cut), want) << n << " at " << cut;
    }
  }
}

// Needs cut no larger than the text and a step above 0, or the loop would not end. The last piece
// may be shorter: 200 bytes with cut 7 and step 100 give pieces of 7, 100 and 93.
std::uint64_t hash_in_pieces(const std::string& text, std::size_t cut, std::size_t step) {
  ByteHash h;
  h.update(text.data(), cut);
  for (std::size_t at = cut; at < text.size(); at += step) {
    h.update(text.data() + at, std::min(step, text.size() - at));
  }
  return h.value();
}

TEST(Checksum, ByteHashIsTheSameWhateverThePiecesAndTellsAnyChange) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += static_cast<char>(i * 37 + 11);
  const std::uint64_t whole = hash_in_pieces(text, text.size(), 1);
  for (std::size_t cut = 0; cut <= text.size(); cut += 7) {
    for (const std::size_t step : {1u, 5u, 31u, 32u, 33u, 100u}) {
      EXPECT_EQ(hash_in_pieces(text, cut, step), whole) << cut << " " << step;
    }
  }
  for (std::size_t at = 0; at < text.size(); ++at) {
    std::string changed = text;
    changed[at] = static_cast<char>(changed[at] ^ 0x20);
    EXPECT_NE(hash_in_pieces(changed, changed.size(), 1), whole) << at;
  }
  // Bytes added or cut at the end, zero bytes among them.
  EXPECT_NE(hash_in_pieces(text + '\0', text.size() + 1, 1), whole);
  EXPECT_NE(hash_in_pieces(text.substr(0, 199), 199, 1), whole);
  EXPECT_NE(hash_in_pieces(std::string(64, '\0'), 64, 1),
            hash_in_pieces(std::string(32, '\0'), 32, 1));
}

}  // namespace
