// memo/block_read_test.cpp: measuring the memo at a block of each layout, the
// position left for copying its data, and reads that fail; measuring through
// a reader of the file's own gives the same.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "fixtures.h"
#include "memo/memo_block.h"
#include "memo_test_support.h"
#include "support/error.h"
#include "support/file_slot.h"

namespace {

using memo_test::shown;
using memo_test::Slot;

constexpr std::uint32_t kInUse = 0xFFFF;

struct ReadCase {
  const char* name;
  MemoKind file_kind;
  std::uint16_t block_size;
  std::map<std::uint32_t, fx::Bytes> blocks;  // contents placed at their blocks
  std::size_t file_size;                      // 0: up to the last content, whole blocks
  std::int32_t block;                         // the block measured
  // Expected record.
  MemoKind kind;
  std::uint16_t header_length;
  std::int32_t data_length;
  std::int64_t blocks_taken;
  std::uint32_t chain;
  std::size_t scratch_bytes = 0;  // 0: exactly one block
};

fx::Bytes with_end(const std::string& text) { return fx::join({fx::bytes(text), {0x1A}}); }
fx::Bytes pair_end(const fx::Bytes& data) { return fx::join({data, {0x1A, 0x1A}}); }
// The PNG signature, which holds 0x1A at byte 6, then the bytes 0 to 255 over
// and over: no 0x1A 0x1A pair.
fx::Bytes picture(std::size_t n) {
  fx::Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (std::size_t i = 0; b.size() < n; ++i) b.push_back(static_cast<std::uint8_t>(i));
  b.resize(n);
  return b;
}

// A memo file with the contents at their blocks, file_size bytes long (0: up
// to the last content, whole blocks).
fx::Bytes build_file(MemoKind file_kind, std::uint16_t block_size,
                     const std::map<std::uint32_t, fx::Bytes>& blocks, std::size_t file_size) {
  fx::Memo memo;
  memo.kind = file_kind;
  memo.block_size = block_size;
  memo.blocks = blocks;
  if (file_size != 0) memo.size = file_size;
  return memo.build();
}
fx::Bytes build_file(const ReadCase& c) {
  return build_file(c.file_kind, c.block_size, c.blocks, c.file_size);
}

// A record holding values of an earlier read, which a failure must keep.
MemoBlockInfo earlier() {
  MemoBlockInfo info{};
  block_set_kind(&info, 0xF5);
  block_set_length(&info, 77, 64);
  info.chain = 1234;
  info.type = 9;
  return info;
}

// A measure puts into the block information what it found and nothing else:
// one of the kind alone (a dBASE III scan that failed) keeps the earlier
// header length, length, blocks and block type.
TEST(BlockApplyMeasure, PutsWhatTheMeasureFound) {
  struct Case {
    MeasureExtent extent;
    MemoKind kind;
    std::uint16_t header_length;
    std::int32_t length;
    std::int64_t blocks;
    std::uint32_t chain;
    std::uint32_t type;
  };
  const MemoBlockInfo e = earlier();
  const Case cases[] = {
      {MeasureExtent::kNone, e.kind, e.header_length, e.data_length, e.blocks, e.chain, e.type},
      {MeasureExtent::kKind, MEMO_KIND_DBASE3, e.header_length, e.data_length, e.blocks, kInUse,
       e.type},
      // dBASE III: no header, the end byte counted into the blocks.
      {MeasureExtent::kWhole, MEMO_KIND_DBASE3, 0, 511, 1, kInUse, MEMO_TYPE_TEXT},
      {MeasureExtent::kWhole, MEMO_KIND_DBASE3, 0, 512, 2, kInUse, MEMO_TYPE_TEXT},
      {MeasureExtent::kWhole, MEMO_KIND_DBASE4, 8, 504, 1, 3, MEMO_TYPE_TEXT},
      {MeasureExtent::kWhole, MEMO_KIND_FOXPRO, 8, 505, 2, kInUse, MEMO_TYPE_OBJECT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.extent));
    SCOPED_TRACE(c.length);
    MemoMeasure m;
    m.extent = c.extent;
    m.kind = c.extent == MeasureExtent::kNone ? MEMO_KIND_DBASE4 : c.kind;
    m.length = c.extent == MeasureExtent::kWhole ? c.length : 99;
    m.chain = c.extent == MeasureExtent::kNone ? 5 : c.chain;
    m.type = c.extent == MeasureExtent::kWhole ? c.type : MEMO_TYPE_PICTURE;
    MemoBlockInfo info = earlier();
    block_apply_measure(&info, m, 512);
    EXPECT_EQ(info.kind, c.kind);
    EXPECT_EQ(info.header_length, c.header_length);
    EXPECT_EQ(info.data_length, c.length);
    EXPECT_EQ(info.blocks, c.blocks);
    EXPECT_EQ(info.chain, c.chain);
    EXPECT_EQ(info.type, c.type);
  }
}

// Measures the block of the file through the slot (block_read) and through
// readers of several windows (block_measure), each from a record that holds
// an earlier read's values: the same success or failure and the same record,
// also what a failure leaves of it. A window smaller than a block header, one
// of a first refill and one larger than any read; each reader measures three
// times, from the bytes it holds after the first, with no remembered runs and
// then twice with runs of its own, the second time from what the first left
// there. block_measure leaves the error state alone.
void expect_measure_agrees(const std::string& path, MemoKind file_kind, std::uint16_t block_size,
                           std::size_t scratch_bytes, std::int32_t block) {
  const Slot slot(file_open(path.c_str(), FM_READ | FM_BINARY));
  ASSERT_GE(slot.get(), kFirstFileSlot);
  const auto scratch = std::make_unique<std::uint8_t[]>(scratch_bytes);
  MemoBlockInfo read = earlier();
  const int read_result = block_read(&read, slot.get(), file_kind, block_size, scratch.get(),
                                     scratch_bytes, block, nullptr);
  for (const std::size_t window : {std::size_t{5}, std::size_t{2048}, std::size_t{256} * 1024}) {
    SCOPED_TRACE("window " + std::to_string(window));
    FileReader* reader = file_reader_new(slot.get(), window);
    ASSERT_NE(reader, nullptr);
    TextRuns runs;
    for (int pass = 0; pass < 3; ++pass) {
      err_set_code(99);
      err_set_item("untouched");
      MemoBlockInfo measured = earlier();
      const int result = memo_test::measure_into(&measured, reader, file_kind, block_size,
                                                 scratch_bytes, block, pass == 0 ? nullptr : &runs);
      EXPECT_EQ(result == 0, read_result == 0) << "block_read gave " << read_result;
      if (result != 0) {
        EXPECT_EQ(result, -1);
      }
      EXPECT_TRUE(memo_test::same_info(read, measured)) << "pass " << pass;
      EXPECT_EQ(err_code(), 99);
      EXPECT_EQ(shown(err_item()), "untouched");
    }
    file_reader_delete(reader);
  }
}

struct BlockRead : memo_test::MemoTest, testing::WithParamInterface<ReadCase> {};
struct BlockTypes : memo_test::MemoTest {};

TEST_P(BlockRead, MeasuresAndStandsAtFirstDataByte) {
  const ReadCase& c = GetParam();
  const fx::Bytes content = build_file(c);
  const std::string path = file("MEMO.DBT");
  fx::write_file(path, content);
  const Slot slot(file_open(path.c_str(), FM_READ | FM_BINARY));
  ASSERT_GE(slot.get(), kFirstFileSlot);

  // A scratch buffer of exactly the size promised: an overrun shows under ASan.
  const std::size_t scratch_bytes = c.scratch_bytes != 0 ? c.scratch_bytes : c.block_size;
  const auto scratch = std::make_unique<std::uint8_t[]>(scratch_bytes);
  MemoBlockInfo info{};
  ASSERT_EQ(block_read(&info, slot.get(), c.file_kind, c.block_size, scratch.get(), scratch_bytes,
                       c.block, nullptr),
            0)
      << err_code() << " " << shown(err_item());
  EXPECT_EQ(err_code(), 0);
  EXPECT_EQ(block_kind(&info), c.kind);
  EXPECT_EQ(block_header_length(&info), c.header_length);
  EXPECT_EQ(block_length(&info), c.data_length);
  EXPECT_EQ(block_blocks(&info), c.blocks_taken);
  EXPECT_EQ(block_chain(&info), c.chain);

  // The next read of the slot returns the first data byte (dBASE III: the
  // block's first byte), or nothing when that lies behind the end.
  const std::int64_t data_at = std::int64_t{c.block} * c.block_size + c.header_length;
  EXPECT_EQ(file_tell(slot.get()), data_at);
  std::uint8_t next = 0;
  const std::int32_t got = file_read(slot.get(), &next, 1);
  if (data_at < static_cast<std::int64_t>(content.size())) {
    ASSERT_EQ(got, 1);
    EXPECT_EQ(next, content[static_cast<std::size_t>(data_at)]);
  } else {
    EXPECT_EQ(got, 0);
  }
}

// The block type: a FoxPro block's as it stands, whatever it is (the driver
// decides which types are in use for a field); text for the other layouts.
TEST_F(BlockTypes, OfEachLayout) {
  struct TypeCase {
    MemoKind file_kind;
    std::uint16_t block_size;
    std::int32_t block;
    fx::Bytes content;
    std::uint32_t chain, type;
  };
  const TypeCase cases[] = {{0xF5, 64, 8, fx::fpt_block("text"), kInUse, MEMO_TYPE_TEXT},
                            {0xF5, 64, 8, fx::fpt_block("\x89PNG", 0), 0, MEMO_TYPE_PICTURE},
                            {0xF5, 64, 8, fx::fpt_block("OLE", 2), 2, MEMO_TYPE_OBJECT},
                            {0xF5, 64, 8, fx::fpt_block("odd", 3), 3, 3},
                            {0xF5, 64, 8, fx::fpt_block("all ones", 0xFFFF), kInUse, 0xFFFF},
                            {0x8B, 512, 1, fx::dbt4_memo("text"), kInUse, MEMO_TYPE_TEXT},
                            {0x8B, 512, 1, fx::dbt4_free(5, 2), 5, MEMO_TYPE_TEXT},
                            {0x83, 512, 1, fx::dbt3_memo("text"), kInUse, MEMO_TYPE_TEXT}};
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.file_kind) + " " + fx::text(c.content));
    const std::string path = file("MEMO.DBT");
    fx::write_file(path, build_file(c.file_kind, c.block_size, {{c.block, c.content}}, 0));
    const Slot slot(file_open(path.c_str(), FM_READ | FM_BINARY));
    ASSERT_GE(slot.get(), kFirstFileSlot);
    std::uint8_t scratch[512];
    MemoBlockInfo info = earlier();
    ASSERT_EQ(block_read(&info, slot.get(), c.file_kind, c.block_size, scratch, sizeof scratch,
                         c.block, nullptr),
              0);
    EXPECT_EQ(block_chain(&info), c.chain);
    EXPECT_EQ(block_type(&info), c.type);
  }
}

TEST_P(BlockRead, MeasuringThroughAReaderGivesTheSame) {
  const ReadCase& c = GetParam();
  const std::string path = file("MEMO.DBT");
  fx::write_file(path, build_file(c));
  expect_measure_agrees(path, c.file_kind, c.block_size,
                        c.scratch_bytes != 0 ? c.scratch_bytes : c.block_size, c.block);
}

const std::string k511 = fx::words(511, 1), k512 = fx::words(512, 2), k513 = fx::words(513, 3);

// clang-format off
INSTANTIATE_TEST_SUITE_P(Dbase3, BlockRead, testing::Values(
    ReadCase{"ThreeLettersTwoEndBytes", 0x83, 512, {{1, fx::dbt3_memo("abc")}}, 0, 1,
             0x83, 0, 3, 1, kInUse},
    ReadCase{"BlockBeginsWithEndByte", 0x83, 512, {{1, {0x1A, 0x1A, 'y'}}}, 0, 1,
             0x83, 0, 0, 1, kInUse},
    ReadCase{"Text511", 0x83, 512, {{1, with_end(k511)}}, 0, 1, 0x83, 0, 511, 1, kInUse},
    ReadCase{"Text512EndByteOpensNextBlock", 0x83, 512, {{1, with_end(k512)}}, 0, 1,
             0x83, 0, 512, 2, kInUse},
    ReadCase{"Text513", 0x83, 512, {{1, with_end(k513)}}, 0, 1, 0x83, 0, 513, 2, kInUse},
    ReadCase{"EndByteInThirdPass", 0x83, 512, {{2, with_end(fx::words(1300, 4))}}, 0, 2,
             0x83, 0, 1300, 3, kInUse},
    // Only the end byte counts; a dBASE IV block header means nothing here.
    ReadCase{"Dbase4HeaderIsText", 0x83, 512,
             {{1, fx::join({{0xFF, 0xFF, 0x08, 0x00, 0x0D, 0, 0, 0}, with_end("hello")})}}, 0, 1,
             0x83, 0, 13, 1, kInUse},
    // No end byte before the end of the file: 512 for every pass that found data.
    ReadCase{"LastBlock100BytesNoEnd", 0x83, 512, {{2, fx::bytes(fx::words(100, 5))}}, 1124, 2,
             0x83, 0, 512, 2, kInUse},
    ReadCase{"TwoPassesNoEnd", 0x83, 512, {{1, fx::bytes(fx::words(612, 6))}}, 1124, 1,
             0x83, 0, 1024, 3, kInUse},
    ReadCase{"WholeBlockNoEnd", 0x83, 512, {{1, fx::bytes(k512)}}, 1024, 1,
             0x83, 0, 512, 2, kInUse},
    ReadCase{"ThreeBytesLeftNoEnd", 0x83, 512, {{2, fx::bytes("abc")}}, 1027, 2,
             0x83, 0, 512, 2, kInUse}),
    [](const auto& p) { return std::string(p.param.name); });

// What follows the first 0x1A in its block tells text from binary data: the
// block's end, a second 0x1A or only zero bytes end text there; anything else
// makes the memo binary data, which ends at the first 0x1A 0x1A pair behind
// which its block holds only zero bytes (or nothing), or at the end of the file.
INSTANTIATE_TEST_SUITE_P(Dbase3Binary, BlockRead, testing::Values(
    ReadCase{"PictureToItsClosingPair", 0x83, 512, {{1, pair_end(picture(700))}}, 0, 1,
             0x83, 0, 700, 2, kInUse},
    ReadCase{"TextEndedByEndByteAndZeros", 0x83, 512,
             {{1, with_end("hello")}, {2, fx::dbt3_memo("next")}}, 0, 1, 0x83, 0, 5, 1, kInUse},
    ReadCase{"ExactFitFollowedAtOnceByNextMemo", 0x83, 512,
             {{1, with_end(k511)}, {2, pair_end(picture(40))}}, 0, 1, 0x83, 0, 511, 1, kInUse},
    ReadCase{"PictureWithoutClosingPair", 0x83, 512, {{1, picture(700)}}, 1300, 1,
             0x83, 0, 788, 2, kInUse},
    ReadCase{"PairWithDataBehindItInItsBlock", 0x83, 512,
             {{1, fx::join({pair_end(picture(100)), fx::bytes("junk"), pair_end(picture(50))})}},
             0, 1, 0x83, 0, 156, 1, kInUse},
    ReadCase{"ClosingPairSpanningTwoBlocks", 0x83, 512,
             {{1, fx::join({picture(511), {0x1A}})}, {2, {0x1A}}}, 0, 1, 0x83, 0, 511, 1, kInUse},
    ReadCase{"ClosingPairEndsItsBlock", 0x83, 512,
             {{1, pair_end(picture(510))}, {2, picture(30)}}, 0, 1, 0x83, 0, 510, 1, kInUse},
    ReadCase{"ThreeEndBytesEndAtTheLastPair", 0x83, 512,
             {{1, fx::join({picture(100), {0x1A, 0x1A, 0x1A}})}}, 0, 1, 0x83, 0, 101, 1, kInUse},
    ReadCase{"ZerosThenDataAreBinary", 0x83, 512,
             {{1, fx::join({fx::bytes("ab"), {0x1A, 0, 0, 0, 'c', 'd', 0x1A, 0x1A}})}}, 0, 1,
             0x83, 0, 8, 1, kInUse},
    ReadCase{"ZerosThenAPairAreBinary", 0x83, 512,
             {{1, fx::join({fx::bytes("ab"), {0x1A, 0, 0, 0x1A, 0x1A}})}}, 0, 1,
             0x83, 0, 5, 1, kInUse},
    ReadCase{"EndByteThenLettersRunsToTheEndOfTheFile", 0x83, 512, {{1, {0x1A, 'x', 'y'}}}, 0, 1,
             0x83, 0, 512, 2, kInUse},
    ReadCase{"PictureInBlocksOf1024", 0x83, 1024, {{1, pair_end(picture(1500))}}, 0, 1,
             0x83, 0, 1500, 2, kInUse},
    ReadCase{"PictureInADbase4FileIsMeasuredAsDbase3", 0x8B, 512,
             {{1, pair_end(fx::join({fx::bytes("GIF89a"), picture(300)}))}}, 0, 1,
             0x83, 0, 306, 1, kInUse}),
    [](const auto& p) { return std::string(p.param.name); });

INSTANTIATE_TEST_SUITE_P(Dbase4, BlockRead, testing::Values(
    ReadCase{"InUse", 0x8B, 512, {{1, {0xFF, 0xFF, 0x08, 0x00, 0x10, 0x00, 0x00, 0x00,
                                      'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}}}, 0, 1,
             0x8B, 8, 8, 1, kInUse},
    ReadCase{"InUseLengthZero", 0x8B, 512, {{1, {0xFF, 0xFF, 0x00, 0x00, 0, 0, 0, 0}}}, 0, 1,
             0x8B, 8, -8, 0, kInUse},
    ReadCase{"FreeBlock", 0x8B, 512, {{1, fx::dbt4_free(5, 2)}}, 0, 1, 0x8B, 8, -6, 1, 5},
    // Only the low 16 bits being all ones mark a memo in use.
    ReadCase{"FreeBlockChainWithOnesInside", 0x8B, 512, {{1, fx::dbt4_free(0x00FFFF00, 20)}},
             0, 1, 0x8B, 8, 12, 1, 0x00FFFF00},
    ReadCase{"PlainTextMeasuredAsDbase3", 0x8B, 512, {{1, with_end("ABCDEFGHIJ")}}, 0, 1,
             0x83, 0, 10, 1, kInUse},
    ReadCase{"TwoBlockMemo", 0x8B, 512, {{2, fx::dbt4_memo(fx::words(600, 7))}}, 0, 2,
             0x8B, 8, 600, 2, kInUse},
    ReadCase{"Block1024", 0x8B, 1024, {{1, fx::dbt4_memo(fx::words(1092, 8))}}, 0, 1,
             0x8B, 8, 1092, 2, kInUse},
    ReadCase{"SqlTable", 0xCB, 512, {{1, fx::dbt4_memo("sql memo")}}, 0, 1,
             0x8B, 8, 8, 1, kInUse},
    // Any kind but dBASE III and FoxPro takes the dBASE IV test.
    ReadCase{"OddKindInUse", 0x03, 512, {{1, fx::dbt4_memo("odd")}}, 0, 1, 0x8B, 8, 3, 1, kInUse},
    ReadCase{"OddKindPlainText", 0x03, 512, {{1, with_end("plain text")}}, 0, 1,
             0x83, 0, 10, 1, kInUse},
    // Three bytes left: the missing header bytes count as zeros.
    ReadCase{"ThreeBytesAtEnd", 0x8B, 512, {{2, fx::bytes("abc")}}, 1027, 2,
             0x8B, 8, -8, 0, 0x636261},
    // Length fields far beyond the file give large positive block counts.
    ReadCase{"LengthFieldMaximum", 0x8B, 512, {{1, {0xFF, 0xFF, 0x08, 0x00, 0xFF, 0xFF, 0xFF, 0x7F}}},
             0, 1, 0x8B, 8, 0x7FFFFFF7, 4194304, kInUse},
    ReadCase{"LengthFieldWrapsToMaximum", 0x8B, 512,
             {{1, {0xFF, 0xFF, 0x08, 0x00, 0x07, 0x00, 0x00, 0x80}}}, 0, 1,
             0x8B, 8, 0x7FFFFFFF, 4194305, kInUse}),
    [](const auto& p) { return std::string(p.param.name); });

INSTANTIATE_TEST_SUITE_P(FoxPro, BlockRead, testing::Values(
    ReadCase{"TextAtBlock8", 0xF5, 64, {{8, fx::fpt_block("0123456789")}}, 0, 8,
             0xF5, 8, 10, 1, kInUse},
    ReadCase{"Picture", 0xF5, 64, {{8, fx::fpt_block("0123456789", 0)}}, 0, 8,
             0xF5, 8, 10, 1, 0},
    ReadCase{"OtherType", 0xF5, 64, {{8, fx::fpt_block("abc", 2)}}, 0, 8, 0xF5, 8, 3, 1, 2},
    ReadCase{"Text300", 0xF5, 64, {{9, fx::fpt_block(fx::words(300, 9))}}, 0, 9,
             0xF5, 8, 300, 5, kInUse},
    ReadCase{"Text56FillsOneBlock", 0xF5, 64, {{8, fx::fpt_block(fx::words(56, 10))}}, 0, 8,
             0xF5, 8, 56, 1, kInUse},
    ReadCase{"Text57", 0xF5, 64, {{8, fx::fpt_block(fx::words(57, 11))}}, 0, 8,
             0xF5, 8, 57, 2, kInUse},
    // A FoxPro block is never given the dBASE IV test.
    ReadCase{"Dbase4LookingHeader", 0xF5, 512, {{1, {0xFF, 0xFF, 0x08, 0x00, 0, 0, 0, 0x10}}}, 0, 1,
             0xF5, 8, 16, 1, 0xFFFF0800},
    ReadCase{"LengthFieldMaximum", 0xF5, 64, {{8, {0, 0, 0, 1, 0x7F, 0xFF, 0xFF, 0xFF}}}, 0, 8,
             0xF5, 8, 0x7FFFFFFF, 33554433, kInUse},
    ReadCase{"LengthMaximumBlock512", 0xF5, 512, {{1, {0, 0, 0, 1, 0x7F, 0xFF, 0xFF, 0xFF}}}, 0, 1,
             0xF5, 8, 0x7FFFFFFF, 4194305, kInUse}),
    [](const auto& p) { return std::string(p.param.name); });

// Block sizes other than 512 in the dBASE III scan: the length is the offset of
// the first end byte; at the end of the file, the block size for each pass of
// one block that found data. The scratch space may hold several blocks.
INSTANTIATE_TEST_SUITE_P(Dbase3OtherBlockSizes, BlockRead, testing::Values(
    ReadCase{"Block1024EndInFirstBlock", 0x83, 1024, {{1, with_end(fx::words(700, 12))}}, 0, 1,
             0x83, 0, 700, 1, kInUse},
    ReadCase{"Block1024EndInSecondBlock", 0x83, 1024, {{1, with_end(fx::words(1500, 13))}}, 0, 1,
             0x83, 0, 1500, 2, kInUse},
    ReadCase{"Block1024NoEnd", 0x83, 1024, {{1, fx::bytes(fx::words(1124, 14))}}, 2148, 1,
             0x83, 0, 2048, 3, kInUse},
    ReadCase{"Block100Scratch1000", 0x83, 100, {{2, with_end(fx::words(250, 15))}}, 0, 2,
             0x83, 0, 250, 3, kInUse, 1000},
    ReadCase{"Block100Scratch1000NoEnd", 0x83, 100, {{2, fx::bytes(fx::words(250, 16))}}, 450, 2,
             0x83, 0, 300, 4, kInUse, 1000},
    ReadCase{"Block300Scratch1000EndInSecondRead", 0x83, 300, {{1, with_end(fx::words(950, 17))}},
             0, 1, 0x83, 0, 950, 4, kInUse, 1000},
    ReadCase{"Block300Scratch1000NoEnd", 0x83, 300, {{1, fx::bytes(fx::words(1000, 18))}}, 1300, 1,
             0x83, 0, 1200, 5, kInUse, 1000},
    ReadCase{"Dbase4TextBlock1000", 0x8B, 1000, {{1, with_end(fx::words(1200, 19))}}, 0, 1,
             0x83, 0, 1200, 2, kInUse}),
    [](const auto& p) { return std::string(p.param.name); });
// clang-format on

class BlockReadFails : public memo_test::MemoTest {
 protected:
  static void expect_kept(const MemoBlockInfo& info) {
    const MemoBlockInfo before = earlier();
    EXPECT_EQ(info.kind, before.kind);
    EXPECT_EQ(info.header_length, before.header_length);
    EXPECT_EQ(info.data_length, before.data_length);
    EXPECT_EQ(info.blocks, before.blocks);
    EXPECT_EQ(info.chain, before.chain);
  }
};

TEST_F(BlockReadFails, AtOrBehindTheEnd) {
  for (const MemoKind file_kind : {MemoKind{0x83}, MemoKind{0x8B}, MemoKind{0xF5}}) {
    SCOPED_TRACE(static_cast<int>(file_kind));
    fx::Memo memo;
    memo.kind = file_kind;
    memo.block_size = 512;
    memo.blocks = {{1, fx::dbt3_memo("abc")}, {2, fx::dbt3_memo("def")}};
    const fx::Bytes content = memo.build();
    ASSERT_EQ(content.size(), 1536u);
    const std::string path = file("END.DBT");
    fx::write_file(path, content);
    const Slot slot(file_open(path.c_str(), FM_READ | FM_BINARY));
    ASSERT_GE(slot.get(), kFirstFileSlot);
    std::uint8_t scratch[512] = {};
    for (const std::int32_t block : {3, 4, 100}) {
      SCOPED_TRACE(block);
      err_set_item(nullptr);
      MemoBlockInfo info = earlier();
      EXPECT_EQ(
          block_read(&info, slot.get(), file_kind, 512, scratch, sizeof scratch, block, nullptr),
          15);
      EXPECT_EQ(err_code(), 15);
      EXPECT_EQ(shown(err_item()), "block header");
      expect_kept(info);
    }
  }
}

TEST_F(BlockReadFails, BlockThatCannotBePositionedTo) {
  const std::string path = file("SEEK.DBT");
  fx::Memo memo;
  memo.kind = 0x8B;
  fx::write_file(path, memo.build());
  const Slot slot(file_open(path.c_str(), FM_READ | FM_BINARY));
  ASSERT_GE(slot.get(), kFirstFileSlot);
  std::uint8_t scratch[512] = {};
  // Block -1 lies at a negative position.
  MemoBlockInfo info = earlier();
  EXPECT_EQ(block_read(&info, slot.get(), 0x8B, 512, scratch, sizeof scratch, -1, nullptr), -1);
  EXPECT_EQ(err_code(), 16);
  EXPECT_EQ(shown(err_item()), "block header");
  expect_kept(info);
}

// Measuring through a reader where block_read fails, or where the scan runs
// long: behind the end, at a position that wraps around, with scratch space
// too small for a block (a failure after the dBASE III kind was set), header
// bytes cut short by the end, and scans that read far.
struct AgreeCase {
  const char* name;
  MemoKind file_kind;
  std::uint16_t block_size;
  std::map<std::uint32_t, fx::Bytes> blocks;
  std::size_t file_size;  // 0: up to the last content, whole blocks
  std::int32_t block;
  std::size_t scratch_bytes;
};
void PrintTo(const AgreeCase& c, std::ostream* os) { *os << c.name; }

struct BlockMeasure : memo_test::MemoTest, testing::WithParamInterface<AgreeCase> {};

TEST_P(BlockMeasure, FailsAndSucceedsAsBlockReadDoes) {
  const AgreeCase& c = GetParam();
  const std::string path = file("MEMO.DBT");
  fx::write_file(path, build_file(c.file_kind, c.block_size, c.blocks, c.file_size));
  expect_measure_agrees(path, c.file_kind, c.block_size, c.scratch_bytes, c.block);
}

const std::map<std::uint32_t, fx::Bytes> kTwoMemos = {{1, fx::dbt3_memo("abc")},
                                                      {2, fx::dbt3_memo("def")}};
const std::string k70000 = fx::words(70000, 30);

// clang-format off
INSTANTIATE_TEST_SUITE_P(Edges, BlockMeasure, testing::Values(
    AgreeCase{"Dbase3AtTheEnd", 0x83, 512, kTwoMemos, 0, 3, 512},
    AgreeCase{"Dbase3FarBehindTheEnd", 0x83, 512, kTwoMemos, 0, 100, 1000},
    AgreeCase{"Dbase4AtTheEnd", 0x8B, 512, kTwoMemos, 0, 3, 512},
    AgreeCase{"FoxProFarBehindTheEnd", 0xF5, 64, {{8, fx::fpt_block("abc")}}, 0, 100, 1000},
    AgreeCase{"NegativePosition", 0x8B, 512, kTwoMemos, 0, -1, 512},
    // 0x800001 x 512 is 2^32 + 512: the position of block 1.
    AgreeCase{"PositionWrapsToBlock1", 0x8B, 512, {{1, fx::dbt4_memo("wrapped")}}, 0, 0x800001,
              512},
    AgreeCase{"Dbase3ScratchSmallerThanBlock", 0x83, 512, kTwoMemos, 0, 1, 511},
    AgreeCase{"Dbase4TextScratchSmallerThanBlock", 0x8B, 1000, {{1, with_end("plain")}}, 0, 1,
              999},
    // A block that holds no dBASE III text needs no scratch space.
    AgreeCase{"Dbase4MemoScratchSmallerThanBlock", 0x8B, 1000, {{1, fx::dbt4_memo("memo")}}, 0, 1,
              10},
    AgreeCase{"FoxProHeaderCutShort", 0xF5, 64, {{9, fx::bytes("abc")}}, 9 * 64 + 3, 9, 1000},
    AgreeCase{"FoxProOneByteLeft", 0xF5, 64, {{9, fx::bytes("a")}}, 9 * 64 + 1, 9, 1000},
    // Four bytes without a zero are no dBASE IV header: a scan to the end.
    AgreeCase{"Dbase4FourBytesLeftAreText", 0x8B, 512, {{2, fx::bytes("abcd")}}, 1028, 2, 1000},
    AgreeCase{"Dbase4FiveBytesLeft", 0x8B, 512, {{2, {'a', 'b', 0, 'd', 'e'}}}, 1029, 2, 1000},
    // Scans over many reads: more than a reader's window holds, ended by an
    // end byte or by the end of the file, with one block or many per read.
    AgreeCase{"Dbase3LongTextEnds", 0x83, 512, {{1, with_end(k70000)}}, 0, 1, 1000},
    AgreeCase{"Dbase3LongTextToTheEnd", 0x83, 512, {{1, fx::bytes(k70000)}}, 512 + 70000, 1, 512},
    AgreeCase{"Dbase3LongTextEndsAtBlock7", 0x83, 512, {{1, with_end(k70000)}}, 0, 7, 4096},
    AgreeCase{"Block100LongTextToTheEnd", 0x83, 100, {{1, fx::bytes(k70000)}}, 100 + 70000, 1,
              1000},
    AgreeCase{"Block65535LongText", 0x83, 65535, {{1, with_end(k70000)}}, 0, 1, 65535},
    AgreeCase{"Block65535ToTheEnd", 0x83, 65535, {{1, fx::bytes(k70000)}}, 65535 + 70000, 1,
              65535}),
    [](const auto& p) { return std::string(p.param.name); });
// clang-format on

// The driver's pattern: measure, copy the data from where the read left the
// file, measure the next memo, with no positioning in between.
using BlockReadSequence = memo_test::MemoTest;

TEST_F(BlockReadSequence, DataFollowsEachMeasuredMemo) {
  for (const MemoKind file_kind : {MemoKind{0x83}, MemoKind{0x8B}, MemoKind{0xF5}}) {
    SCOPED_TRACE(static_cast<int>(file_kind));
    const std::uint16_t bs = file_kind == 0xF5 ? 64 : 512;
    const std::string texts[] = {fx::words(40, 20), fx::words(700, 21), fx::words(5, 22)};
    fx::NewMemo layout;
    layout.kind = file_kind;
    layout.block_size = bs;
    layout.base_name = "SEQ";
    layout.memos.assign(std::begin(texts), std::end(texts));
    const std::string path = file("SEQ.DBT");
    fx::write_file(path, layout.build());
    const Slot slot(file_open(path.c_str(), FM_READ | FM_BINARY));
    ASSERT_GE(slot.get(), kFirstFileSlot);
    std::uint8_t scratch[1000] = {};
    MemoBlockInfo info{};
    const std::vector<std::uint32_t> at = layout.blocks();
    for (std::size_t i = 0; i < at.size(); ++i) {
      ASSERT_EQ(block_read(&info, slot.get(), file_kind, bs, scratch, sizeof scratch,
                           static_cast<std::int32_t>(at[i]), nullptr),
                0);
      ASSERT_EQ(block_length(&info), static_cast<std::int32_t>(texts[i].size()));
      EXPECT_EQ(block_blocks(&info), fx::new_memo_blocks(file_kind, texts[i].size(), bs));
      std::string data(texts[i].size(), '\0');
      ASSERT_EQ(file_read(slot.get(), data.data(), static_cast<std::uint16_t>(data.size())),
                static_cast<std::int32_t>(data.size()));
      EXPECT_EQ(data, texts[i]);
    }
  }
}

}  // namespace
