// dbf/field_test.cpp: one descriptor written and read back in each layout,
// byte for byte, and the data reference of a descriptor.
#include "dbf/field.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fixtures.h"
#include "support/error.h"
#include "support/file_slot.h"
#include "table_test_support.h"

namespace {

using dbftest::describe;
using dbftest::slice;
using fx::Bytes;

constexpr std::size_t kScratchBytes = 200;

// A scratch file of 0xFF bytes, so that every zero a write leaves is its own.
class FieldFile : public dbftest::TableFileTest {
 protected:
  void TearDown() override {
    if (slot_ >= kFirstFileSlot) file_close(slot_);
    TableFileTest::TearDown();
  }
  std::int16_t scratch(std::size_t size, std::uint16_t mode = FM_UPDATE | FM_BINARY) {
    name_ = path("SCRATCH.BIN");
    fx::write_file(name_, Bytes(size, 0xFF));
    slot_ = file_open(name_.c_str(), mode);
    EXPECT_GE(slot_, kFirstFileSlot);
    return slot_;
  }
  Bytes on_disk() {
    EXPECT_EQ(file_sync(slot_), 0);
    return fx::read_file(name_);
  }

  std::string name_;
  std::int16_t slot_ = -1;
};

Bytes image(std::size_t width, std::initializer_list<std::pair<std::size_t, std::uint8_t>> set) {
  Bytes out(width, 0);
  for (const auto& [at, value] : set) out[at] = value;
  return out;
}

Bytes with_name(Bytes b, const std::string& name) {
  std::copy(name.begin(), name.end(), b.begin());
  return b;
}

struct WriteCase {
  const char* label;
  std::uint8_t version;
  FieldDescriptor field;
  int index;
  std::size_t position;
  Bytes image;  // what the write stores there, 32 or 16 bytes
  // What reading it back gives.
  const char* name;
  std::uint16_t length, decimals;
  std::uint8_t mdx;
};

struct FieldWrite : FieldFile, testing::WithParamInterface<WriteCase> {};

TEST_P(FieldWrite, StoresImageAndReadsItBack) {
  const WriteCase& c = GetParam();
  const std::int16_t slot = scratch(kScratchBytes);
  err_set_file("CALLER.DBF");
  ASSERT_EQ(field_write(&c.field, slot, c.version, c.index), 0);
  EXPECT_EQ(err_code(), 0);
  EXPECT_STREQ(err_item(), "field");
  EXPECT_STREQ(err_file(), "CALLER.DBF");

  Bytes expect(kScratchBytes, 0xFF);
  std::copy(c.image.begin(), c.image.end(),
            expect.begin() + static_cast<std::ptrdiff_t>(c.position));
  EXPECT_EQ(on_disk(), expect);

  std::uint8_t mine[4] = {};
  FieldDescriptor back{};
  back.mdx_flag = 0x55;
  back.data = mine;
  ASSERT_EQ(field_read(&back, slot, c.version, c.index), 0);
  EXPECT_STREQ(field_name(&back), c.name);
  EXPECT_EQ(back.name[10], '\0');
  EXPECT_EQ(field_type(&back), c.field.type);
  EXPECT_EQ(field_length(&back), c.length);
  EXPECT_EQ(back.decimals, c.decimals);
  EXPECT_EQ(back.mdx_flag, c.mdx);
  EXPECT_EQ(field_data(&back), mine) << "reading leaves the data reference alone";
  EXPECT_STREQ(err_file(), "CALLER.DBF");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Layouts, FieldWrite, testing::Values(
    // Other descriptor bytes come out zero; the length and the decimal count
    // keep their low 8 bits.
    WriteCase{"Dbase3ShortName", 0x03, describe("NAME", 'N', 0x1234, 0x0102, 7), 2, 96,
              with_name(image(32, {{11, 'N'}, {16, 0x34}, {17, 0x02}, {31, 7}}), "NAME"),
              "NAME", 0x34, 2, 7},
    WriteCase{"Dbase3TenCharacters", 0x8B, describe("ABCDEFGHIJ", 'M', 10), 0, 32,
              with_name(image(32, {{11, 'M'}, {16, 10}}), "ABCDEFGHIJ"), "ABCDEFGHIJ", 10, 0, 0},
    // A 'C' field's length goes to bytes 16 and 17; its decimal count is not stored.
    WriteCase{"Dbase3LongCharacter", 0x83, describe("TEXT", 'C', 300, 9), 1, 64,
              with_name(image(32, {{11, 'C'}, {16, 0x2C}, {17, 0x01}}), "TEXT"), "TEXT", 300, 0, 0},
    WriteCase{"Dbase3ShortCharacter", 0x03, describe("CODE", 'C', 200, 9, 1), 0, 32,
              with_name(image(32, {{11, 'C'}, {16, 200}, {31, 1}}), "CODE"), "CODE", 200, 0, 1},
    // 16 bytes: length at 12, decimals at 15, no MDX flag.
    WriteCase{"Dbase2", 0x02, describe("NAME", 'N', 0x0120, 0x0203, 7), 1, 24,
              with_name(image(16, {{11, 'N'}, {12, 0x20}, {15, 0x03}}), "NAME"), "NAME", 0x20, 3, 0},
    WriteCase{"Dbase2Character", 0x02, describe("ABCDEFGHIJ", 'C', 300), 3, 56,
              with_name(image(16, {{11, 'C'}, {12, 0x2C}}), "ABCDEFGHIJ"), "ABCDEFGHIJ", 0x2C, 0,
              0}),
    [](const testing::TestParamInfo<WriteCase>& i) { return std::string(i.param.label); });
// clang-format on

// Eleven name bytes without a NUL read as the first ten.
TEST_F(FieldFile, ReadsTenCharactersOfAnUnendedName) {
  const std::int16_t slot = scratch(kScratchBytes);
  FieldDescriptor f = describe("X", 'C', 1);
  ASSERT_EQ(field_write(&f, slot, 0x03, 0), 0);
  ASSERT_EQ(file_seek(slot, 32, 0), 32);
  ASSERT_EQ(file_write(slot, "KLMNOPQRSTU", 11), 11);
  FieldDescriptor back{};
  ASSERT_EQ(field_read(&back, slot, 0x03, 0), 0);
  EXPECT_STREQ(field_name(&back), "KLMNOPQRST");
}

struct IoFailure {
  const char* label;
  bool write;
  std::uint8_t version;
  int index;
  std::size_t file_size;
  bool read_only;
  int code;
};

struct FieldFails : FieldFile, testing::WithParamInterface<IoFailure> {};

TEST_P(FieldFails, WithCodeAndItemField) {
  const IoFailure& c = GetParam();
  const std::int16_t slot =
      scratch(c.file_size, c.read_only ? FM_READ | FM_BINARY : FM_UPDATE | FM_BINARY);
  err_set_file("CALLER.DBF");
  FieldDescriptor f = describe("NAME", 'C', 4);
  const int result = c.write ? field_write(&f, slot, c.version, c.index)
                             : field_read(&f, slot, c.version, c.index);
  EXPECT_EQ(result, c.code);
  EXPECT_EQ(err_code(), c.code);
  EXPECT_STREQ(err_item(), "field");
  EXPECT_STREQ(err_file(), "CALLER.DBF");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Steps, FieldFails, testing::Values(
    IoFailure{"ReadPastEnd", false, 0x03, 1, 64 + 31, false, 15},
    IoFailure{"Dbase2ReadPastEnd", false, 0x02, 1, 24 + 15, false, 15},
    IoFailure{"ReadBeforeStart", false, 0x03, -2, 200, false, 16},
    IoFailure{"Dbase2WriteBeforeStart", true, 0x02, -1, 200, false, 16},
    IoFailure{"WriteToReadOnly", true, 0x03, 0, 200, true, 14}),
    [](const testing::TestParamInfo<IoFailure>& i) { return std::string(i.param.label); });
// clang-format on

// Share mode points the descriptor at the caller's bytes; copy mode then
// writes exactly the field's length into them. Neither mode nor field_delete
// ever releases those bytes.
TEST(FieldData, ShareThenCopyExactlyLengthBytes) {
  auto record = std::make_unique<std::uint8_t[]>(16);
  std::fill_n(record.get(), 16, std::uint8_t{'.'});
  FieldDescriptor* f = field_new();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(err_code(), 0);
  EXPECT_STREQ(err_item(), "field");
  EXPECT_EQ(field_data(f), nullptr);
  f->length = 10;
  field_set_data(f, record.get() + 3, 1);
  EXPECT_EQ(field_data(f), record.get() + 3);

  const auto pointer = std::make_unique<std::uint8_t[]>(10);  // exactly 10 bytes
  const std::string text = "      1234";
  std::copy(text.begin(), text.end(), pointer.get());
  field_set_data(f, pointer.get(), 0);
  EXPECT_EQ(field_data(f), record.get() + 3);
  EXPECT_EQ(dbftest::text_at(record.get(), 16), "...      1234...");
  field_delete(f);
  EXPECT_EQ(dbftest::text_at(record.get(), 16), "...      1234...");
  field_delete(nullptr);
}

// ---- What a field keeps in the memo file ---------------------------------------

struct UseCase {
  char type;
  std::uint16_t length;
  std::uint8_t flags;
  bool visual_foxpro;
  FieldMemoUse use;
  bool binary;
};

std::string use_case_name(const testing::TestParamInfo<UseCase>& i) {
  const UseCase& c = i.param;
  return std::string(1, c.type) + std::to_string(c.length) + (c.flags != 0 ? "Flagged" : "") +
         (c.visual_foxpro ? "Vfp" : "");
}

struct FieldMemoUses : testing::TestWithParam<UseCase> {};

TEST_P(FieldMemoUses, ByTypeWidthAndLayout) {
  const UseCase& c = GetParam();
  FieldDescriptor f{};
  f.type = c.type;
  f.length = c.length;
  f.flags = c.flags;
  EXPECT_EQ(field_memo_use(&f, c.visual_foxpro), c.use);
  EXPECT_EQ(field_memo_is_binary(&f, c.visual_foxpro), c.binary);
}

constexpr auto kNone = FieldMemoUse::kNone;
constexpr auto kText = FieldMemoUse::kText;
constexpr auto kObject = FieldMemoUse::kObject;

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, FieldMemoUses, testing::Values(
    // Memo fields at any width: the driver judges it.
    UseCase{'M', 10, 0, false, kText, false},
    UseCase{'M', 4, 0, false, kText, false},
    UseCase{'M', 8, 0, false, kText, false},
    UseCase{'M', 4, 0, true, kText, false},
    UseCase{'M', 10, 0, true, kText, false},
    // Only Visual FoxPro tables flag binary memo fields.
    UseCase{'M', 4, kFieldFlagBinary, true, kText, true},
    UseCase{'M', 10, kFieldFlagBinary, false, kText, false},
    // General, picture and binary fields of width 10 or 4 outside Visual FoxPro.
    UseCase{'G', 10, 0, false, kObject, true},
    UseCase{'G', 4, 0, false, kObject, true},
    UseCase{'P', 10, 0, false, kObject, true},
    UseCase{'P', 4, 0, false, kObject, true},
    UseCase{'B', 10, 0, false, kObject, true},
    UseCase{'B', 4, 0, false, kObject, true},
    UseCase{'B', 8, 0, false, kNone, false},
    UseCase{'G', 8, 0, false, kNone, false},
    UseCase{'W', 4, 0, false, kNone, false},
    UseCase{'W', 10, 0, false, kNone, false},
    // Visual FoxPro: general and blob fields of width 4; a 'B' is a double.
    UseCase{'G', 4, 0, true, kObject, true},
    UseCase{'W', 4, kFieldFlagBinary, true, kObject, true},
    UseCase{'G', 10, 0, true, kNone, false},
    UseCase{'W', 10, 0, true, kNone, false},
    UseCase{'B', 8, 0, true, kNone, false},
    UseCase{'B', 4, 0, true, kNone, false},
    UseCase{'P', 4, 0, true, kNone, false},
    // Other types never.
    UseCase{'C', 10, 0, false, kNone, false},
    UseCase{'N', 4, 0, false, kNone, false},
    UseCase{'V', 4, kFieldFlagBinary, true, kNone, false},
    UseCase{'Q', 4, kFieldFlagBinary, true, kNone, false}),
    use_case_name);
// clang-format on

}  // namespace
