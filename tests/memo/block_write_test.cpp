// memo/block_write_test.cpp: block counts, the block headers written for a new
// memo of each kind, and whole new memo files read back through block_read.
#include <gtest/gtest.h>

#include <optional>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures.h"
#include "memo/memo_block.h"
#include "memo/memo_file.h"
#include "memo_test_support.h"
#include "support/error.h"
#include "support/file_slot.h"

namespace {

using memo_test::MemoPtr;
using memo_test::new_memo;
using memo_test::shown;

using BlockWrite = memo_test::MemoTest;

// Bytes from offset from on, at most count of them. The range is cut off at the end of the data,
// and a start at or behind the end gives an empty result, so a file that came out too short fails
// the comparison instead of being read outside its bounds.
fx::Bytes slice(const fx::Bytes& data, std::size_t from, std::size_t count) {
  if (from >= data.size()) return {};
  const std::size_t to = std::min(data.size(), from + count);
  return fx::Bytes(data.begin() + static_cast<std::ptrdiff_t>(from),
                   data.begin() + static_cast<std::ptrdiff_t>(to));
}

// Writes at the slot's current position and returns the count from file_write. The length is
// passed in 16 bits, so a text must stay below 65536 bytes.
std::int32_t write_text(std::int16_t slot, const std::string& text) {
  return file_write(slot, text.data(), static_cast<std::uint16_t>(text.size()));
}

// Header, data and, for dBASE III, one end byte are added up and rounded up to whole blocks. In
// kind 0x8B, 504 + 8 = 512 bytes take one block of 512 and 505 + 8 = 513 take two. Negative
// lengths count the same way: -8 leaves 0 bytes and no block, -6 leaves 2 bytes and one block.
TEST(BlockCount, Rule) {
  struct CountCase {
    MemoKind kind;
    std::int32_t length;
    std::uint16_t block_size;
    std::uint16_t header_length;
    // Wider than the length because a block size of 1 gives 0x7FFFFFFF + 8 = 0x80000007 blocks,
    // more than a signed 32-bit value holds.
    std::int64_t blocks;
  };
  // clang-format off
  const CountCase cases[] = {
      // dBASE III: the data and one end byte.
      {0x83, 511, 512, 0, 1}, {0x83, 512, 512, 0, 2}, {0x83, 0, 512, 0, 1}, {0x83, 1023, 512, 0, 2},
      // Every other kind: the 8-byte block header and the data.
      {0x8B, 504, 512, 8, 1}, {0x8B, 505, 512, 8, 2}, {0x8B, -8, 512, 8, 0}, {0x8B, -6, 512, 8, 1},
      {0xCB, 0, 512, 8, 1}, {0x03, 505, 512, 8, 2}, {0xF5, 56, 64, 8, 1}, {0xF5, 57, 64, 8, 2},
      {0xF5, 300, 64, 8, 5}, {0xF5, 92, 100, 8, 1}, {0xF5, 93, 100, 8, 2},
      // Lengths near the 32-bit limit count without overflow.
      {0x8B, 0x7FFFFFFF, 512, 8, 4194305}, {0xF5, 0x7FFFFFFF, 64, 8, 33554433},
      {0x83, 0x7FFFFFFF, 512, 0, 4194304}, {0x8B, 0x7FFFFFFF, 1, 8, 0x80000007LL}};
  // clang-format on
  for (const CountCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << static_cast<int>(c.kind) << " " << c.length << " " << c.block_size);
    MemoBlockInfo info{};
    block_set_kind(&info, c.kind);
    EXPECT_EQ(block_kind(&info), c.kind);
    // The kind alone settles the header length. block_set_length is given no kind and has to take
    // it from the record, so block_set_kind must come first.
    EXPECT_EQ(block_header_length(&info), c.header_length);
    block_set_length(&info, c.length, c.block_size);
    EXPECT_EQ(block_length(&info), c.length);
    EXPECT_EQ(block_blocks(&info), c.blocks);
  }
}

// A new memo file of the kind, with its slot open for update.
MemoPtr created(const std::string& name, MemoKind kind, std::uint16_t block_size) {
  MemoPtr m = new_memo();
  // On failure the record is released here and the caller gets a null pointer, which each test
  // asserts against before using the slot.
  if (memo_create(m.get(), name.c_str(), kind, block_size, kMemoCreateNew) != 0) return nullptr;
  return m;
}

TEST_F(BlockWrite, Dbase4HeaderTenBytesAtBlock3) {
  // 0xCB and kinds without a layout of their own write the same header.
  for (const MemoKind kind : {MemoKind{0x8B}, MemoKind{0xCB}, MemoKind{0x03}}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const std::string name = file("D4.DBT");
    MemoPtr m = created(name, kind, 512);
    ASSERT_NE(m, nullptr);
    MemoBlockInfo info{};
    block_set_kind(&info, kind);
    block_set_length(&info, 10, 512);
    EXPECT_EQ(block_blocks(&info), 1);
    // Block 3 begins at 3 x 512 = 1536. After its 8 header bytes the file stands at 1544, so the
    // text is written next with no seek in between.
    ASSERT_EQ(block_write(&info, memo_slot(m.get()), 512, 3), 0);
    EXPECT_EQ(err_code(), 0);
    EXPECT_EQ(file_tell(memo_slot(m.get())), 1544);
    ASSERT_EQ(write_text(memo_slot(m.get()), "0123456789"), 10);
    ASSERT_EQ(memo_close(m.get()), 0);

    const fx::Bytes bytes = fx::read_file(name);
    // The file ends with the last data byte, 1544 + 10 = 1554; the rest of the block is not filled
    // up.
    ASSERT_EQ(bytes.size(), 1554u);
    // The length field, low byte first, counts the header as well: 10 + 8 = 18 = 0x12.
    EXPECT_EQ(slice(bytes, 1536, 8), (fx::Bytes{0xFF, 0xFF, 0x08, 0x00, 0x12, 0x00, 0x00, 0x00}));
    EXPECT_EQ(slice(bytes, 1544, 10), fx::bytes("0123456789"));
    EXPECT_EQ(slice(bytes, 512, 1024), fx::Bytes(1024, 0));  // nothing else written
    std::error_code ec;
    // Each kind uses the same name, so the file goes before the next round. With the error code
    // argument a failed removal does not throw.
    std::filesystem::remove(name, ec);
  }
}

// The block type is text unless the block is given another (a picture or an
// object keeps its type when moved).
TEST_F(BlockWrite, FoxProHeaders) {
  struct FoxCase {
    std::int32_t length;
    // High byte first and without the header, unlike dBASE IV: 300 is stored as 0x012C, not as
    // 308.
    fx::Bytes length_bytes;
    std::int64_t blocks;
    std::optional<std::uint32_t> type;  // none: the kind's own
    fx::Bytes type_bytes;
  };
  const FoxCase cases[] = {
      {10, {0x00, 0x00, 0x00, 0x0A}, 1, std::nullopt, {0x00, 0x00, 0x00, 0x01}},
      {300, {0x00, 0x00, 0x01, 0x2C}, 5, std::nullopt, {0x00, 0x00, 0x00, 0x01}},
      {11, {0x00, 0x00, 0x00, 0x0B}, 1, MEMO_TYPE_PICTURE, {0x00, 0x00, 0x00, 0x00}},
      {7, {0x00, 0x00, 0x00, 0x07}, 1, MEMO_TYPE_OBJECT, {0x00, 0x00, 0x00, 0x02}}};
  for (const FoxCase& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string name = file("F.FPT");
    MemoPtr m = created(name, 0xF5, 64);
    ASSERT_NE(m, nullptr);
    MemoBlockInfo info{};
    block_set_kind(&info, 0xF5);
    // The type goes in after the kind. Type 0 means a picture, so a zeroed record left without a
    // type would not do for text: the first two cases expect type 1 although none is given here.
    if (c.type) block_set_type(&info, *c.type);
    block_set_length(&info, c.length, 64);
    EXPECT_EQ(block_blocks(&info), c.blocks);
    ASSERT_EQ(block_write(&info, memo_slot(m.get()), 64, 8), 0);
    EXPECT_EQ(file_tell(memo_slot(m.get())), 520);
    const std::string data = fx::words(static_cast<std::size_t>(c.length), 40);
    ASSERT_EQ(write_text(memo_slot(m.get()), data), c.length);
    ASSERT_EQ(memo_close(m.get()), 0);

    const fx::Bytes bytes = fx::read_file(name);
    ASSERT_EQ(bytes.size(), 520u + static_cast<std::size_t>(c.length));
    // The type comes first in the header, then the length. Block 8 of 64 bytes begins at 512,
    // which puts the data at 520.
    EXPECT_EQ(slice(bytes, 512, 8), fx::join({c.type_bytes, c.length_bytes}));
    EXPECT_EQ(slice(bytes, 520, data.size()), fx::bytes(data));
    std::error_code ec;
    std::filesystem::remove(name, ec);
  }
}

// dBASE III has no block header: only the end bytes behind the data are
// written, and the file is left at the block start for the data.
TEST_F(BlockWrite, Dbase3WritesOnlyTheEndBytes) {
  const std::string name = file("D3.DBT");
  MemoPtr m = created(name, 0x83, 512);
  ASSERT_NE(m, nullptr);
  const std::int16_t slot = memo_slot(m.get());
  ASSERT_EQ(file_seek(slot, 512, 0), 512);
  const std::string filler(512, 'a');
  // Block 1 is filled with letters beforehand, so that any byte block_write touches besides the
  // end bytes shows up in the comparison below.
  ASSERT_EQ(write_text(slot, filler), 512);

  MemoBlockInfo info{};
  block_set_kind(&info, 0x83);
  block_set_length(&info, 5, 512);
  ASSERT_EQ(block_write(&info, slot, 512, 1), 0);
  EXPECT_EQ(err_code(), 0);
  // The end bytes go to 512 + 5 and 512 + 6, behind data that is not written yet. The position
  // then has to return to the block start, or the caller's data would land behind its own end
  // marker.
  EXPECT_EQ(file_tell(slot), 512);
  char first = 0;
  ASSERT_EQ(file_read(slot, &first, 1), 1);
  EXPECT_EQ(first, 'a');
  ASSERT_EQ(memo_close(m.get()), 0);

  fx::Bytes expected = fx::bytes(filler);
  expected[5] = 0x1A;
  expected[6] = 0x1A;
  const fx::Bytes bytes = fx::read_file(name);
  ASSERT_EQ(bytes.size(), 1024u);
  EXPECT_EQ(slice(bytes, 512, 512), expected);
}

// A new dBASE III memo counts both end bytes: when the second begins a block,
// that block is the memo's. Other kinds count as on reading.
TEST(BlockCount, NewMemoCountsBothEndBytes) {
  struct Case {
    MemoKind kind;
    std::int32_t length;
    std::int64_t blocks;
  };
  // Two end bytes are added for dBASE III: 510 + 2 = 512 still fits one block, 511 + 2 = 513 needs
  // a second. INT32_MAX gives 4194305 blocks here, one more than the count with a single end byte.
  for (const Case c : {Case{0x83, 0, 1}, Case{0x83, 510, 1}, Case{0x83, 511, 2}, Case{0x83, 512, 2},
                       Case{0x83, 1022, 2}, Case{0x83, 1023, 3}, Case{0x83, INT32_MAX, 4194305},
                       Case{0x8B, 504, 1}, Case{0x8B, 505, 2}, Case{0xF5, 56, 1}}) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.kind) << " " << c.length);
    MemoBlockInfo info{};
    block_set_kind(&info, c.kind);
    const std::uint16_t bs = c.kind == 0xF5 ? 64 : 512;
    block_set_new_length(&info, c.length, bs);
    EXPECT_EQ(block_length(&info), c.length);
    EXPECT_EQ(block_blocks(&info), c.blocks);
  }
}

// A memo that fills its block but one byte: the second 0x1A begins the next
// block, which the file grows into.
TEST_F(BlockWrite, Dbase3ExactFitWritesTheSecondEndByteIntoTheNextBlock) {
  const std::string name = file("FIT.DBT");
  MemoPtr m = created(name, 0x83, 512);
  ASSERT_NE(m, nullptr);
  const std::int16_t slot = memo_slot(m.get());
  MemoBlockInfo info{};
  block_set_kind(&info, 0x83);
  block_set_new_length(&info, 511, 512);
  EXPECT_EQ(block_blocks(&info), 2);
  ASSERT_EQ(block_write(&info, slot, 512, 1), 0);
  EXPECT_EQ(file_tell(slot), 512);
  // The end bytes are already in the file. The 511 data bytes fill offsets 512 to 1022 and stop
  // just before the first of them at 1023.
  ASSERT_EQ(write_text(slot, std::string(511, 'z')), 511);
  ASSERT_EQ(memo_close(m.get()), 0);
  const fx::Bytes bytes = fx::read_file(name);
  // 512 bytes before block 1, 511 of data and 2 end bytes make 1025; the last one is the first
  // byte of block 2.
  ASSERT_EQ(bytes.size(), 1025u);
  EXPECT_EQ(slice(bytes, 1022, 3), (fx::Bytes{'z', 0x1A, 0x1A}));
}

TEST_F(BlockWrite, SeekDataStandsBehindTheBlockHeader) {
  struct SeekCase {
    MemoKind kind;
    std::uint16_t block_size;
    // Twice the block size plus the header length: 2 x 64 + 8 = 136, 2 x 512 + 0 = 1024, 2 x 100 +
    // 8 = 208.
    std::int32_t at;  // for block 2
  };
  const SeekCase cases[] = {{0xF5, 64, 136}, {0x83, 512, 1024}, {0x8B, 100, 208}};
  for (const SeekCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    const std::string name = file("S.DBT");
    MemoPtr m = created(name, c.kind, c.block_size);
    ASSERT_NE(m, nullptr);
    // Taken while the slot is still open, so what memo_create wrote must have reached the file by
    // now. Seeking writes nothing, which leaves the Q as the one difference; if it falls behind
    // the end, the gap is expected as zeros.
    fx::Bytes expected = fx::read_file(name);
    if (expected.size() <= static_cast<std::size_t>(c.at)) {
      expected.resize(static_cast<std::size_t>(c.at) + 1, 0);
    }
    expected[static_cast<std::size_t>(c.at)] = 'Q';
    MemoBlockInfo info{};
    block_set_kind(&info, c.kind);
    block_set_length(&info, 1, c.block_size);
    err_set_item(nullptr);
    ASSERT_EQ(block_seek_data(&info, memo_slot(m.get()), c.block_size, 2), 0);
    EXPECT_EQ(err_code(), 0);
    // The item is set even when the call succeeds. It was cleared just before, so the text can
    // only come from block_seek_data.
    EXPECT_EQ(shown(err_item()), "block header data");
    EXPECT_EQ(file_tell(memo_slot(m.get())), c.at);
    ASSERT_EQ(write_text(memo_slot(m.get()), "Q"), 1);
    ASSERT_EQ(memo_close(m.get()), 0);
    EXPECT_EQ(fx::read_file(name), expected);
    std::error_code ec;
    std::filesystem::remove(name, ec);
  }
}

TEST_F(BlockWrite, Failures) {
  const std::string name = file("RO.DBT");
  fx::Bytes content = fx::memo_header(0x8B, 512, 1, "RO");
  // Block 1 lies well inside the 2048 bytes, so its cases fail for want of write access and not
  // for their position.
  content.resize(2048, 0);
  fx::write_file(name, content);
  const memo_test::Slot read_only(file_open(name.c_str(), FM_READ | FM_BINARY));
  ASSERT_GE(read_only.get(), kFirstFileSlot);

  struct FailCase {
    MemoKind kind;
    std::int32_t block;
    // A failed positioning returns -1 while err_code gives 16; a failed write returns the error
    // code itself.
    int result;
    std::int16_t code;
    const char* item;
  };
  // Positioning comes before writing, so block -1 reports 16 even on a slot that cannot be
  // written. dBASE III has no header to write, and its write failure names the end marker instead.
  const FailCase cases[] = {// Block -1 lies at a negative position.
                            {0x8B, -1, -1, 16, "block header"},
                            {0x83, -1, -1, 16, "block header"},
                            // The slot cannot be written.
                            {0x8B, 1, 14, 14, "block header"},
                            {0xF5, 1, 14, 14, "block header"},
                            {0x83, 1, 14, 14, "end of memo marker"}};
  for (const FailCase& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.kind) << " " << c.block);
    MemoBlockInfo info{};
    block_set_kind(&info, c.kind);
    block_set_length(&info, 10, 512);
    EXPECT_EQ(block_write(&info, read_only.get(), 512, c.block), c.result);
    EXPECT_EQ(err_code(), c.code);
    EXPECT_EQ(shown(err_item()), c.item);
  }
  MemoBlockInfo info{};
  block_set_kind(&info, 0xF5);
  // The same bad position that makes block_write return -1 makes this call return the code 16.
  EXPECT_EQ(block_seek_data(&info, read_only.get(), 512, -1), 16);
  EXPECT_EQ(err_code(), 16);
  EXPECT_EQ(shown(err_item()), "block header data");
  EXPECT_EQ(fx::read_file(name), content);
}

// ---- New memo files written the driver's way and read back ------------------

struct RoundTripCase {
  MemoKind kind;
  std::uint16_t block_size;
};

struct RoundTrip : memo_test::MemoTest, testing::WithParamInterface<RoundTripCase> {};

TEST_P(RoundTrip, ReadsBackWhatWasWritten) {
  const auto [kind, bs] = GetParam();
  // Lengths on both sides of each limit: bs - 8 fills a block exactly with an 8-byte header, bs -
  // 1 does so with one dBASE III end byte, and the longest run over several blocks. The
  // subtractions are unsigned, so bs must be at least 9.
  std::vector<std::size_t> lengths = {0u,      1u, bs - 9u, bs - 8u,      bs - 7u,
                                      bs - 1u, bs, bs + 1u, 2u * bs + 3u, 1500u};
  std::vector<fx::Placed> placed;

  const std::string given = file("new");
  MemoPtr m = new_memo();
  ASSERT_EQ(memo_create(m.get(), given.c_str(), kind, bs, kMemoCreateNew), 0)
      << err_code() << " " << shown(err_item());
  const std::int16_t slot = memo_slot(m.get());
  const std::int32_t first_block = memo_next_free(m.get());
  std::int32_t block = first_block;
  // The information belongs to the memo record and is reused for each memo written, so kind and
  // length are set anew every round.
  MemoBlockInfo* info = memo_block_info(m.get());
  ASSERT_NE(info, nullptr);
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    const std::string data = fx::words(lengths[i], 100 + i);
    block_set_kind(info, kind);
    // The count for a new memo decides where the next one goes. With 511 bytes in dBASE III,
    // counting one end byte would give one block, and the next memo would overwrite the second end
    // byte.
    block_set_new_length(info, static_cast<std::int32_t>(data.size()), bs);
    ASSERT_EQ(block_blocks(info), fx::new_memo_blocks(kind, data.size(), bs)) << i;
    ASSERT_EQ(block_write(info, slot, bs, block), 0);
    ASSERT_EQ(write_text(slot, data), static_cast<std::int32_t>(data.size()));
    placed.push_back({static_cast<std::uint32_t>(block), data});
    block += static_cast<std::int32_t>(block_blocks(info));
  }
  // The next free block has to be set before the header is written, since the reopened file is
  // expected to report it.
  memo_set_next_free(m.get(), block);
  ASSERT_EQ(memo_write_header(m.get()), 0);
  ASSERT_EQ(memo_close(m.get()), 0);

  // The name given had no extension, so the record is asked for the file's name; it must still
  // hold it after memo_close.
  const std::string name = memo_name(m.get());
  EXPECT_EQ(fx::read_file(name),
            fx::new_memo_file(kind, bs, "NEW", static_cast<std::uint32_t>(first_block),
                              static_cast<std::uint32_t>(block), placed));

  // Read back on a fresh record, as an input file.
  MemoPtr in = new_memo();
  ASSERT_EQ(memo_open(in.get(), name.c_str(), kind, 0), 0);
  EXPECT_EQ(memo_block_size(in.get()), bs);
  EXPECT_EQ(memo_next_free(in.get()), block);
  // The last memo ends inside a block, since neither 1502 nor 1508 bytes is a multiple of a block
  // size used here, and that block counts in full.
  EXPECT_EQ(memo_total_blocks(in.get()), block);
  // block_read reports the layout it found in the block, not the kind of the file, so 0xCB and
  // 0x03 come back as 0x8B.
  const MemoKind read_kind = kind == 0x83 || kind == 0xF5 ? kind : MemoKind{0x8B};
  std::vector<std::uint8_t> scratch(bs);
  for (const fx::Placed& p : placed) {
    SCOPED_TRACE(p.data.size());
    MemoBlockInfo* got = memo_block_info(in.get());
    ASSERT_EQ(block_read(got, memo_slot(in.get()), kind, bs, scratch.data(), bs,
                         static_cast<std::int32_t>(p.block), nullptr),
              0);
    EXPECT_EQ(block_kind(got), read_kind);
    EXPECT_EQ(block_chain(got), MEMO_IN_USE);
    EXPECT_EQ(block_length(got), static_cast<std::int32_t>(p.data.size()));
    // Reading counts one end byte: the block a second one begins holds
    // nothing of the memo.
    const std::size_t end_byte = kind == 0x83 ? 1 : 8;
    // Rounded up by adding bs - 1 before dividing: 511 bytes in dBASE III give (511 + 1 + 511) /
    // 512 = 1, where writing counted 2.
    EXPECT_EQ(block_blocks(got), (p.data.size() + end_byte + bs - 1) / bs);
    std::string data(p.data.size(), '\0');
    // block_read left the file at the first data byte, so the data is read without a seek.
    ASSERT_EQ(file_read(memo_slot(in.get()), data.data(), static_cast<std::uint16_t>(data.size())),
              static_cast<std::int32_t>(data.size()));
    EXPECT_EQ(data, p.data);
  }
}

// dBASE III is tried with blocks of 512 only, the four other kinds with each of four sizes, which
// makes 17 cases. The smallest size, 64, keeps bs - 9 in the test from wrapping around.
std::vector<RoundTripCase> round_trip_cases() {
  std::vector<RoundTripCase> cases = {{0x83, 512}};
  for (const MemoKind kind : {MemoKind{0x8B}, MemoKind{0xCB}, MemoKind{0xF5}, MemoKind{0x03}}) {
    for (const std::uint16_t bs :
         {std::uint16_t{64}, std::uint16_t{100}, std::uint16_t{512}, std::uint16_t{1024}})
      cases.push_back({kind, bs});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(KindsAndBlockSizes, RoundTrip, testing::ValuesIn(round_trip_cases()),
                         [](const auto& p) {
                           // The kind appears in decimal, so 0x83 with 512 becomes
                           // Kind131Block512. Test names must be unique and made of letters and
                           // digits, which the pair of numbers ensures.
                           return "Kind" + std::to_string(p.param.kind) + "Block" +
                                  std::to_string(p.param.block_size);
                         });

}  // namespace
