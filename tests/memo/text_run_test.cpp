// Measuring many dBASE III memos that lie inside one long run of text: the
// lengths are those of a scan from each block, whatever was scanned before.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixtures.h"
#include "memo/memo_block.h"
#include "memo/memo_file.h"
#include "memo_test_support.h"
#include "support/error.h"
#include "support/file_slot.h"

namespace {

constexpr std::uint16_t kBlock = 512;

// Header block, then 300 blocks of text ended by 0x1A 0x1A at byte 200 * 512 + 7,
// then text up to the end of the file, which ends 100 bytes into block 400.
fx::Bytes long_runs() {
  fx::Bytes file(kBlock, 0);
  fx::Bytes text(399 * kBlock + 100, 'x');
  text[199 * kBlock + 7] = 0x1A;
  text[199 * kBlock + 8] = 0x1A;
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
  // remembered runs is met; once remembering, once not.
  const std::vector<std::int32_t> order = {1,   2,   150, 1,   199, 200, 201, 202,
                                           399, 400, 250, 201, 100, 3,   350, 200};
  for (const bool remember : {true, false}) {
    const std::int16_t slot = file_open(name.c_str(), FM_READ | FM_BINARY);
    ASSERT_GE(slot, kFirstFileSlot);
    memo_test::Slot guard(slot);
    TextRuns runs;
    std::vector<std::uint8_t> scratch(1000);
    for (const std::int32_t block : order) {
      MemoBlockInfo info{};
      ASSERT_EQ(block_read(&info, slot, MEMO_KIND_DBASE3, kBlock, scratch.data(), scratch.size(),
                           block, remember ? &runs : nullptr),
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

// Through readers of their own, with runs of their own, as the threads of a
// check measure: the same lengths in the same orders. The first block
// measured leaves a remembered run, which the blocks inside it measured later
// are found in, also by a reader with a window smaller than the first read.
TEST(TextRuns, MeasuringThroughAReaderAgreesWithReading) {
  memo_test::ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string name = dir.file("T.DBT");
  fx::write_file(name, long_runs());
  const std::int16_t slot = file_open(name.c_str(), FM_READ | FM_BINARY);
  ASSERT_GE(slot, kFirstFileSlot);
  memo_test::Slot guard(slot);
  const std::vector<std::vector<std::int32_t>> orders = {
      {1, 2, 150, 199, 200, 201, 202, 399, 400, 250, 201, 100, 3, 350, 200},
      {201, 399, 300, 202, 400, 5, 1, 200, 150, 199}};
  std::vector<std::uint8_t> scratch(1000);
  for (const std::size_t window : {std::size_t{1000}, std::size_t{256} * 1024}) {
    for (const std::vector<std::int32_t>& order : orders) {
      SCOPED_TRACE("window " + std::to_string(window) + ", first " + std::to_string(order[0]));
      FileReader* reader = file_reader_new(slot, window);
      ASSERT_NE(reader, nullptr);
      TextRuns read_runs;
      TextRuns measure_runs;
      for (const std::int32_t block : order) {
        MemoBlockInfo read{};
        MemoBlockInfo measured{};
        ASSERT_EQ(block_read(&read, slot, MEMO_KIND_DBASE3, kBlock, scratch.data(), scratch.size(),
                             block, &read_runs),
                  0);
        ASSERT_EQ(memo_test::measure_into(&measured, reader, MEMO_KIND_DBASE3, kBlock,
                                          scratch.size(), block, &measure_runs),
                  0)
            << block;
        EXPECT_EQ(measured.data_length, expected(block)) << "block " << block;
        EXPECT_TRUE(memo_test::same_info(read, measured)) << "block " << block;
        EXPECT_FALSE(measure_runs.runs.empty()) << "no run remembered after block " << block;
      }
      file_reader_delete(reader);
    }
  }
}

// Header block, then binary data up to the end of the file, 100 bytes into
// block 400: a 0x1A followed by other bytes every 100 bytes, and one closing
// 0x1A 0x1A pair at byte 200 * 512 + 7, behind which block 200 holds only
// zero bytes.
constexpr std::int64_t kClosingPair = 200 * kBlock + 7;
fx::Bytes long_binary() {
  fx::Bytes file(400 * kBlock + 100, 'q');
  std::fill_n(file.begin(), kBlock, std::uint8_t{0});
  for (std::size_t at = kBlock + 50; at < file.size(); at += 100) file[at] = 0x1A;
  std::fill(file.begin() + kClosingPair - 2, file.begin() + 201 * kBlock, std::uint8_t{0});
  file[kClosingPair] = 0x1A;
  file[kClosingPair + 1] = 0x1A;
  return file;
}

std::int32_t expected_binary(std::int32_t block) {
  const std::int64_t start = std::int64_t{block} * kBlock;
  const std::int64_t end = start <= kClosingPair ? kClosingPair : 400 * kBlock + 100;
  return static_cast<std::int32_t>(end - start);
}

// Many pointers into one long binary memo: each measures as its own scan,
// through the slot and through a reader, whether the closing pairs found
// before are remembered or not, and in any order.
TEST(TextRuns, BinaryDataMeasuresAsItsOwnScan) {
  memo_test::ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string name = dir.file("T.DBT");
  fx::write_file(name, long_binary());
  const std::int16_t slot = file_open(name.c_str(), FM_READ | FM_BINARY);
  ASSERT_GE(slot, kFirstFileSlot);
  memo_test::Slot guard(slot);
  const std::vector<std::vector<std::int32_t>> orders = {
      {1, 2, 150, 199, 200, 201, 202, 399, 400, 250, 201, 100, 3, 350, 200},
      {201, 399, 300, 202, 400, 5, 1, 200, 150, 199, 2}};
  std::vector<std::uint8_t> scratch(1000);
  for (const bool remember : {true, false}) {
    for (const std::vector<std::int32_t>& order : orders) {
      SCOPED_TRACE(testing::Message() << "remember " << remember << ", first " << order[0]);
      FileReader* reader = file_reader_new(slot, 4096);
      ASSERT_NE(reader, nullptr);
      TextRuns read_runs;
      TextRuns measure_runs;
      for (const std::int32_t block : order) {
        MemoBlockInfo read{};
        MemoBlockInfo measured{};
        ASSERT_EQ(block_read(&read, slot, MEMO_KIND_DBASE3, kBlock, scratch.data(), scratch.size(),
                             block, remember ? &read_runs : nullptr),
                  0);
        ASSERT_EQ(
            memo_test::measure_into(&measured, reader, MEMO_KIND_DBASE3, kBlock, scratch.size(),
                                    block, remember ? &measure_runs : nullptr),
            0);
        EXPECT_EQ(read.data_length, expected_binary(block)) << "block " << block;
        EXPECT_TRUE(memo_test::same_info(read, measured)) << "block " << block;
        EXPECT_EQ(file_tell(slot), block * kBlock);
      }
      EXPECT_EQ(read_runs.binary.empty(), !remember);
      file_reader_delete(reader);
    }
  }
}

// What was learnt of one file is never used for another, even when the other
// is opened in the same slot later.
TEST(TextRuns, BelongToTheMemoFileNotToItsSlot) {
  memo_test::ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string first = dir.file("A.DBT");
  const std::string second = dir.file("B.DBT");
  fx::write_file(first, long_runs());
  // The same size, with its only end bytes early in block 2.
  fx::Bytes other(400 * kBlock + 100, 'y');
  std::fill_n(other.begin(), kBlock, std::uint8_t{0});
  other[2 * kBlock + 5] = 0x1A;
  other[2 * kBlock + 6] = 0x1A;
  fx::write_file(second, other);
  MemoFile* a = memo_new();
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(memo_open(a, first.c_str(), MEMO_KIND_DBASE3, 0), 0);
  std::vector<std::uint8_t> scratch(1000);
  MemoBlockInfo info{};
  ASSERT_EQ(block_read(&info, memo_slot(a), MEMO_KIND_DBASE3, kBlock, scratch.data(),
                       scratch.size(), 1, memo_text_runs(a)),
            0);
  EXPECT_EQ(info.data_length, expected(1));
  const std::int16_t slot_a = memo_slot(a);
  memo_close(a);
  ASSERT_EQ(memo_open(a, second.c_str(), MEMO_KIND_DBASE3, 0), 0);
  EXPECT_EQ(memo_slot(a), slot_a);
  ASSERT_EQ(block_read(&info, memo_slot(a), MEMO_KIND_DBASE3, kBlock, scratch.data(),
                       scratch.size(), 1, memo_text_runs(a)),
            0);
  EXPECT_EQ(info.data_length, kBlock + 5);
  memo_close(a);
  memo_delete(a);
}

// A scratch buffer that cannot hold one block is refused, never read with.
TEST(TextRuns, ScratchSmallerThanABlockIsRefused) {
  memo_test::ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string name = dir.file("T.DBT");
  fx::write_file(name, long_runs());
  const std::int16_t slot = file_open(name.c_str(), FM_READ | FM_BINARY);
  ASSERT_GE(slot, kFirstFileSlot);
  memo_test::Slot guard(slot);
  std::vector<std::uint8_t> scratch(kBlock - 1);
  MemoBlockInfo info{};
  EXPECT_EQ(
      block_read(&info, slot, MEMO_KIND_DBASE3, kBlock, scratch.data(), scratch.size(), 1, nullptr),
      111);
  EXPECT_EQ(err_code(), 111);
  EXPECT_STREQ(err_item(), "memo block");
}

}  // namespace
