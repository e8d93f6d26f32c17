// The check value of the journal: the standard CRC-32, whatever the pieces.
#include "support/checksum.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Works out the expected value one bit at a time, without a table: a 1 shifted out at the low end
// folds in the reflected polynomial, and the register starts at all ones and is inverted at the
// end.
std::uint32_t bitwise_crc(const std::string& text) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (const char ch : text) {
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
    // A cut at 0, or at n when n is a multiple of 3, hands one call zero bytes, which must leave
    // the running value unchanged.
    for (std::size_t cut = 0; cut <= n; cut += 3) {
      const std::uint32_t first = crc32_update(0, part.data(), cut);
      EXPECT_EQ(crc32_update(first, part.data() + cut, n - cut), want) << n << " at " << cut;
    }
  }
}

}  // namespace
