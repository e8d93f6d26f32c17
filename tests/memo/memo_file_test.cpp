// memo/memo_file_test.cpp: creating, opening and describing memo files: the
// header bytes of each layout, the sizes derived from them, the information
// lines, and the ways opening and creating fail.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fixtures.h"
#include "memo/memo_file.h"
#include "memo_test_support.h"
#include "support/error.h"
#include "support/file_slot.h"

namespace {

using memo_test::MemoPtr;
using memo_test::new_memo;
using memo_test::shown;

using MemoFileTest = memo_test::MemoTest;

// Copies up to count bytes from offset from, clamped to the end of the data, so a file shorter
// than expected gives a shorter slice and a failed comparison instead of a read past the end. With
// 10 bytes, slice(data, 8, 8) gives the last 2, and from = 10 gives an empty result.
fx::Bytes slice(const fx::Bytes& data, std::size_t from, std::size_t count) {
  if (from >= data.size()) return {};
  const std::size_t to = std::min(data.size(), from + count);
  return fx::Bytes(data.begin() + static_cast<std::ptrdiff_t>(from),
                   data.begin() + static_cast<std::ptrdiff_t>(to));
}

// ---- Creating -------------------------------------------------------------

struct CreateCase {
  const char* name;
  MemoKind kind;
  std::uint16_t block_size;
  std::int32_t preset_next_free;  // 0: none
  // The test creates "memo" with no extension, so this is what memo_create has to append for the
  // kind.
  const char* ext;
  // 0xF5 rounds up to whole blocks reaching at least 512 bytes (100 gives 6 * 100 = 600); the
  // other kinds in the table take one block.
  std::uint16_t header_size;
  // Without a preset this is the first block after the header, header_size / block_size, such as
  // 512 / 64 = 8. A preset value is expected back unchanged.
  std::int32_t next_free;
  // In every row this is next_free * block_size: the new file reaches up to the next free block.
  // The preset 49 with 64-byte blocks gives 49 * 64 = 3136 bytes.
  std::int32_t file_size;
};

struct MemoCreate : memo_test::MemoTest, testing::WithParamInterface<CreateCase> {};

// Creates a file from one table row, then checks the result twice: through the accessors of the
// open record, and byte by byte on disk.
TEST_P(MemoCreate, SizesHeaderAndLastByte) {
  const CreateCase& c = GetParam();
  MemoPtr m = new_memo();
  ASSERT_NE(m, nullptr);
  // The preset has to be on the record before memo_create runs, because the length of the new file
  // is worked out from it.
  if (c.preset_next_free != 0) memo_set_next_free(m.get(), c.preset_next_free);
  const std::string given = file("memo");
  ASSERT_EQ(memo_create(m.get(), given.c_str(), c.kind, c.block_size, kMemoCreateNew), 0)
      << err_code() << " " << shown(err_item());
  EXPECT_EQ(err_code(), 0);

  // Open for update, with everything derived.
  const std::string name = given + c.ext;
  EXPECT_EQ(std::string(memo_name(m.get())), name);
  EXPECT_GE(memo_slot(m.get()), kFirstFileSlot);
  EXPECT_EQ(memo_kind(m.get()), c.kind);
  EXPECT_EQ(memo_block_size(m.get()), c.block_size);
  EXPECT_EQ(memo_header_size(m.get()), c.header_size);
  EXPECT_EQ(memo_next_free(m.get()), c.next_free);
  EXPECT_EQ(memo_file_size(m.get()), c.file_size);
  // The division is exact here, as the created sizes are whole multiples of the block size; sizes
  // that need rounding up are covered by the opening tests.
  EXPECT_EQ(memo_total_blocks(m.get()), c.file_size / c.block_size);
  EXPECT_NE(memo_block_info(m.get()), nullptr);

  // The 24 header bytes, nothing written up to the last byte, which is a blank.
  const fx::Bytes bytes = fx::read_file(name);
  // This has to stop the test on a mismatch: the comparisons below compute bytes.size() - 25,
  // which would wrap around for a file of fewer than 25 bytes.
  ASSERT_EQ(bytes.size(), static_cast<std::size_t>(c.file_size));
  // The name "MEMO" is the base name "memo" in upper case, without directory or extension.
  EXPECT_EQ(slice(bytes, 0, 24),
            fx::memo_header(c.kind, c.block_size, static_cast<std::uint32_t>(c.next_free), "MEMO"));
  // The 25 bytes left out are the 24 of the header and the final blank. The smallest row, 64
  // bytes, leaves 39 zero bytes to compare.
  EXPECT_EQ(slice(bytes, 24, bytes.size() - 25), fx::Bytes(bytes.size() - 25, 0));
  EXPECT_EQ(bytes.back(), 0x20);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Layouts, MemoCreate, testing::Values(
    CreateCase{"FoxPro64", 0xF5, 64, 0, ".FPT", 512, 8, 512},
    CreateCase{"FoxPro100", 0xF5, 100, 0, ".FPT", 600, 6, 600},
    CreateCase{"FoxPro512", 0xF5, 512, 0, ".FPT", 512, 1, 512},
    CreateCase{"FoxPro1024", 0xF5, 1024, 0, ".FPT", 1024, 1, 1024},
    CreateCase{"FoxPro64Preset49", 0xF5, 64, 49, ".FPT", 512, 49, 3136},
    CreateCase{"Dbase4Block1024", 0x8B, 1024, 0, ".DBT", 1024, 1, 1024},
    CreateCase{"SqlBlock1024", 0xCB, 1024, 0, ".DBT", 1024, 1, 1024},
    CreateCase{"Dbase4Block100", 0x8B, 100, 0, ".DBT", 100, 1, 100},
    CreateCase{"Dbase4Preset49", 0x8B, 512, 49, ".DBT", 512, 49, 25088},
    CreateCase{"Dbase3", 0x83, 512, 0, ".DBT", 512, 1, 512},
    CreateCase{"OddKind", 0x03, 64, 0, ".DBT", 64, 1, 64}),
    [](const auto& p) { return std::string(p.param.name); });
// clang-format on

TEST_F(MemoFileTest, CreateKeepsAGivenExtension) {
  // ".DBC" is not the extension that goes with kind 0xF5, yet it is kept: the name on the record
  // is the one given, and no second file with ".FPT" added appears.
  MemoPtr m = new_memo();
  const std::string name = file("NEW.DBC");
  ASSERT_EQ(memo_create(m.get(), name.c_str(), 0xF5, 64, kMemoCreateNew), 0);
  EXPECT_EQ(std::string(memo_name(m.get())), name);
  EXPECT_EQ(fx::read_file(name).size(), 512u);
  EXPECT_FALSE(fx::file_exists(name + ".FPT"));
}

struct NameFieldCase {
  const char* name;
  const char* file;  // inside the test's directory; '\' separates directories
  MemoKind kind;
  // Exactly 8 bytes are compared from this pointer, NULs included, so a shorter value must be
  // padded with explicit \0 characters as in the table.
  const char* field;  // header bytes 8-15
};

struct HeaderNameField : memo_test::MemoTest, testing::WithParamInterface<NameFieldCase> {};

// Creates a file, rewrites its header and compares the name field on disk. The field holds the
// first 8 characters of the base name, so "longername.fpt" gives "LONGERNA". Only the last dot
// starts the extension: "a.b.dbt" gives "A.B" and NULs. Kind 0x83 gets 8 blanks whatever the name
// is.
TEST_P(HeaderNameField, BaseNameUpperCasedOrBlanks) {
  const NameFieldCase& c = GetParam();
  std::error_code ec;
  // Needed by the row whose path goes through DATA. The error code overload keeps a failure here
  // from throwing; the creation below would then report it.
  std::filesystem::create_directory(file("DATA"), ec);
  const std::string given = file("") + c.file;
  MemoPtr m = new_memo();
  ASSERT_EQ(memo_create(m.get(), given.c_str(), c.kind, 512, kMemoCreateNew), 0)
      << err_code() << " " << shown(err_item());
  // The header is written again from the record, as after packing.
  memo_set_next_free(m.get(), 7);
  ASSERT_EQ(memo_write_header(m.get()), 0);
  EXPECT_EQ(std::string(memo_name(m.get())), given);  // the name itself is unchanged
  // The file is closed before its bytes are read back, so the comparison sees what the finished
  // file holds.
  ASSERT_EQ(memo_close(m.get()), 0);

  // The record keeps the backslashes it was given, but the file lies in a real subdirectory, so
  // the test turns them into '/' to find it with the ordinary file functions.
  std::string on_disk = given;
  for (char& ch : on_disk) {
    if (ch == '\\') ch = '/';
  }
  const fx::Bytes bytes = fx::read_file(on_disk);
  ASSERT_GE(bytes.size(), 24u);
  EXPECT_EQ(slice(bytes, 8, 8), fx::Bytes(c.field, c.field + 8));
  // Only the name field differs from a header of another name.
  EXPECT_EQ(slice(bytes, 0, 8), slice(fx::memo_header(c.kind, 512, 7, ""), 0, 8));
  // Bytes 16 to 23 follow the name field. Together with bytes 0 to 7, which are compared against a
  // header with next free block 7, they show that the rewrite changed nothing around the name.
  EXPECT_EQ(slice(bytes, 16, 8), slice(fx::memo_header(c.kind, 512, 7, ""), 16, 8));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Names, HeaderNameField, testing::Values(
    NameFieldCase{"BackslashDirectory", "\\DATA\\customer.dbt", 0x8B, "CUSTOMER"},
    NameFieldCase{"OneLetter", "x.dbt", 0x8B, "X\0\0\0\0\0\0\0"},
    NameFieldCase{"Dbase3Blanks", "customer.dbt", 0x83, "        "},
    NameFieldCase{"FoxProCut", "longername.fpt", 0xF5, "LONGERNA"},
    NameFieldCase{"DotInBase", "a.b.dbt", 0xCB, "A.B\0\0\0\0\0"},
    NameFieldCase{"OnlyLettersUpperCased", "mi9_z-q.dbt", 0x8B, "MI9_Z-Q\0"}),
    [](const auto& p) { return std::string(p.param.name); });
// clang-format on

// ---- Opening: what is taken from the header --------------------------------

struct HeaderCase {
  const char* name;
  MemoKind kind;
  fx::Bytes header;  // the first bytes of the file, zero-padded to file_size
  // Need not be a multiple of the block size; several rows end in a partial block on purpose.
  std::size_t file_size;
  std::int32_t next_free;
  // For kind 0x83 this is 512 even where the header says 1024 or 0, since a fresh record does not
  // take the size from such a header.
  std::uint16_t block_size;
  std::uint16_t header_size;
  // Rounded up, so a partial last block counts: 129 bytes in blocks of 64 make 3, and 24 bytes in
  // blocks of 512 make 1.
  std::int32_t total_blocks;
};

// Overwrites bytes starting at offset at and returns the changed copy; the argument is taken by
// value, so the caller's header stays as it was. Positions past the end grow the data one byte at
// a time, and a gap before the first one is filled with zeros.
fx::Bytes patched(fx::Bytes data, std::size_t at, std::initializer_list<std::uint8_t> values) {
  for (const std::uint8_t v : values) {
    if (at >= data.size()) data.resize(at + 1, 0);
    data[at++] = v;
  }
  return data;
}

struct ReadHeader : memo_test::MemoTest, testing::WithParamInterface<HeaderCase> {};

// Opens a file built from the row with a record that has no block size yet, so that what the
// accessors return comes from the header, the kind and the file length alone.
TEST_P(ReadHeader, FreshRecord) {
  const HeaderCase& c = GetParam();
  fx::Bytes content = c.header;
  // Zero padding brings the file to the length of the row, from which the total number of blocks
  // is derived.
  content.resize(c.file_size, 0);
  const std::string name = file("IN.DBT");
  fx::write_file(name, content);
  MemoPtr m = new_memo();
  ASSERT_EQ(memo_open(m.get(), name.c_str(), c.kind, 0), 0)
      << err_code() << " " << shown(err_item());
  EXPECT_EQ(err_code(), 0);
  EXPECT_EQ(memo_next_free(m.get()), c.next_free);
  EXPECT_EQ(memo_block_size(m.get()), c.block_size);
  EXPECT_EQ(memo_header_size(m.get()), c.header_size);
  EXPECT_EQ(memo_file_size(m.get()), static_cast<std::int32_t>(c.file_size));
  EXPECT_EQ(memo_total_blocks(m.get()), c.total_blocks);
  EXPECT_EQ(fx::read_file(name), content);  // opening read-only writes nothing
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Layouts, ReadHeader, testing::Values(
    HeaderCase{"FoxPro", 0xF5, {0, 0, 0, 8, 0, 0, 0, 0x40}, 512, 8, 64, 512, 8},
    HeaderCase{"FoxProBytes4And5Ignored", 0xF5, {0, 0, 0, 9, 0x12, 0x34, 0, 0x40}, 640, 9, 64, 512, 10},
    HeaderCase{"FoxProBlock100", 0xF5, fx::memo_header(0xF5, 100, 6, "X"), 650, 6, 100, 600, 7},
    HeaderCase{"Dbase4", 0x8B, fx::memo_header(0x8B, 512, 0x31, "CUST"), 1000, 0x31, 512, 512, 2},
    HeaderCase{"Dbase4Bytes22And23Ignored", 0x8B,
               patched(fx::memo_header(0x8B, 1024, 3, "CUST"), 22, {0x01, 0x02}), 1024, 3, 1024,
               1024, 1},
    HeaderCase{"Dbase4NameFieldIgnored", 0xCB,
               patched(fx::memo_header(0xCB, 64, 2, ""), 8, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
               129, 2, 64, 64, 3},
    HeaderCase{"Dbase3SaysBlock1024", 0x83, fx::memo_header(0x83, 1024, 5, ""), 1024, 5, 512, 512, 2},
    HeaderCase{"Dbase3SaysBlock0", 0x83, fx::memo_header(0x83, 0, 5, ""), 24, 5, 512, 512, 1},
    HeaderCase{"OddKindLittleEndian", 0x03, fx::memo_header(0x03, 256, 0x0102, "ODD"), 1024, 0x0102,
               256, 256, 4}),
    [](const auto& p) { return std::string(p.param.name); });
// clang-format on

// A block size already on the record wins over the header's: a dBASE III file
// made with 1024-byte blocks is re-opened with them, a fresh record uses 512.
TEST_F(MemoFileTest, BlockSizeOnTheRecordWinsOverTheHeader) {
  // This record goes through create, close and open again, and its block size has to outlive the
  // close for the second half of the test to work.
  MemoPtr m = new_memo();
  const std::string name = file("D3.DBT");
  ASSERT_EQ(memo_create(m.get(), name.c_str(), 0x83, 1024, kMemoCreateNew), 0);
  EXPECT_EQ(memo_block_size(m.get()), 1024);
  EXPECT_EQ(memo_header_size(m.get()), 1024);
  EXPECT_EQ(memo_next_free(m.get()), 1);
  EXPECT_EQ(memo_file_size(m.get()), 1024);
  ASSERT_EQ(memo_close(m.get()), 0);
  EXPECT_EQ(memo_slot(m.get()), -1);
  // Bytes 20 to 23 hold the block size, least significant byte first. The file itself therefore
  // says 1024, and the 512 of the fresh record below does not come from it.
  EXPECT_EQ(slice(fx::read_file(name), 20, 4), fx::le32(1024));

  ASSERT_EQ(memo_open(m.get(), name.c_str(), 0x83, 0), 0);
  EXPECT_EQ(memo_block_size(m.get()), 1024);
  EXPECT_EQ(memo_total_blocks(m.get()), 1);

  // The same 1024-byte file is now counted in blocks of 512, which makes 2 instead of 1.
  MemoPtr fresh = new_memo();
  ASSERT_EQ(memo_open(fresh.get(), name.c_str(), 0x83, 0), 0);
  EXPECT_EQ(memo_block_size(fresh.get()), 512);
  EXPECT_EQ(memo_total_blocks(fresh.get()), 2);
}

// The driver reads an input file with a block size of its own after opening it.
TEST_F(MemoFileTest, BlockSizeSetAfterOpening) {
  const std::string name = file("IN.FPT");
  fx::Bytes content = fx::memo_header(0xF5, 64, 8, "IN");
  content.resize(1000, 0);
  fx::write_file(name, content);
  MemoPtr m = new_memo();
  ASSERT_EQ(memo_open(m.get(), name.c_str(), 0xF5, 0), 0);
  EXPECT_EQ(memo_total_blocks(m.get()), 16);
  // Changing the block size on an open record must also bring the derived values up to date. The
  // header goes from 512 to 6 * 100 = 600 bytes, and the 1000 bytes of the file from 16 blocks of
  // 64 (the last one partial) to 10 of 100.
  memo_set_block_size(m.get(), 100);
  EXPECT_EQ(memo_block_size(m.get()), 100);
  EXPECT_EQ(memo_header_size(m.get()), 600);
  EXPECT_EQ(memo_total_blocks(m.get()), 10);
}

struct BlockSizeCase {
  MemoKind kind;
  std::uint16_t block_size;
  // Put straight on the record, with no file behind it; 0 stands for an empty file and gives 0
  // blocks.
  std::int32_t file_size;
  std::uint16_t header_size;
  std::int32_t total_blocks;
};

// Checks the arithmetic alone, on records that never open a file. For kind 0xF5 a block size of 24
// needs 22 blocks to reach 512, so the header is 528 bytes, while 513 already fits in one block.
TEST(MemoSetBlockSize, HeaderSizeAndTotalBlocks) {
  // clang-format off
  const BlockSizeCase cases[] = {
      // FoxPro: the smallest multiple of the block size that is at least 512.
      {0xF5, 64, 0, 512, 0}, {0xF5, 512, 0, 512, 0}, {0xF5, 100, 0, 600, 0},
      {0xF5, 1000, 0, 1000, 0}, {0xF5, 24, 0, 528, 0}, {0xF5, 513, 0, 513, 0},
      {0xF5, 1, 0, 512, 0}, {0xF5, 65535, 0, 65535, 0},
      // Every other kind: one block.
      {0x8B, 64, 0, 64, 0}, {0x83, 512, 0, 512, 0}, {0xCB, 100, 0, 100, 0}, {0x03, 1000, 0, 1000, 0},
      // Total blocks, the last one counted even when it is not whole.
      {0x8B, 512, 1000, 512, 2}, {0x8B, 512, 1024, 512, 2}, {0x8B, 512, 1025, 512, 3},
      {0xF5, 64, 1000, 512, 16}, {0x83, 512, 1, 512, 1}};
  // clang-format on
  for (const BlockSizeCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << static_cast<int>(c.kind) << " " << c.block_size << " " << c.file_size);
    MemoPtr m = new_memo();
    memo_set_kind(m.get(), c.kind);
    // The kind and the file size are in place before the block size is set, because the header
    // size depends on the first and the block count on the second.
    m->file_size = c.file_size;
    memo_set_block_size(m.get(), c.block_size);
    EXPECT_EQ(memo_block_size(m.get()), c.block_size);
    EXPECT_EQ(memo_header_size(m.get()), c.header_size);
    EXPECT_EQ(memo_total_blocks(m.get()), c.total_blocks);
  }
}

// ---- Information lines ----------------------------------------------------

std::string printed(const MemoFile* m, int brief) {
  // Empties the stdio buffer before capturing starts, so that text printed earlier does not end up
  // in the captured lines.
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  memo_print_info(m, brief);
  // Text still in the buffer has to reach the capture before it is collected, or the returned
  // string could be cut short.
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// Prints one open file in both forms. The brief form leaves out the file size, the next free block
// and the block total; the remaining lines keep their order and wording.
TEST_F(MemoFileTest, InformationLines) {
  const std::string name = file("INFO.DBT");
  fx::Bytes content = fx::memo_header(0x8B, 512, 7, "INFO");
  content.resize(1000, 0);
  fx::write_file(name, content);
  MemoPtr m = new_memo();
  ASSERT_EQ(memo_open(m.get(), name.c_str(), 0x8B, 0), 0);
  EXPECT_EQ(printed(m.get(), 0), "\t       DBT name: " + name +
                                     "\n"
                                     "\t       DBT type: dBASE IV\n"
                                     "\t       DBT size: 1000 bytes\n"
                                     "\t     block size: 512 bytes\n"
                                     "\t    header size: 512 bytes\n"
                                     "\tnext free block: 7\n"
                                     "\t   total blocks: 2\n");
  EXPECT_EQ(printed(m.get(), 1), "\t       DBT name: " + name +
                                     "\n"
                                     "\t       DBT type: dBASE IV\n"
                                     "\t     block size: 512 bytes\n"
                                     "\t    header size: 512 bytes\n");
}

TEST_F(MemoFileTest, InformationLinesOfANewFoxProFile) {
  MemoPtr m = new_memo();
  const std::string given = file("new");
  ASSERT_EQ(memo_create(m.get(), given.c_str(), 0xF5, 64, kMemoCreateNew), 0);
  EXPECT_EQ(printed(m.get(), 1), "\t       DBT name: " + given +
                                     ".FPT\n"
                                     "\t       DBT type: FOXPRO\n"
                                     "\t     block size: 64 bytes\n"
                                     "\t    header size: 512 bytes\n");
  ASSERT_EQ(memo_close(m.get()), 0);
  // The name comes from the record, already with its ".FPT", so this opens the file just created.
  // The full listing then shows 512 / 64 = 8 both as the next free block and as the total.
  ASSERT_EQ(memo_open(m.get(), memo_name(m.get()), 0xF5, 0), 0);
  EXPECT_EQ(printed(m.get(), 0), "\t       DBT name: " + given +
                                     ".FPT\n"
                                     "\t       DBT type: FOXPRO\n"
                                     "\t       DBT size: 512 bytes\n"
                                     "\t     block size: 64 bytes\n"
                                     "\t    header size: 512 bytes\n"
                                     "\tnext free block: 8\n"
                                     "\t   total blocks: 8\n");
}

// No file is needed: name, kind and block size are set by hand. Different kinds can share a type
// name, and a kind without one prints "?" instead of failing.
TEST(MemoPrintInfo, TypeNames) {
  const std::pair<MemoKind, const char*> cases[] = {
      {0x83, "dBASE III"}, {0x8B, "dBASE IV"}, {0xCB, "dBASE IV"}, {0xF5, "FOXPRO"},
      {0x03, "?"},         {0x30, "?"},        {0x0B, "dBASE IV"}};
  for (const auto& [kind, type] : cases) {
    MemoPtr m = new_memo();
    memo_set_name(m.get(), "T.DBT");
    memo_set_kind(m.get(), kind);
    memo_set_block_size(m.get(), 512);
    EXPECT_EQ(printed(m.get(), 1), std::string("\t       DBT name: T.DBT\n\t       DBT type: ") +
                                       type +
                                       "\n\t     block size: 512 bytes\n"
                                       "\t    header size: 512 bytes\n")
        << static_cast<int>(kind);
  }
}

// ---- Failures ---------------------------------------------------------------

TEST_F(MemoFileTest, HeaderShorterThan24Bytes) {
  const std::string name = file("SHORT.DBT");
  // 23 bytes is one short of the header that has to be read.
  fx::write_file(name, slice(fx::memo_header(0x8B, 512, 1, "SHORT"), 0, 23));
  MemoPtr m = new_memo();
  // The return value is -1 here, while the reason, 15, is found only in err_code(); other failures
  // return the code itself, so callers should test for nonzero.
  EXPECT_EQ(memo_open(m.get(), name.c_str(), 0x8B, 0), -1);
  EXPECT_EQ(err_code(), 15);
  EXPECT_EQ(shown(err_item()), "dbt setup");
  EXPECT_EQ(shown(err_file()), name);

  // 24 bytes are enough.
  fx::write_file(name, fx::memo_header(0x8B, 512, 1, "SHORT"));
  // A second record is used so that nothing left over from the failed open can affect this one.
  MemoPtr whole = new_memo();
  EXPECT_EQ(memo_open(whole.get(), name.c_str(), 0x8B, 0), 0);
  EXPECT_EQ(memo_total_blocks(whole.get()), 1);
}

// A name that does not exist and a name that belongs to a directory have to fail alike, with code
// 11 and no slot left on the record.
TEST_F(MemoFileTest, MissingFileOrDirectory) {
  std::error_code ec;
  std::filesystem::create_directory(file("DIR.DBT"), ec);
  for (const char* base : {"missing", "DIR.DBT"}) {
    MemoPtr m = new_memo();
    const std::string given = file(base);
    EXPECT_EQ(memo_open(m.get(), given.c_str(), 0x8B, 1), 11) << base;
    EXPECT_EQ(err_code(), 11);
    // The error names the file that was looked for: "missing" has no extension and gets ".DBT",
    // while "DIR.DBT" already has one and stays as it is.
    const std::string expected = given == file("missing") ? given + ".DBT" : given;
    EXPECT_EQ(shown(err_file()), expected);
    EXPECT_EQ(shown(err_item()), "(none)");
    EXPECT_EQ(memo_slot(m.get()), -1);
  }
  // A failed open must not leave a new file behind.
  EXPECT_FALSE(fx::file_exists(file("missing.DBT")));
}

// With either protecting flag an existing file must be refused with code 21 and keep its bytes;
// with the overwrite flag it is replaced.
TEST_F(MemoFileTest, CreateOverAnExistingFile) {
  const fx::Bytes before = fx::bytes(fx::words(5000, 30));
  for (const int flag : {kMemoCreateNew, kMemoCreateExclusive}) {
    SCOPED_TRACE(flag);
    // Also when the existing name differs only in letter case.
    for (const char* existing : {"OLD.DBT", "old.DBT"}) {
      const std::string path = file(existing);
      fx::write_file(path, before);
      MemoPtr m = new_memo();
      const std::string given = file("OLD");
      EXPECT_EQ(memo_create(m.get(), given.c_str(), 0x8B, 512, flag), 21) << existing;
      EXPECT_EQ(err_code(), 21);
      EXPECT_EQ(shown(err_item()), "create");
      // The error carries the name asked for, even when the file in the way is spelled "old.DBT".
      EXPECT_EQ(shown(err_file()), given + ".DBT");
      EXPECT_EQ(memo_slot(m.get()), -1);
      EXPECT_EQ(fx::read_file(path), before);
      std::error_code ec;
      // Without this removal, OLD.DBT would still be there in the next round and cause the refusal
      // itself, so the "old.DBT" case would prove nothing about letter case.
      std::filesystem::remove(path, ec);
    }
  }

  // Without the flag the file is emptied and made anew.
  const std::string path = file("OLD.DBT");
  fx::write_file(path, before);
  MemoPtr m = new_memo();
  ASSERT_EQ(memo_create(m.get(), path.c_str(), 0x8B, 512, kMemoCreateOverwrite), 0);
  ASSERT_EQ(memo_close(m.get()), 0);
  // The whole file is compared, length included, so leftover bytes of the old content would show
  // up: 24 header bytes, zeros, and a blank as byte 512.
  fx::Bytes expected = fx::memo_header(0x8B, 512, 1, "OLD");
  expected.resize(512, 0);
  expected.back() = 0x20;
  EXPECT_EQ(fx::read_file(path), expected);
}

// A symbolic link counts as a taken name, whether or not its target exists. Creation must neither
// make the target nor change it, and the error names the link, not what it points to.
TEST_F(MemoFileTest, ExclusiveCreateFollowsNoLink) {
  const std::string target = file("target.DBT");
  const std::string link = file("LINK.DBT");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  // Dangling: nothing opens through it, yet the name is taken.
  MemoPtr m = new_memo();
  EXPECT_EQ(memo_create(m.get(), link.c_str(), 0x8B, 512, kMemoCreateExclusive), 21);
  EXPECT_EQ(err_code(), 21);
  EXPECT_EQ(shown(err_item()), "create");
  EXPECT_EQ(shown(err_file()), link);
  // Had the create gone through the dangling link, the target would exist now.
  EXPECT_FALSE(fx::file_exists(target));
  EXPECT_TRUE(std::filesystem::is_symlink(link));

  // Pointing at a file, which stays as it was.
  const fx::Bytes before = fx::bytes("keep these bytes");
  fx::write_file(target, before);
  MemoPtr again = new_memo();
  EXPECT_EQ(memo_create(again.get(), link.c_str(), 0x8B, 512, kMemoCreateExclusive), 21);
  EXPECT_EQ(fx::read_file(target), before);
}

// One path has a missing parent directory, the other is itself a directory. Both give code 10
// rather than the 21 of an existing file, and the item stays "(none)".
TEST_F(MemoFileTest, CreateWhereNoFileCanBe) {
  std::error_code ec;
  std::filesystem::create_directory(file("DIR.DBT"), ec);
  for (const char* base : {"nowhere/NEW.DBT", "DIR.DBT"}) {
    MemoPtr m = new_memo();
    const std::string name = file(base);
    EXPECT_EQ(memo_create(m.get(), name.c_str(), 0x8B, 512, kMemoCreateNew), 10) << base;
    EXPECT_EQ(err_code(), 10);
    EXPECT_EQ(shown(err_file()), name);
    EXPECT_EQ(shown(err_item()), "(none)");
  }
  EXPECT_TRUE(std::filesystem::is_directory(file("DIR.DBT")));
}

// Blocks of no size: refused, never divided by (the child process reports
// whether memo_create failed, or dies).
TEST_F(MemoFileTest, CreateWithBlockSizeZero) {
  for (const MemoKind kind : {MemoKind{0x8B}, MemoKind{0xF5}, MemoKind{0x83}}) {
    // Each kind gets a name of its own, with the kind in decimal (0x8B gives "ZERO139"), so a file
    // left by one round cannot make the next one fail for the wrong reason.
    const std::string name = file("ZERO" + std::to_string(kind));
    // The child exits with 0 only if memo_create returned an error; success gives 1, and a
    // division by zero that kills the process is no normal exit, so both fail the test. The record
    // is released by hand because std::exit does not run the destructors of local objects.
    EXPECT_EXIT(
        {
          MemoFile* m = memo_new();
          const int result = memo_create(m, name.c_str(), kind, 0, kMemoCreateNew);
          if (m->slot >= kFirstFileSlot) file_close(m->slot);
          memo_delete(m);
          std::exit(result != 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "")
        << static_cast<int>(kind);
  }
}

// A header whose block size is 0 cannot be measured in blocks.
TEST_F(MemoFileTest, HeaderBlockSizeZero) {
  struct ZeroCase {
    MemoKind kind;
    fx::Bytes header;
  };
  // The rows with 0x10000 have a nonzero 32-bit field whose low 16 bits are 0, so they must be
  // refused just like a plain 0.
  const ZeroCase cases[] = {{0x8B, fx::memo_header(0x8B, 0, 1, "Z")},
                            {0xCB, fx::memo_header(0xCB, 0, 1, "Z")},
                            {0x03, fx::memo_header(0x03, 0, 1, "Z")},
                            {0xF5, fx::memo_header(0xF5, 0, 8, "Z")},
                            // Only the low 16 bits count.
                            {0xF5, fx::memo_header(0xF5, 0x10000, 8, "Z")},
                            {0x8B, fx::memo_header(0x8B, 0x10000, 1, "Z")}};
  for (const ZeroCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    const std::string name = file("ZERO.DBT");
    fx::Bytes content = c.header;
    content.resize(1024, 0);
    fx::write_file(name, content);
    MemoPtr m = new_memo();
    EXPECT_EQ(memo_open(m.get(), name.c_str(), c.kind, 0), 113);
    EXPECT_EQ(err_code(), 113);
    EXPECT_EQ(shown(err_item()), "block size");
    EXPECT_EQ(shown(err_file()), name);

    // A block size given beforehand (as on the command line) is used instead.
    MemoPtr given = new_memo();
    // Must come before memo_open: a block size already on the record takes the place of the
    // header's 0, and the 1024 bytes then count as 2 blocks of 512.
    memo_set_block_size(given.get(), 512);
    ASSERT_EQ(memo_open(given.get(), name.c_str(), c.kind, 0), 0);
    EXPECT_EQ(memo_block_size(given.get()), 512);
    EXPECT_EQ(memo_total_blocks(given.get()), 2);
  }
}

// The first bytes of a file too large to read whole.
fx::Bytes head_of(const std::string& name, std::size_t count) {
  fx::Bytes out(count, 0);
  std::FILE* f = std::fopen(name.c_str(), "rb");
  // A file that cannot be opened gives an empty result, which differs from any header it is
  // compared with.
  if (f == nullptr) return {};
  // Shrinks the buffer to the bytes actually read, so a short file is not mistaken for one padded
  // with zeros.
  out.resize(std::fread(out.data(), 1, count, f));
  std::fclose(f);
  return out;
}

// Positions of files of 2 GiB and more do not fit in 32 bits.
TEST_F(MemoFileTest, FileOf2GiB) {
  const std::string name = file("HUGE.DBT");
  const fx::Bytes header = fx::memo_header(0x8B, 512, 1, "HUGE");
  fx::write_file(name, header);
  // Extends the file to 2^31 bytes without writing them; the added part reads as zeros. The
  // largest position a signed 32-bit value can hold is 2^31 - 1.
  ASSERT_EQ(::truncate(name.c_str(), off_t{1} << 31), 0);
  MemoPtr m = new_memo();
  EXPECT_EQ(memo_open(m.get(), name.c_str(), 0x8B, 1), 19);
  EXPECT_EQ(err_code(), 19);
  EXPECT_EQ(shown(err_file()), name);
  EXPECT_EQ(shown(err_item()), "(none)");
  // The refused open must leave both the length and the header as they were. Only the first 24
  // bytes are read back, to avoid loading 2 GiB.
  EXPECT_EQ(std::filesystem::file_size(name), std::uintmax_t{1} << 31);
  EXPECT_EQ(head_of(name, 24), header);

  // One byte less still has 32-bit positions.
  ASSERT_EQ(::truncate(name.c_str(), (off_t{1} << 31) - 1), 0);
  // A fresh record for the largest length accepted, 2^31 - 1 = 0x7FFFFFFF, which has to come back
  // from memo_file_size unchanged and positive.
  MemoPtr smaller = new_memo();
  ASSERT_EQ(memo_open(smaller.get(), name.c_str(), 0x8B, 0), 0);
  EXPECT_EQ(memo_file_size(smaller.get()), 0x7FFFFFFF);
}

}  // namespace
