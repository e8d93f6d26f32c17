// Measuring many dBASE III memos that lie inside one long run of text: the
// lengths are those of a scan from each block, whatever was scanned before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "memo/memo_block.h"
#include "memo_test_support.h"
#include "support/file_slot.h"

namespace {

constexpr std::uint16_t kBlock = 512;

// Header block, then 300 blocks of text with one 0x1A at byte 200 * 512 + 7,
// then text up to the end of the file, which ends 100 bytes into block 400.
fx::Bytes long_runs() {
  fx::Bytes file(kBlock, 0);
  fx::Bytes text(399 * kBlock + 100, 'x');
  text[199 * kBlock + 7] = 0x1A;
  file.insert(file.end(), text.begin(), text.end());
  return file;
}

std::int32_t expected(std::int32_t block) {
  const std::int64_t start = std::int64_t{block} * kBlock;
  const std::int64_t mark = 200 * kBlock + 7;
  const std::int64_t end = 400 * kBlock + 100;
  if (start <= mark) return static_cast<std::int32_t>(mark - start);
  return static_cast<std::int32_t>((end - start + kBlock - 1) / kBlock * kBlock);
}

TEST(TextRuns, EveryBlockMeasuresAsItsOwnScan) {
  memo_test::ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string name = dir.file("T.DBT");
  fx::write_file(name, long_runs());
  // Forward, backward, repeated and interleaved, so that each order of
  // remembered runs is met.
  const std::vector<std::int32_t> order = {1,   2,   150, 1,   199, 200, 201, 202,
                                           399, 400, 250, 201, 100, 3,   350, 200};
  for (int pass = 0; pass < 2; ++pass) {
    const std::int16_t slot = file_open(name.c_str(), FM_READ | FM_BINARY);
    ASSERT_GE(slot, kFirstFileSlot);
    memo_test::Slot guard(slot);
    block_forget_runs(slot);
    std::vector<std::uint8_t> scratch(1000);
    for (const std::int32_t block : order) {
      MemoBlockInfo info{};
      ASSERT_EQ(
          block_read(&info, slot, MEMO_KIND_DBASE3, kBlock, scratch.data(), scratch.size(), block),
          0)
          << block;
      EXPECT_EQ(info.data_length, expected(block)) << "block " << block;
      // The file is left at the block's first byte.
      std::uint8_t first = 0;
      EXPECT_EQ(file_tell(slot), block * kBlock);
      EXPECT_EQ(file_read(slot, &first, 1), 1);
    }
  }
}

}  // namespace
