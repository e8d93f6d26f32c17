// dbf/dbf_table_test.cpp: creating and opening tables in both header layouts,
// the descriptor list, the header writer and the information lines.
#include "dbf/dbf_table.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fixtures.h"
#include "support/error.h"
#include "support/file_slot.h"
#include "table_test_support.h"

namespace {

using dbftest::describe;
using dbftest::new_table;
using dbftest::slice;
using dbftest::TablePtr;
using fx::Bytes;

// Offset of the 0x0D byte that ends the descriptor list. dBASE II has an 8-byte block and 16-byte
// descriptors, the layout used here for other versions a 32-byte block and 32-byte descriptors, so
// two fields give 40 and 96.
std::size_t terminator_at(std::uint8_t version, std::size_t fields) {
  return version == 2 ? 8 + 16 * fields : 32 + 32 * fields;
}

// ---- Creating, then opening what was created ------------------------------

struct CreateCase {
  const char* label;
  std::uint8_t version;
  std::vector<FieldDescriptor> fields;
  // Written out as a number instead of being computed, so that an error in the size formula shows.
  // With 32-byte descriptors it is 32 + 32 * fields + 1, so four fields give 161; dBASE II has 521
  // whatever the field count.
  std::uint16_t header_size;
  // One byte for the deletion flag plus the field lengths: 1 + 20 + 12 + 8 + 1 = 42 for the
  // "Dbase3" case. A table without fields still has records of one byte.
  std::uint16_t record_size;
};

struct CreateTable : dbftest::TableFileTest, testing::WithParamInterface<CreateCase> {};

// Checks one created table three ways: through the accessors while it is open, byte by byte in the
// closed file, and through a second table object that knows nothing but what the file says.
TEST_P(CreateTable, WritesHeaderAndDescriptorsAndOpensThemAgain) {
  const CreateCase& c = GetParam();
  // A working copy goes to dbf_create while c.fields stays as the reference, so the comparison at
  // the end of the loop can tell whether the caller's descriptors were changed.
  std::vector<FieldDescriptor> given = c.fields;
  std::vector<FieldDescriptor*> refs;
  for (FieldDescriptor& f : given) refs.push_back(&f);
  const int count = static_cast<int>(refs.size());
  const std::string name = path("NEW");

  TablePtr t = new_table();
  // The name is passed without an extension, and the next check expects ".DBF" to have been added.
  // The last argument demands that no such file exists yet, which holds because the test has
  // written nothing before.
  ASSERT_EQ(dbf_create(t.get(), name.c_str(), c.version, refs.data(), count, 1), 0);
  EXPECT_EQ(dbf_name(t.get()), name + ".DBF");
  EXPECT_EQ(dbf_version(t.get()), c.version);
  EXPECT_EQ(dbf_header_size(t.get()), c.header_size);
  EXPECT_EQ(dbf_record_size(t.get()), c.record_size);
  EXPECT_EQ(dbf_record_count(t.get()), 0u);
  ASSERT_EQ(dbf_field_count(t.get()), count);
  EXPECT_EQ(file_tell(dbf_slot(t.get())), c.header_size) << "positioned at record 0";

  // The table holds descriptors of its own, read back from the file and
  // pointing into its blank record buffer; the caller's stay as they were.
  const std::uint8_t* buffer = dbf_record_buffer(t.get());
  EXPECT_EQ(dbftest::text_at(buffer, c.record_size), std::string(c.record_size, ' '));
  // Byte 0 of the record buffer is the deletion flag, so the first field starts at 1. For NAME,
  // AMOUNT, DAY and FLAG in the "Dbase3" case the offsets are 1, 21, 33 and 41.
  std::size_t offset = 1;
  for (int i = 0; i < count; ++i) {
    const FieldDescriptor& want = c.fields[static_cast<std::size_t>(i)];
    const FieldDescriptor* got = dbf_field_at(t.get(), i);
    SCOPED_TRACE(want.name);
    // The table must not adopt the caller's pointers, since the descriptors in this test belong to
    // a local vector.
    EXPECT_NE(got, refs[static_cast<std::size_t>(i)]);
    EXPECT_STREQ(field_name(got), want.name);
    EXPECT_EQ(field_type(got), want.type);
    EXPECT_EQ(field_length(got), want.length);
    EXPECT_EQ(got->decimals, want.decimals);
    // A dBASE II descriptor has no place for the MDX flag, so it reads back as 0 there whatever
    // the caller set.
    EXPECT_EQ(got->mdx_flag, c.version == 2 ? 0 : want.mdx_flag);
    EXPECT_EQ(field_data(got), buffer + offset);
    offset += want.length;
    EXPECT_STREQ(given[static_cast<std::size_t>(i)].name, want.name);
    EXPECT_EQ(given[static_cast<std::size_t>(i)].length, want.length);
  }
  ASSERT_EQ(dbf_close(t.get()), 0);

  // Only the header: no records, no end-of-file mark.
  const Bytes file = fx::read_file(name + ".DBF");
  ASSERT_EQ(file.size(), c.header_size);
  EXPECT_EQ(file[0], c.version);
  // The position follows from the layout and the field count alone, independent of the header size
  // that the table reported.
  const std::size_t end = terminator_at(c.version, given.size());
  EXPECT_EQ(file[end], 0x0D);
  if (c.version == 2) {
    // dBASE II keeps a 16-bit record count at byte 1 and the record size at byte 6; its block
    // holds no header size, which is why none is checked here.
    EXPECT_EQ(slice(file, 1, 2), Bytes({0, 0}));
    EXPECT_EQ(slice(file, 6, 2), fx::le16(c.record_size));
    // The rest of the fixed 521-byte header is zero. The slice is asked for more than is left and
    // gives what there is: with two fields the terminator is at 40, leaving 520 - 40 = 480 bytes.
    EXPECT_EQ(slice(file, end + 1, 521), Bytes(520 - end, 0));
  } else {
    // Bytes 4 to 11 hold a 32-bit record count, the 16-bit header size and the 16-bit record size,
    // all little-endian.
    EXPECT_EQ(slice(file, 4, 8),
              fx::join({fx::le32(0), fx::le16(c.header_size), fx::le16(c.record_size)}));
    // The terminator is the last byte of the file, so the first appended record would start right
    // behind it.
    EXPECT_EQ(end + 1, file.size());
  }

  // A fresh table takes everything from the file.
  int status = -1;
  // The second open gets no version or field list from the caller, so matching values here can
  // come from nowhere but the file.
  TablePtr again = open(name + ".DBF", 0, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(dbf_version(again.get()), c.version);
  EXPECT_EQ(dbf_header_size(again.get()), c.header_size);
  EXPECT_EQ(dbf_record_size(again.get()), c.record_size);
  EXPECT_EQ(dbf_field_count(again.get()), count);
}

// Shorthand for a 'C' field. The length is 16 bits wide because a character field may be longer
// than 255, as the 300 in "FoxLongCharacter".
FieldDescriptor character(const char* name, std::uint16_t length) {
  return describe(name, 'C', length);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Layouts, CreateTable, testing::Values(
    CreateCase{"Dbase3NoFields", 0x03, {}, 33, 1},
    CreateCase{"Dbase3", 0x03,
               {character("NAME", 20), describe("AMOUNT", 'N', 12, 2), describe("DAY", 'D', 8),
                describe("FLAG", 'L', 1, 0, 1)},
               161, 42},
    CreateCase{"Dbase3Memo", 0x83, {character("TITLE", 10), describe("NOTES", 'M', 10)}, 97, 21},
    CreateCase{"TenCharacterName", 0x8B, {character("ABCDEFGHIJ", 4)}, 65, 5},
    CreateCase{"FoxLongCharacter", 0xF5, {character("TEXT", 300), describe("NOTES", 'M', 10)},
               97, 311},
    CreateCase{"Dbase2", 0x02, {character("NAME", 20), describe("AMOUNT", 'N', 8, 2)}, 521, 29},
    CreateCase{"Dbase2NoFields", 0x02, {}, 521, 1}),
    [](const testing::TestParamInfo<CreateCase>& i) { return std::string(i.param.label); });
// clang-format on

using TableFile = dbftest::TableFileTest;

// The upper limit, where the header size no longer fits a signed 16-bit number: 32 + 32 * 1024 + 1
// = 32801 is above 32767. Code that treats the size as signed would fail here and pass with
// smaller tables.
TEST_F(TableFile, CreatesAndOpensTheMostFields) {
  std::vector<FieldDescriptor> given;
  for (int i = 0; i < DBF_MAX_FIELDS; ++i) {
    given.push_back(describe(dbftest::numbered("F", i).c_str(), 'C', 1));
  }
  std::vector<FieldDescriptor*> refs;
  for (FieldDescriptor& f : given) refs.push_back(&f);
  const std::string name = path("WIDE.DBF");
  TablePtr t = new_table();
  ASSERT_EQ(dbf_create(t.get(), name.c_str(), 0x03, refs.data(), DBF_MAX_FIELDS, 0), 0);
  EXPECT_EQ(dbf_header_size(t.get()), 32801);
  EXPECT_EQ(dbf_record_size(t.get()), 1025);
  ASSERT_EQ(dbf_field_count(t.get()), 1024);
  EXPECT_STREQ(field_name(dbf_field_at(t.get(), 1023)), "F1023");
  // The first field lies at offset 1 and each is one byte long, so field 1023 lies at 1 + 1023 =
  // 1024, the last byte of the 1025-byte record.
  EXPECT_EQ(field_data(dbf_field_at(t.get(), 1023)), dbf_record_buffer(t.get()) + 1024);
  ASSERT_EQ(dbf_close(t.get()), 0);
  EXPECT_EQ(fx::read_file(name).size(), 32801u);
}

// A long 'C' field keeps the high byte of its length in the decimal count.
TEST_F(TableFile, CreatedLongCharacterFieldStoresHighByteInDecimals) {
  // The decimal count of 7 is there to be overwritten: 300 is 0x012C, so the length byte becomes
  // 0x2C and the decimal byte 0x01, and the 7 must not survive.
  FieldDescriptor text = describe("TEXT", 'C', 300, 7);
  FieldDescriptor* refs[] = {&text};
  const std::string name = path("LONG.DBF");
  TablePtr t = new_table();
  ASSERT_EQ(dbf_create(t.get(), name.c_str(), 0x03, refs, 1, 1), 0);
  ASSERT_EQ(dbf_close(t.get()), 0);
  const Bytes file = fx::read_file(name);
  // Bytes 16 and 17 of the first descriptor, which starts at 32. The record size below it is 1 +
  // 300 = 301.
  EXPECT_EQ(slice(file, 32 + 16, 2), Bytes({0x2C, 0x01}));
  EXPECT_EQ(slice(file, 10, 2), fx::le16(301));
}

// ---- Descriptors as found in files -----------------------------------------

TEST_F(TableFile, ReadsDescriptorsFieldByField) {
  fx::Table d3;
  d3.version = 0x03;
  d3.fields = {{"ABCDEFGHIJK", 'C', 10},  // 11 name bytes, no NUL
               {"N200", 'N', 200, 3, 1},  // length byte above 127
               {"LONGTEXT", 'C', 300},    // high byte in the decimal count
               {"NOTES", 'M', 10, 0, 0}};
  // The dBASE II table takes the settings of the first but gets its own field list, without the
  // 300-byte field.
  fx::Table d2 = d3;
  d2.version = 0x02;
  d2.fields = {{"ABCDEFGHIJK", 'C', 10}, {"N200", 'N', 200, 3, 1}, {"NOTES", 'M', 10}};

  // What a descriptor must look like once it is read, as opposed to the bytes in the file; offset
  // counts from the start of the record buffer.
  struct Want {
    const char* name;
    char type;
    std::uint16_t length, decimals;
    std::uint8_t mdx;
    std::size_t offset;
  };
  // The 11-byte name is cut to 10 characters. LONGTEXT shows 0 decimals although that byte is 1 in
  // the file, because there it is part of the length. Offsets add up the lengths behind the
  // deletion flag: 1, 1 + 10 = 11, 11 + 200 = 211, 211 + 300 = 511.
  const std::vector<Want> want3 = {{"ABCDEFGHIJ", 'C', 10, 0, 0, 1},
                                   {"N200", 'N', 200, 3, 1, 11},
                                   {"LONGTEXT", 'C', 300, 0, 0, 211},
                                   {"NOTES", 'M', 10, 0, 0, 511}};
  // The same fields read from 16-byte descriptors. N200 was given an MDX flag of 1, but this
  // layout cannot store it, so 0 is expected.
  const std::vector<Want> want2 = {{"ABCDEFGHIJ", 'C', 10, 0, 0, 1},
                                   {"N200", 'N', 200, 3, 0, 11},
                                   {"NOTES", 'M', 10, 0, 0, 211}};
  for (const auto& [table, want] : {std::pair{d3, want3}, std::pair{d2, want2}}) {
    SCOPED_TRACE(int{table.version});
    int status = -1;
    TablePtr t = open(write("FIELDS.DBF", table), 0, &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(dbf_field_count(t.get()), static_cast<int>(want.size()));
    // The stored record size must agree with the sum of the fields: 1 + 10 + 200 + 300 + 10 = 521
    // for the first table and 221 for the second.
    EXPECT_EQ(dbf_record_size(t.get()), table.record_length());
    for (std::size_t i = 0; i < want.size(); ++i) {
      const FieldDescriptor* f = dbf_field_at(t.get(), static_cast<int>(i));
      EXPECT_STREQ(field_name(f), want[i].name);
      EXPECT_EQ(field_type(f), want[i].type);
      EXPECT_EQ(field_length(f), want[i].length);
      EXPECT_EQ(f->decimals, want[i].decimals);
      EXPECT_EQ(f->mdx_flag, want[i].mdx);
      EXPECT_EQ(field_data(f), dbf_record_buffer(t.get()) + want[i].offset);
    }
  }
}

// The count that the header size allows is an upper bound: the list ends at
// the terminator or at a name that begins with NUL.
struct ListCase {
  const char* label;
  fx::Table table;
  // Names expected in order; their number is also the expected field count, so a field read past
  // the end of the list fails the test.
  std::vector<std::string> names;
};

struct DescriptorList : dbftest::TableFileTest, testing::WithParamInterface<ListCase> {};

TEST_P(DescriptorList, EndsAtTerminatorOrNulName) {
  const ListCase& c = GetParam();
  int status = -1;
  TablePtr t = open(write("LIST.DBF", c.table), 0, &status);
  ASSERT_EQ(status, 0) << err_code() << " " << (err_item() ? err_item() : "");
  ASSERT_EQ(dbf_field_count(t.get()), static_cast<int>(c.names.size()));
  for (std::size_t i = 0; i < c.names.size(); ++i) {
    EXPECT_EQ(field_name(dbf_field_at(t.get(), static_cast<int>(i))), c.names[i]);
  }
  // A list that ends early must not shrink the header: its size stays as stored, and the file is
  // positioned there, where record 0 begins. Deriving the size from the field count would misplace
  // the records.
  EXPECT_EQ(dbf_header_size(t.get()), c.table.header_length());
  EXPECT_EQ(file_tell(dbf_slot(t.get())), static_cast<std::int32_t>(c.table.header_length()));
}

// Header of 32 + 2 * 32 + 1 + 64 = 161 bytes with the terminator at 96. The room behind the block,
// 129 / 32, allows 4 descriptors, so a reader that trusted the size alone would return four
// fields.
fx::Table spare_room() {
  fx::Table t;
  t.version = 0x03;
  t.fields = {{"FIRST", 'C', 5}, {"SECOND", 'N', 3}};
  t.extra_room = 64;  // the header size allows 4 descriptors
  // Descriptor-like bytes behind the terminator are not fields.
  for (std::size_t i = 97; i < 161; ++i) t.patch[i] = static_cast<std::uint8_t>('A' + i % 26);
  return t;
}

// The third descriptor is complete except that its name begins with NUL, which ends the list. The
// explicit length of 7 keeps the text behind the NUL; a plain literal would stop there and give an
// empty name.
fx::Table nul_name() {
  fx::Table t;
  t.version = 0x83;
  t.fields = {{"FIRST", 'C', 5}, {"SECOND", 'N', 3}, {std::string("\0HIDDEN", 7), 'C', 4}};
  return t;
}

// A dBASE II table with numbered two-byte fields. With 32 of them the descriptors end at 8 + 16 *
// 32 = 520, so the terminator takes the last byte of the 521-byte header.
fx::Table dbase2(std::size_t fields) {
  fx::Table t;
  t.version = 0x02;
  for (std::size_t i = 0; i < fields; ++i) t.fields.push_back({dbftest::numbered("F", i), 'C', 2});
  return t;
}

// The expected names for dbase2(n). Both use the same numbering helper, so a smaller n here states
// where the list must have ended.
std::vector<std::string> names(std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(dbftest::numbered("F", i));
  return out;
}

// Three fields put the terminator at 8 + 48 = 56. The padding from 57 to the end of the header is
// filled with letters that would pass for names if the reader went on.
fx::Table dbase2_junk_behind_terminator() {
  fx::Table t = dbase2(3);
  for (std::size_t i = 57; i < 521; ++i) t.patch[i] = 'Q';
  return t;
}

// Offset 8 + 16 * 2 = 40 is the first name byte of the third descriptor, so two fields remain.
fx::Table dbase2_nul_name() {
  fx::Table t = dbase2(3);
  t.patch[8 + 16 * 2] = 0x00;  // the third name begins with NUL
  return t;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Headers, DescriptorList, testing::Values(
    ListCase{"SpareRoomBehindTerminator", spare_room(), {"FIRST", "SECOND"}},
    ListCase{"NulName", nul_name(), {"FIRST", "SECOND"}},
    ListCase{"Dbase2AllThirtyTwo", dbase2(32), names(32)},
    ListCase{"Dbase2JunkBehindTerminator", dbase2_junk_behind_terminator(), names(3)},
    ListCase{"Dbase2NulName", dbase2_nul_name(), names(2)}),
    [](const testing::TestParamInfo<ListCase>& i) { return std::string(i.param.label); });
// clang-format on

// The record buffer is allocated before the field limit is tested.
struct LimitCase {
  const char* label;
  // Replaces the size stored in the header without changing the rest of the file; without a value
  // the builder's own size stays.
  std::optional<std::uint16_t> header_size;
  std::optional<std::uint16_t> record_size;
  int code;
  const char* item;
};

struct FieldLimit : dbftest::TableFileTest, testing::WithParamInterface<LimitCase> {};

// The number of descriptors that a header may hold is (size - 32) / 32, rounded down. 32831 gives
// 1024 and passes; one byte more gives 32800 / 32 = 1025 and fails, even though the file's list
// still has 1024 entries.
TEST_P(FieldLimit, AcceptsAtMost1024Fields) {
  const LimitCase& c = GetParam();
  fx::Table table;
  table.version = 0x03;
  for (int i = 0; i < DBF_MAX_FIELDS; ++i) {
    table.fields.push_back({dbftest::numbered("F", i), 'C', 1});
  }
  table.extra_room = 30;  // the largest header size that still gives 1024 fields
  ASSERT_EQ(table.header_length(), 32831u);
  table.header_size = c.header_size;
  // A record size of 0 fails with 110 on the record buffer. Combined with a header size of 32832
  // it still gives 110 and not 111, which fixes the order of the two checks.
  table.record_size = c.record_size;
  const std::string name = write("LIMIT.DBF", table);
  int status = -1;
  TablePtr t = open(name, 0, &status);
  EXPECT_EQ(status, c.code);
  EXPECT_EQ(err_code(), c.code);
  if (c.code == 0) {
    EXPECT_EQ(dbf_field_count(t.get()), 1024);
  } else {
    EXPECT_STREQ(err_item(), c.item);
    // The failed open must name the file as well as the code and the item, since the caller's
    // message is built from all three.
    EXPECT_EQ(err_file(), name);
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Sizes, FieldLimit, testing::Values(
    LimitCase{"HeaderSize32831", std::nullopt, std::nullopt, 0, nullptr},
    LimitCase{"NoRoomBehindTerminator", 32801, std::nullopt, 0, nullptr},
    LimitCase{"Derived1025", 32832, std::nullopt, 111, "too many fields"},
    LimitCase{"LargestHeader", 65535, std::nullopt, 111, "too many fields"},
    LimitCase{"RecordSizeZero", std::nullopt, 0, 110, "record"},
    LimitCase{"RecordSizeZeroBeforeTooMany", 32832, 0, 110, "record"}),
    [](const testing::TestParamInfo<LimitCase>& i) { return std::string(i.param.label); });
// clang-format on

// A header smaller than its own block gives no fields; record 0 still lies
// at the stored header size.
TEST_F(TableFile, HeaderSizeBelow32GivesNoFields) {
  // The sizes cover nothing at all, part of the block, exactly the block, and one byte less than a
  // whole descriptor: (63 - 32) / 32 is 0.
  for (const std::uint16_t size : {std::uint16_t{0}, std::uint16_t{20}, std::uint16_t{31},
                                   std::uint16_t{32}, std::uint16_t{63}}) {
    SCOPED_TRACE(size);
    fx::Table table;
    table.version = 0x03;
    table.fields = {{"NAME", 'C', 10}};
    table.rows = {{' ', {"ALPHA"}}};
    table.header_size = size;
    int status = -1;
    TablePtr t = open(write("SMALL.DBF", table), 0, &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(dbf_field_count(t.get()), 0);
    EXPECT_EQ(dbf_header_size(t.get()), size);
    // Reading starts at the stored size even where that is inside the header. With size 0 the
    // "record" is the first 11 bytes of the file, version byte included; 11 is the deletion flag
    // plus the 10 bytes of NAME.
    ASSERT_EQ(dbf_read_record(t.get()), 0);
    const Bytes file = table.build();
    EXPECT_EQ(dbftest::text_at(dbf_record_buffer(t.get()), 11), fx::text(slice(file, size, 11)));
  }
}

// ---- Version byte, date stamp, header rewrite ------------------------------

TEST_F(TableFile, VersionSetBeforeOpeningWinsOverTheFile) {
  // A version set on the table before it is opened takes precedence, and 0 means that none was
  // set. The override changes the reported version but not the sizes or the fields, and the next
  // header write puts it into byte 0.
  struct Case {
    std::uint8_t in_file, preset, expect;
  };
  for (const Case& c : {Case{0x03, 0, 0x03}, Case{0x03, 0x8B, 0x8B}, Case{0x83, 0xF5, 0xF5},
                        Case{0xF5, 0x83, 0x83}, Case{0x02, 0, 0x02}}) {
    SCOPED_TRACE(testing::Message() << int{c.in_file} << " preset " << int{c.preset});
    fx::Table table;
    table.version = c.in_file;
    table.fields = {{"NAME", 'C', 10}};
    int status = -1;
    // Opened for update, since the header is written below; the last argument is the version set
    // before opening.
    TablePtr t = open(write("VER.DBF", table), 1, &status, c.preset);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(dbf_version(t.get()), c.expect);
    EXPECT_EQ(dbf_header_size(t.get()), table.header_length());
    EXPECT_EQ(dbf_field_count(t.get()), 1);
    ASSERT_EQ(dbf_write_header(t.get()), 0);
    EXPECT_EQ(dbftest::TableFileTest::bytes_of(t.get())[0], c.expect);
  }
}

TEST_F(TableFile, ReadsTheDateInEachLayout) {
  for (const std::uint8_t version : {std::uint8_t{0x03}, std::uint8_t{0x02}}) {
    fx::Table table;
    table.version = version;
    // Year, month and day, the year counted from 1900, so this is 31 December 2000. In memory the
    // order is the same for both layouts although dBASE II stores 12, 31, 100; three different
    // values make a mixed-up order visible.
    table.date = {100, 12, 31};
    table.fields = {{"NAME", 'C', 10}};
    int status = -1;
    TablePtr t = open(write("DATE.DBF", table), 0, &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(t->update_date[0], 100) << int{version};
    EXPECT_EQ(t->update_date[1], 12) << int{version};
    EXPECT_EQ(t->update_date[2], 31) << int{version};
  }
}

// The local date in the form the table keeps it. tm_year already counts from 1900, while tm_mon
// starts at 0 and needs the 1 added.
std::array<std::uint8_t, 3> today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return {static_cast<std::uint8_t>(local.tm_year), static_cast<std::uint8_t>(local.tm_mon + 1),
          static_cast<std::uint8_t>(local.tm_mday)};
}

// Years since 1900 (2024 is 124), month, day; dBASE II keeps month, day, year.
TEST_F(TableFile, HeaderWriteStampsTodaysDate) {
  for (const std::uint8_t version : {std::uint8_t{0x83}, std::uint8_t{0x02}}) {
    SCOPED_TRACE(int{version});
    fx::Table table;
    table.version = version;
    // An old date, so that a header write which leaves the stamp alone cannot pass.
    table.date = {80, 1, 2};
    table.fields = {{"NAME", 'C', 10}};
    int status = -1;
    TablePtr t = open(write("STAMP.DBF", table), 1, &status);
    ASSERT_EQ(status, 0);
    // The date is taken before and after the write, and either one is accepted. A run that crosses
    // midnight would otherwise fail now and then.
    const auto before = today();
    ASSERT_EQ(dbf_write_header(t.get()), 0);
    const auto after = today();
    const Bytes file = dbftest::TableFileTest::bytes_of(t.get());
    // Brings both layouts into the order year, month, day: dBASE II has the month at byte 3, the
    // day at 4 and the year at 5, the other layout has them in order from byte 1.
    const Bytes stored = version == 2 ? Bytes{file[5], file[3], file[4]} : slice(file, 1, 3);
    const Bytes kept(t->update_date, t->update_date + 3);
    EXPECT_EQ(stored, kept);
    EXPECT_TRUE(kept == Bytes(before.begin(), before.end()) ||
                kept == Bytes(after.begin(), after.end()))
        << int{kept[0]} << "-" << int{kept[1]} << "-" << int{kept[2]};
  }
}

// The rewrite owns the version, date, count, sizes and MDX flag; the other
// header bytes, the descriptors and the room behind the terminator stay.
TEST_F(TableFile, HeaderRewriteKeepsWhatItDoesNotOwn) {
  fx::Table table;
  table.version = 0x03;
  table.fields = {{"NAME", 'C', 6}, {"NOTES", 'M', 10}};
  table.rows = {{' ', {"ANN", "         1"}}};
  table.extra_room = 40;
  // Any value but 0 means that there is a production MDX; 5 is chosen because the rewrite turns it
  // into 1, which a stored 1 would not show.
  table.production_mdx = 5;
  table.code_page = 0x57;
  // Different values in bytes 12 to 27, so that both clearing and shifting them would be noticed.
  // Byte 28 is left to the MDX flag and 29 to the code page; 30 and 31 are marked separately.
  for (std::size_t i = 12; i < 28; ++i) table.patch[i] = static_cast<std::uint8_t>(0x40 + i);
  table.patch[30] = 0xEE;
  table.patch[31] = 0xEF;
  table.patch[96] = 0x00;  // the list ends at a NUL name here, not at 0x0D
  for (std::size_t i = 97; i < 137; ++i) table.patch[i] = 0xA5;
  const Bytes original = table.build();
  // The header is 32 + 2 * 32 + 1 + 40 = 137 bytes, followed by one record of 1 + 6 + 10 = 17 and
  // the end-of-file mark. The offsets patched above rest on this.
  ASSERT_EQ(original.size(), 137u + 17 + 1);

  int status = -1;
  TablePtr t = open(write("KEEP.DBF", table), 1, &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(dbf_field_count(t.get()), 2);
  EXPECT_EQ(t->header_block[kDbfCodePageAt], 0x57);
  // Changing the version in memory does not depend on how the file was opened; the new byte
  // reaches the file with the header write that follows.
  dbf_set_version(t.get(), 0x8B);
  ASSERT_EQ(dbf_write_header(t.get()), 0);
  const Bytes file = dbftest::TableFileTest::bytes_of(t.get());

  // The expected file is the original with the owned bytes replaced. Comparing whole files also
  // catches a write that strays into the records.
  Bytes expect = original;
  expect[0] = 0x8B;
  std::copy(t->update_date, t->update_date + 3, expect.begin() + 1);
  expect[28] = 1;
  expect[96] = 0x0D;  // right behind the last descriptor
  EXPECT_EQ(file, expect);
  EXPECT_EQ(file_tell(dbf_slot(t.get())), 97) << "positioned behind the terminator";
}

// A header that its descriptors fill to the last byte has no terminator; the
// record data begins right behind it, and a rewrite leaves it alone.
TEST_F(TableFile, HeaderRewriteWithoutRoomForTheTerminatorSparesRecordZero) {
  fx::Table table;
  table.fields = {{"NOTES", 'M', 10}};
  table.rows = {{' ', {"         1"}}, {'*', {"         2"}}};
  Bytes original = table.build();
  ASSERT_EQ(original[64], 0x0D);
  // Removing byte 64 moves the records up by one, and the header size at bytes 8 and 9 goes from
  // 65 to 64 to match. Byte 64 is now the deletion flag of record 0.
  original.erase(original.begin() + 64);
  original[8] = 64;
  original[9] = 0;
  int status = -1;
  const std::string name = path("FULL.DBF");
  fx::write_file(name, original);
  TablePtr t = open(name, 1, &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(dbf_field_count(t.get()), 1);
  dbf_set_version(t.get(), 0x8B);
  ASSERT_EQ(dbf_write_header(t.get()), 0);
  // No 0x0D is expected anywhere new. Writing one at 64, where the terminator would go for one
  // field, would replace the deletion flag of the first record.
  Bytes expect = original;
  expect[0] = 0x8B;
  std::copy(t->update_date, t->update_date + 3, expect.begin() + 1);
  EXPECT_EQ(dbftest::TableFileTest::bytes_of(t.get()), expect);
}

TEST_F(TableFile, Dbase2HeaderRewriteTouchesOnlyItsBlockAndTerminator) {
  fx::Table table = dbase2(2);
  table.rows = {{' ', {"AB", "CD"}}};
  // Ends the list with a NUL at 8 + 16 * 2 = 40 instead of 0x0D, so the rewrite has a terminator
  // to put there.
  table.patch[8 + 16 * 2] = 0x00;
  // The padding from 41 up to the end of the header gets a visible filler, which the rewrite must
  // leave in place.
  for (std::size_t i = 41; i < 521; ++i) table.patch[i] = 0x77;
  const Bytes original = table.build();
  int status = -1;
  TablePtr t = open(write("TWO.DBF", table), 1, &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(dbf_field_count(t.get()), 2);
  ASSERT_EQ(dbf_write_header(t.get()), 0);
  Bytes expect = original;
  // The table keeps year, month, day, and dBASE II stores month, day, year, hence the crossed
  // indexes.
  expect[3] = t->update_date[1];
  expect[4] = t->update_date[2];
  expect[5] = t->update_date[0];
  expect[40] = 0x0D;
  EXPECT_EQ(dbftest::TableFileTest::bytes_of(t.get()), expect);
}

// A new table gets the code page mark (and the MDX flag) it was given; the
// other bytes that a rewrite would keep are zero.
TEST_F(TableFile, CreatedTableGetsOnlyTheCodePage) {
  // Both a zero and a non-zero code page, so that neither a fixed mark nor a cleared one can pass.
  for (const std::uint8_t mark : {std::uint8_t{0}, std::uint8_t{0x57}}) {
    SCOPED_TRACE(int{mark});
    FieldDescriptor name = describe("NAME", 'C', 10);
    FieldDescriptor* refs[] = {&name};
    const std::string file_name = path("PAGE.DBF");
    TablePtr t = new_table();
    t->header_block[kDbfCodePageAt] = mark;  // as a model table's header gives it
    dbf_set_production_mdx(t.get(), 1);
    ASSERT_EQ(dbf_create(t.get(), file_name.c_str(), 0x8B, refs, 1, 0), 0);
    EXPECT_EQ(t->header_block[kDbfCodePageAt], mark);
    EXPECT_EQ(t->production_mdx, 1);
    const Bytes file = dbftest::TableFileTest::bytes_of(t.get());
    // The slice starts at byte 12, so index 16 is byte 28, the MDX flag, and index 17 is byte 29,
    // the code page. The other 18 bytes must be zero.
    Bytes expect(20, 0);
    expect[16] = 1;  // byte 28
    expect[17] = mark;
    EXPECT_EQ(slice(file, 12, 20), expect);
  }
}

// ---- Visual FoxPro tables --------------------------------------------------

fx::Table visual_foxpro_table() {
  fx::Table table;
  table.version = fx::kVfpAutoinc;
  table.production_mdx = 0x07;  // table flags: index, memo, database
  table.code_page = 0x03;
  table.backlink = "..\\SHOP.DBC";
  // NOTE is a 4-byte memo field with flags 0x04, and SEQ carries flags 0x0C and two autoincrement
  // values. A header rebuilt from name, type and length alone would not have these.
  table.fields = {{"ID", 'C', 3}, {"NOTE", 'M', 4, 0, 0, 0x04}, {"SEQ", 'I', 4, 0, 0, 0x0C, 9, 1}};
  table.rows = {{' ', {"AAA", fx::vptr(8), fx::vptr(3)}}};
  // Marks bytes 12 to 27, and byte 30 below, so that the copy and rewrite tests can see whether
  // the reserved part of the block is kept.
  for (std::size_t i = 12; i < 28; ++i) table.patch[i] = static_cast<std::uint8_t>(0xA0 + i);
  table.patch[30] = 0x77;
  return table;
}

TEST_F(TableFile, VisualFoxProFieldsAndFlags) {
  int status = -1;
  TablePtr t = open(write("VFP.DBF", visual_foxpro_table()), 0, &status);
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(dbf_is_visual_foxpro(t.get()));
  EXPECT_EQ(dbf_header_size(t.get()), 392) << "the backlink counts";
  ASSERT_EQ(dbf_field_count(t.get()), 3);
  EXPECT_EQ(field_flags(dbf_field_at(t.get(), 1)), 0x04);
  EXPECT_EQ(field_length(dbf_field_at(t.get(), 1)), 4);
  EXPECT_EQ(field_flags(dbf_field_at(t.get(), 2)), 0x0C);
  // Needs no positioning first, because opening leaves the file at record 0.
  ASSERT_EQ(dbf_read_record(t.get()), 0);
  // The memo reference is a 4-byte binary number, low byte first, not digits. It contains NUL
  // bytes, so the comparison needs the explicit length.
  EXPECT_EQ(dbftest::text_at(field_data(dbf_field_at(t.get(), 1)), 4),
            std::string("\x08\0\0\0", 4));
}

// In place the rewrite writes the header block: byte 28 holds the table flags,
// and the descriptors and the backlink are left alone. The terminator goes
// behind the last descriptor, also where the list ended at a NUL name.
TEST_F(TableFile, VisualFoxProHeaderRewriteKeepsFlagsAndLayout) {
  for (const bool nul_ended : {false, true}) {
    SCOPED_TRACE(nul_ended);
    fx::Table table = visual_foxpro_table();
    // 32 + 3 * 32 = 128 is where the terminator stands, right behind the third descriptor.
    if (nul_ended) table.patch[128] = 0x00;
    const Bytes original = table.build();
    int status = -1;
    TablePtr t = open(write("VFP.DBF", table), 1, &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(dbf_write_header(t.get()), 0);
    // Byte 28 does not appear among the changes: it must stay 0x07. Reducing it to 1, as for a
    // dBASE III table, would lose the memo and database flags.
    Bytes expect = original;
    std::copy(t->update_date, t->update_date + 3, expect.begin() + 1);
    // Changes nothing in the first round, where the byte is 0x0D already; in the second it
    // replaces the NUL.
    expect[128] = 0x0D;
    EXPECT_EQ(dbftest::TableFileTest::bytes_of(t.get()), expect);
  }
}

// A new table takes the version byte, bytes 12-31 and the whole header area
// behind the block (displacements, flags, autoincrement values, backlink).
TEST_F(TableFile, CreatedVisualFoxProTableCopiesTheHeaderLayout) {
  const fx::Table table = visual_foxpro_table();
  const Bytes original = table.build();
  int status = -1;
  TablePtr in = open(write("VFP.DBF", table), 0, &status);
  ASSERT_EQ(status, 0);
  TablePtr out = new_table();
  // Has to come before dbf_create: it hands the model's header to the new table, and dbf_create
  // then writes the file from it.
  ASSERT_EQ(dbf_copy_header_layout(out.get(), in.get()), 0);
  const std::string name = path("NEW.DBF");
  // The descriptors are those of the model, so it must stay open until the new table has been
  // created and has its own.
  ASSERT_EQ(dbf_create(out.get(), name.c_str(), dbf_version(in.get()), dbf_fields(in.get()),
                       dbf_field_count(in.get()), 1),
            0);
  EXPECT_EQ(dbf_header_size(out.get()), 392);
  EXPECT_EQ(dbf_record_size(out.get()), 12);
  ASSERT_EQ(dbf_field_count(out.get()), 3);
  EXPECT_EQ(file_tell(dbf_slot(out.get())), 392) << "positioned at record 0";
  Bytes expect(original.begin(), original.begin() + 392);
  std::copy(out->update_date, out->update_date + 3, expect.begin() + 1);
  // Bytes 4 to 7 are the record count. The model has one record, and taking over its count would
  // promise a record that the new file does not hold.
  std::fill(expect.begin() + 4, expect.begin() + 8, 0);  // no records yet
  EXPECT_EQ(dbftest::TableFileTest::bytes_of(out.get()), expect);
}

// The copied list gets its terminator behind the last descriptor when the
// model's ended at a NUL name; a header without room for it gets none.
TEST_F(TableFile, CreatedVisualFoxProTableGetsTheTerminatorWhereThereIsRoom) {
  fx::Table table = visual_foxpro_table();
  table.patch[128] = 0x00;
  Bytes tight = visual_foxpro_table().build();
  // Takes out the terminator and the 263-byte backlink, 264 bytes in all, so the records follow
  // the last descriptor directly. The stored header size is set to 128 to agree.
  tight.erase(tight.begin() + 128, tight.begin() + 392);  // header size 128: no room
  fx::put_le16(tight, 8, 128);
  struct Case {
    const char* label;
    Bytes model;
    std::size_t header;
  };
  for (const Case& c : {Case{"NulEnded", table.build(), 392}, Case{"NoRoom", tight, 128}}) {
    SCOPED_TRACE(c.label);
    const std::string model = path("VFP.DBF"), name = path("NEW.DBF");
    fx::write_file(model, c.model);
    // Both rounds use the same name and create with the must-not-exist flag, so the file of the
    // first round has to go.
    std::filesystem::remove(name);
    int status = -1;
    TablePtr in = open(model, 0, &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(dbf_field_count(in.get()), 3);
    TablePtr out = new_table();
    ASSERT_EQ(dbf_copy_header_layout(out.get(), in.get()), 0);
    ASSERT_EQ(dbf_create(out.get(), name.c_str(), dbf_version(in.get()), dbf_fields(in.get()),
                         dbf_field_count(in.get()), 1),
              0);
    EXPECT_EQ(dbf_field_count(out.get()), 3);
    Bytes expect(c.model.begin(), c.model.begin() + static_cast<std::ptrdiff_t>(c.header));
    std::copy(out->update_date, out->update_date + 3, expect.begin() + 1);
    std::fill(expect.begin() + 4, expect.begin() + 8, 0);
    // With a header size of 128, offset 128 already lies outside the header and would belong to
    // record 0, so nothing is expected there.
    if (c.header > 128) expect[128] = 0x0D;
    EXPECT_EQ(dbftest::TableFileTest::bytes_of(out.get()), expect);
  }
}

// A dBASE III/IV model is copied the same way, into a new table of another
// version byte too, but for byte 28: the new table's production MDX flag.
// A dBASE II model's header has another layout, and its new table is made
// from the fields.
TEST_F(TableFile, CreatedTableCopiesTheModelsHeaderButFromDbase2) {
  fx::Table dbase3;
  dbase3.version = fx::kDbase3Memo;
  dbase3.production_mdx = 1;
  dbase3.fields = {{"NAME", 'C', 8, 0, 1}, {"NOTES", 'M', 10}};
  dbase3.extra_room = 7;
  // This also marks byte 28. The expected result has 0 there, which shows that the new table's own
  // flag is written and not the model's byte.
  for (std::size_t at = 12; at < 32; ++at) dbase3.patch[at] = static_cast<std::uint8_t>(0xC0 + at);
  // Behind a name's NUL, descriptor bytes 12-15 and 18-31, the room behind the terminator.
  for (const int at : {37, 44, 50, 60, 76, 90, 95, 97, 103}) {
    dbase3.patch[static_cast<std::size_t>(at)] = 0xEE;
  }
  // Same fields and settings in the dBASE II layout, with marks of its own: two fields put the
  // terminator at 40, so 41 and 300 both lie in the padding.
  fx::Table dbase2 = dbase3;
  dbase2.version = fx::kDbase2;
  dbase2.patch = {{41, 0xEE}, {300, 0xEE}};
  for (const fx::Table& model : {dbase3, dbase2}) {
    SCOPED_TRACE(int{model.version});
    const std::string model_name = path("MODEL.DBF"), name = path("NEW.DBF");
    fx::write_file(model_name, model.build());
    std::filesystem::remove(name);
    int status = -1;
    TablePtr in = open(model_name, 0, &status);
    ASSERT_EQ(status, 0);
    TablePtr out = new_table();
    ASSERT_EQ(dbf_copy_header_layout(out.get(), in.get()), 0);
    ASSERT_EQ(dbf_create(out.get(), name.c_str(), 0x8B, dbf_fields(in.get()),
                         dbf_field_count(in.get()), 1),
              0);
    Bytes expect;
    if (model.version == fx::kDbase2) {
      // The expected file is built from the fields alone: no marks, no spare room, no records and
      // no end-of-file mark. Only what a dBASE II descriptor can express may reach the new table,
      // which is why the MDX flags are cleared too.
      fx::Table made = model;
      made.version = 0x8B;
      made.production_mdx = 0;
      for (fx::Field& f : made.fields) f.mdx = 0;  // dBASE II descriptors have none
      made.patch.clear();
      made.extra_room = 0;
      made.rows.clear();
      made.eof_mark = false;
      // The new table was stamped with the current date, so the expected header takes it from
      // there instead of from the model.
      made.date = {out->update_date[0], out->update_date[1], out->update_date[2]};
      expect = made.build();
    } else {
      const Bytes original = model.build();
      // The whole header, 32 + 64 + 1 + 7 = 104 bytes, including the marks inside the descriptors
      // and in the spare room.
      expect.assign(original.begin(), original.begin() + 32 + 2 * 32 + 1 + 7);
      expect[0] = 0x8B;
      std::copy(out->update_date, out->update_date + 3, expect.begin() + 1);
      std::fill(expect.begin() + 4, expect.begin() + 8, 0);
      // No production MDX was set on the new table, so the flag is 0 although the model's byte was
      // marked.
      expect[28] = 0;
    }
    EXPECT_EQ(dbftest::TableFileTest::bytes_of(out.get()), expect);
  }
}

TEST_F(TableFile, HeaderLayoutCopyFailsOnATableEndingInsideIt) {
  fx::Table table = visual_foxpro_table();
  table.rows.clear();
  table.eof_mark = false;
  // The header claims 392 bytes and the file ends at 300. The descriptors end at 128, so opening
  // succeeds; the copy needs the header up to its end and is the first to run into the missing
  // part.
  table.truncate_to = 300;
  int status = -1;
  TablePtr in = open(write("CUT.DBF", table), 0, &status);
  ASSERT_EQ(status, 0);
  TablePtr out = new_table();
  EXPECT_EQ(dbf_copy_header_layout(out.get(), in.get()), ERR_READ);
  // The error names the model, whose data is short, and not the new table, which has no file yet.
  EXPECT_EQ(err_file(), path("CUT.DBF"));
  EXPECT_STREQ(err_item(), "dbf header info");
}

// ---- dBASE 7 tables --------------------------------------------------------

fx::Table dbase7_table(std::uint8_t version = fx::kDbase7Memo) {
  fx::Table table;
  table.version = version;
  table.production_mdx = 0x01;
  table.code_page = 0x57;
  table.fields = {{"CUSTOMER_NAME", 'C', 8},
                  {"NOTES", 'M', 10},
                  {"AMOUNT", 'N', 12, 2},
                  {"ID", '+', 4, 0, 1, 0, 0x04000000}};
  // The '+' field holds four binary bytes with NULs among them, so the string needs its explicit
  // length.
  table.rows = {{' ', {"ALICE", "         1", "        1.50", std::string("\0\0\0\1", 4)}}};
  table.properties = fx::join({Bytes{0x02, 0x00, 0x10, 0x00}, fx::bytes("properties!")});
  // Marks bytes 12 to 27 of the block, which a new table copies and a rewrite in place leaves
  // alone.
  for (std::size_t i = 12; i < 28; ++i) table.patch[i] = static_cast<std::uint8_t>(0x10 + i);
  return table;
}

struct Dbase7Case {
  const char* label;
  Bytes file;
  int status;  // 0, or the error code of a failed open (item "field")
  std::uint16_t header_size;
  std::vector<std::string> names;
};

struct Dbase7Header : dbftest::TableFileTest, testing::WithParamInterface<Dbase7Case> {};

// The descriptors are 48 bytes from byte 68; the list ends at the terminator
// (or a NUL name) and is bounded by what the header size holds.
TEST_P(Dbase7Header, ReadsTheDescriptorsInTheirOwnLayout) {
  const Dbase7Case& c = GetParam();
  const std::string name = path("D7.DBF");
  fx::write_file(name, c.file);
  int status = -1;
  TablePtr t = open(name, 0, &status);
  // A failed open ends the test here; the header size and names of such a case are placeholders
  // and are not compared.
  if (c.status != 0) {
    EXPECT_NE(status, 0);
    EXPECT_EQ(err_code(), c.status);
    EXPECT_STREQ(err_item(), "field");
    return;
  }
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(dbf_is_dbase7(t.get()));
  EXPECT_EQ(dbf_header_size(t.get()), c.header_size);
  ASSERT_EQ(dbf_field_count(t.get()), static_cast<int>(c.names.size()));
  for (std::size_t i = 0; i < c.names.size(); ++i) {
    EXPECT_EQ(field_name(dbf_field_at(t.get(), static_cast<int>(i))), c.names[i]);
  }
  EXPECT_EQ(file_tell(dbf_slot(t.get())), c.header_size) << "positioned at record 0";
}

// The fields of dbase7_table() one by one, as the reader must find them.
TEST_F(TableFile, Dbase7DescriptorFieldByField) {
  int status = -1;
  TablePtr t = open(write("D7.DBF", dbase7_table()), 0, &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(dbf_field_count(t.get()), 4);
  EXPECT_EQ(dbf_header_size(t.get()), 68 + 4 * 48 + 1 + 15);
  EXPECT_EQ(t->production_mdx, 1);
  const FieldDescriptor* amount = dbf_field_at(t.get(), 2);
  EXPECT_EQ(field_type(amount), 'N');
  EXPECT_EQ(field_length(amount), 12);
  EXPECT_EQ(amount->decimals, 2);
  const FieldDescriptor* id = dbf_field_at(t.get(), 3);
  EXPECT_EQ(field_type(id), '+');
  EXPECT_EQ(id->mdx_flag, 1);
  EXPECT_EQ(field_flags(id), 0) << "no field flags in this layout";
  ASSERT_EQ(dbf_read_record(t.get()), 0);
  EXPECT_EQ(dbftest::text_at(field_data(dbf_field_at(t.get(), 1)), 10), "         1");
  // Offset 1 + 8 + 10 + 12 = 31: this layout places the fields in the record the same way as the
  // others, behind one deletion flag.
  EXPECT_EQ(field_data(dbf_field_at(t.get(), 3)), dbf_record_buffer(t.get()) + 31);
}

Bytes d7_bytes(fx::Table table) { return table.build(); }

Bytes d7_without_properties() {
  fx::Table t = dbase7_table();
  t.properties.clear();
  return t.build();
}

// Stores a header size that differs from the real one, to probe the bound (size - 68) / 48. 115
// leaves 47 bytes and gives no field, 116 leaves 48 and gives one, and 67 is below the start of
// the descriptors.
Bytes d7_header_size(std::uint16_t size) {
  fx::Table t = dbase7_table();
  t.rows.clear();
  t.header_size = size;
  return t.build();
}

// The terminator taken out and the header size cut right behind the last
// descriptor: the list ends where the header does.
Bytes d7_no_terminator() {
  fx::Table t = dbase7_table();
  t.properties.clear();
  Bytes file = t.build();
  // The offset, 260, comes from the table description and not from the bytes, so it is still valid
  // for the size written after the byte is gone.
  file.erase(file.begin() + static_cast<std::ptrdiff_t>(t.terminator_at()));
  fx::put_le16(file, 8, static_cast<std::uint32_t>(t.terminator_at()));
  return file;
}

// Index 2 is the third descriptor, at 68 + 2 * 48 = 164. Its name starts with NUL, so two fields
// remain while the header size stays 276.
Bytes d7_nul_name() {
  fx::Table t = dbase7_table();
  t.patch[t.descriptor_at(2)] = 0x00;
  return t.build();
}

// Field properties long enough to hold more descriptors: they are not fields.
Bytes d7_long_properties() {
  fx::Table t = dbase7_table();
  t.properties.assign(150, 'P');
  return t.build();
}

// A name that fills all 32 bytes has no end: its first 31 characters count.
Bytes d7_unended_name() {
  fx::Table t = dbase7_table();
  t.fields[0].name = std::string(32, 'N');
  return t.build();
}

// Cuts the file but leaves the sizes in its header as they were. 68 + 48 + 20 ends inside the
// second descriptor, and 50 ends between the 32-byte block and the descriptors; both are reported
// as a failed "field" read.
Bytes d7_cut(std::size_t size) {
  fx::Table t = dbase7_table();
  t.truncate_to = size;
  return t.build();
}

const std::vector<std::string> kD7Names = {"CUSTOMER_NAME", "NOTES", "AMOUNT", "ID"};

// clang-format off
INSTANTIATE_TEST_SUITE_P(Headers, Dbase7Header, testing::Values(
    Dbase7Case{"FieldProperties", d7_bytes(dbase7_table()), 0, 276, kD7Names},
    Dbase7Case{"Version04", d7_bytes(dbase7_table(fx::kDbase7)), 0, 276, kD7Names},
    Dbase7Case{"NoFieldProperties", d7_without_properties(), 0, 261, kD7Names},
    Dbase7Case{"NoTerminatorNoRoom", d7_no_terminator(), 0, 260, kD7Names},
    Dbase7Case{"NulName", d7_nul_name(), 0, 276, {"CUSTOMER_NAME", "NOTES"}},
    Dbase7Case{"LongFieldProperties", d7_long_properties(), 0, 411, kD7Names},
    Dbase7Case{"UnendedName", d7_unended_name(), 0, 276,
               {std::string(31, 'N'), "NOTES", "AMOUNT", "ID"}},
    Dbase7Case{"HeaderBelow68", d7_header_size(67), 0, 67, {}},
    Dbase7Case{"HeaderOf68", d7_header_size(68), 0, 68, {}},
    Dbase7Case{"RoomForLessThanOne", d7_header_size(115), 0, 115, {}},
    Dbase7Case{"RoomForOne", d7_header_size(116), 0, 116, {"CUSTOMER_NAME"}},
    Dbase7Case{"EndsInDescriptors", d7_cut(68 + 48 + 20), ERR_READ, 0, {}},
    Dbase7Case{"EndsInLanguageDriver", d7_cut(50), ERR_READ, 0, {}}),
    [](const testing::TestParamInfo<Dbase7Case>& i) { return std::string(i.param.label); });
// clang-format on

// In place the rewrite owns the block's version, date, count, sizes and MDX
// flag; the language driver name, the descriptors and the field properties
// stay, and the terminator goes behind the last descriptor.
TEST_F(TableFile, Dbase7HeaderRewriteKeepsItsLayout) {
  fx::Table table = dbase7_table();
  // Puts a NUL at 260, so the rewrite has to turn it into 0x0D, while the properties behind it
  // must stay.
  table.patch[table.terminator_at()] = 0x00;  // a list ended by a NUL byte
  const Bytes original = table.build();
  int status = -1;
  TablePtr t = open(write("D7.DBF", table), 1, &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(dbf_field_count(t.get()), 4);
  EXPECT_EQ(dbf_terminator_position(t.get()), 260);
  ASSERT_EQ(dbf_write_header(t.get()), 0);
  Bytes expect = original;
  std::copy(t->update_date, t->update_date + 3, expect.begin() + 1);
  expect[260] = 0x0D;
  EXPECT_EQ(dbftest::TableFileTest::bytes_of(t.get()), expect);
}

// A new table copies the model's header behind byte 12 whole (byte 28 as it
// is), with its own date and count.
TEST_F(TableFile, CreatedDbase7TableCopiesTheHeaderLayout) {
  fx::Table table = dbase7_table();
  // A value other than 0 and 1, to show that byte 28 is copied as it stands. For a dBASE III model
  // the new table's own flag is written instead.
  table.production_mdx = 0x05;
  const Bytes original = table.build();
  int status = -1;
  TablePtr in = open(write("D7.DBF", table), 0, &status);
  ASSERT_EQ(status, 0);
  TablePtr out = new_table();
  ASSERT_EQ(dbf_copy_header_layout(out.get(), in.get()), 0);
  const std::string name = path("NEW.DBF");
  ASSERT_EQ(dbf_create(out.get(), name.c_str(), dbf_version(in.get()), dbf_fields(in.get()),
                       dbf_field_count(in.get()), 1),
            0);
  EXPECT_EQ(dbf_header_size(out.get()), 276);
  EXPECT_EQ(dbf_record_size(out.get()), 35);
  ASSERT_EQ(dbf_field_count(out.get()), 4);
  EXPECT_STREQ(field_name(dbf_field_at(out.get(), 0)), "CUSTOMER_NAME");
  // The complete 276-byte header of the model, field properties included; just the date and the
  // record count differ.
  Bytes expect(original.begin(), original.begin() + 276);
  std::copy(out->update_date, out->update_date + 3, expect.begin() + 1);
  std::fill(expect.begin() + 4, expect.begin() + 8, 0);
  EXPECT_EQ(dbftest::TableFileTest::bytes_of(out.get()), expect);
}

// Writing a descriptor in this layout puts each part at its own offset.
TEST_F(TableFile, Dbase7DescriptorWrittenInItsLayout) {
  // The name has 20 characters, twice what the 32-byte descriptor gives back, so it would be cut
  // if the wrong layout were used.
  FieldDescriptor f = describe("A_NAME_OF_TWENTY_ONE", 'N', 12, 2, 1);
  const std::string name = path("W.DBF");
  // Makes an empty file, which is then opened for update by its slot number.
  std::FILE* file = std::fopen(name.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fclose(file), 0);
  const std::int16_t slot = file_open(name.c_str(), FM_UPDATE | FM_BINARY);
  ASSERT_GE(slot, 0);
  // Index 1 addresses the second descriptor, at 68 + 48 = 116. Reading it back with the same index
  // checks both directions, and the bytes are compared below because a matching error in both
  // would cancel out.
  ASSERT_EQ(field_write(&f, slot, fx::kDbase7Memo, 1), 0);
  FieldDescriptor back{};
  ASSERT_EQ(field_read(&back, slot, fx::kDbase7Memo, 1), 0);
  ASSERT_EQ(file_close(slot), 0);
  EXPECT_STREQ(back.name, "A_NAME_OF_TWENTY_ONE");
  EXPECT_EQ(back.type, 'N');
  EXPECT_EQ(back.length, 12);
  EXPECT_EQ(back.decimals, 2);
  EXPECT_EQ(back.mdx_flag, 1);
  const Bytes bytes = fx::read_file(name);
  // The file reaches the end of descriptor 1, 68 + 2 * 48 = 164, although no block and no
  // descriptor 0 were written.
  ASSERT_EQ(bytes.size(), 68u + 96);
  // Offsets within the descriptor: name at 0, type at 32, length at 33, decimals at 34 and MDX
  // flag at 37. The bytes in between must be zero.
  Bytes expect(48, 0);
  std::copy_n("A_NAME_OF_TWENTY_ONE", 20, expect.begin());
  expect[32] = 'N';
  expect[33] = 12;
  expect[34] = 2;
  expect[37] = 1;
  EXPECT_EQ(slice(bytes, 68 + 48, 48), expect);
}

// ---- Information lines -----------------------------------------------------

struct InfoCase {
  std::uint8_t version;
  std::uint8_t mdx;
  const char* type;
  // "NO " carries a trailing space to match the width of "YES"; the comparison is byte for byte,
  // so the space counts.
  const char* mdx_text;
};

struct InfoLines : dbftest::TableFileTest, testing::WithParamInterface<InfoCase> {};

TEST_P(InfoLines, EightLinesByteForByte) {
  const InfoCase& c = GetParam();
  fx::Table table;
  table.version = c.version;
  table.production_mdx = c.mdx;
  table.fields = {{"NAME", 'C', 10}};
  table.rows = {{' ', {"ONE"}}, {'*', {"TWO"}}};
  write("INFO.DBF", table);
  int status = -1;
  // Opened without the extension; the first line must still show the full name.
  TablePtr t = open(path("INFO"), 0, &status);
  ASSERT_EQ(status, 0);
  const bool two = c.version == 2;
  std::string expect;
  expect += "\t       DBF name: " + path("INFO.DBF") + "\n";
  expect += std::string("\t       DBF type: ") + c.type + "\n";
  // Visual FoxPro headers hold the 263-byte backlink as well.
  // dBASE 7 headers the language driver name and 48-byte descriptors.
  const bool vfp = table.visual_foxpro(), d7 = table.dbase7();
  // Header plus two records of 11 bytes plus the end-of-file mark. For dBASE III that is 65 + 22 +
  // 1 = 88, for dBASE II 521 + 23 = 544.
  expect += std::string("\t       DBF size: ") +
            (two   ? "544"
             : vfp ? "351"
             : d7  ? "140"
                   : "88") +
            " bytes\n";
  expect += "\t    record size: 11 bytes\n";
  // With one field: 32 + 32 + 1 = 65, Visual FoxPro adds 263 to make 328, and dBASE 7 has 68 + 48
  // + 1 = 117.
  expect += std::string("\t    header size: ") +
            (two   ? "521"
             : vfp ? "328"
             : d7  ? "117"
                   : "65") +
            " bytes\n";
  expect += "\t   # of records: 2\n";
  expect += "\t    # of fields: 1\n";
  expect += std::string("\t production MDX: ") + c.mdx_text + "\n";
  testing::internal::CaptureStdout();
  dbf_print_info(t.get());
  // Empties the stdio buffer into the capture first; text still held there would be missing from
  // the comparison.
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), expect);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Versions, InfoLines, testing::Values(
    InfoCase{0x02, 0, "dBASE II", "NO "},
    InfoCase{0x03, 0, "dBASE III/IV", "NO "},
    InfoCase{0x83, 0, "dBASE III/IV", "NO "},
    InfoCase{0x8B, 1, "dBASE III/IV", "YES"},
    InfoCase{0xF5, 0, "dBASE III/IV", "NO "},  // bit 0x40 set, still not SQL
    InfoCase{0xCB, 0, "SQL Table", "NO "},
    InfoCase{0x43, 0, "SQL Table", "NO "},
    InfoCase{0x63, 9, "SQL System Table", "YES"},
    InfoCase{0x30, 0, "Visual FoxPro", "NO "},
    InfoCase{0x31, 3, "Visual FoxPro", "YES"},
    InfoCase{0x32, 0, "Visual FoxPro", "NO "},
    InfoCase{0x33, 0, "dBASE III/IV", "NO "},
    InfoCase{0x04, 0, "dBASE 7", "NO "},
    InfoCase{0x8C, 1, "dBASE 7", "YES"},
    InfoCase{0x20, 0, "dBASE III/IV", "NO "}),  // bit 0x20 alone
    [](const testing::TestParamInfo<InfoCase>& i) {
      char label[16];
      // Names the case after its version byte, which occurs once in the list, because the test
      // names within a suite must be unique.
      std::snprintf(label, sizeof label, "Version%02X", static_cast<unsigned>(i.param.version));
      return std::string(label);
    });
// clang-format on

// ---- Failures --------------------------------------------------------------

struct OpenFailure {
  const char* label;
  std::optional<Bytes> content;  // the file's bytes; none: no file of that name
  bool directory;                // a directory takes the name instead
  int code;
  const char* item;  // nullptr: no item
};

struct OpenFails : dbftest::TableFileTest, testing::WithParamInterface<OpenFailure> {};

// The table is opened without an extension, yet the error must name the complete file. The cases
// separate a file that cannot be opened (11, no item) from one that ends too soon (15, with the
// part that was being read).
TEST_P(OpenFails, WithCodeItemAndName) {
  const OpenFailure& c = GetParam();
  const std::string name = path("BAD.DBF");
  if (c.directory) {
    // Gives the directory the very name the open looks for, extension included.
    ASSERT_EQ(::mkdir(name.c_str(), 0755), 0);
  }
  if (c.content && c.content->empty()) {
    std::FILE* f = std::fopen(name.c_str(), "wb");  // the builder needs at least one byte
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fclose(f), 0);
  } else if (c.content) {
    fx::write_file(name, *c.content);
  }
  int status = -1;
  // Read-only, so nothing here can create the missing file.
  TablePtr t = open(path("BAD"), 0, &status);
  EXPECT_NE(status, 0);
  EXPECT_EQ(err_code(), c.code);
  EXPECT_EQ(err_file(), name);
  if (c.item == nullptr) {
    EXPECT_EQ(err_item(), nullptr) << err_item();
  } else {
    EXPECT_STREQ(err_item(), c.item);
  }
}

// Shortens the file while its header keeps the full sizes. 31 and 7 are each one byte less than
// the block of their layout; 32 + 32 + 20 and 8 + 16 + 5 end inside the second descriptor.
Bytes cut(fx::Table table, std::size_t size) {
  table.truncate_to = size;
  return table.build();
}

// Fields of 1, 2 and 3 bytes, so a record has 7 bytes with its deletion flag. With 32-byte
// descriptors the header takes 32 + 96 + 1 = 129 bytes.
fx::Table three_fields(std::uint8_t version) {
  fx::Table t;
  t.version = version;
  t.fields = {{"A", 'C', 1}, {"B", 'C', 2}, {"C", 'C', 3}};
  return t;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Files, OpenFails, testing::Values(
    OpenFailure{"Missing", std::nullopt, false, 11, nullptr},
    OpenFailure{"Directory", std::nullopt, true, 11, nullptr},
    OpenFailure{"Empty", Bytes{}, false, 15, "dbf header info"},
    OpenFailure{"ShortHeader", cut(three_fields(0x03), 31), false, 15, "dbf header info"},
    OpenFailure{"VersionByteOnly", Bytes{0x03}, false, 15, "dbf header info"},
    OpenFailure{"Dbase2ShortHeader", cut(three_fields(0x02), 7), false, 15, "dbf header info"},
    OpenFailure{"EndsInDescriptors", cut(three_fields(0x03), 32 + 32 + 20), false, 15, "field"},
    OpenFailure{"EndsBeforeDescriptors", cut(three_fields(0x03), 32), false, 15, "field"},
    OpenFailure{"Dbase2EndsInDescriptors", cut(three_fields(0x02), 8 + 16 + 5), false, 15,
                "field"}),
    [](const testing::TestParamInfo<OpenFailure>& i) { return std::string(i.param.label); });
// clang-format on

TEST_F(TableFile, CreateRefusesAnExistingFileAndLeavesItAlone) {
  fx::Table table = three_fields(0x03);
  table.rows = {{' ', {"A", "BB", "CCC"}}};
  const Bytes original = table.build();
  // An existing file counts in any letter case.
  for (const char* existing : {"OLD.DBF", "old.dbf"}) {
    SCOPED_TRACE(existing);
    const std::string name = write(existing, table);
    FieldDescriptor f = describe("X", 'C', 4);
    FieldDescriptor* refs[] = {&f};
    TablePtr t = new_table();
    const std::string given = path("OLD");
    EXPECT_EQ(dbf_create(t.get(), given.c_str(), 0x03, refs, 1, 1), 21);
    EXPECT_EQ(err_code(), 21);
    EXPECT_STREQ(err_item(), "create");
    // The error gives the name that was asked for, also when the file that stood in the way is
    // spelled "old.dbf".
    EXPECT_EQ(err_file(), given + ".DBF");
    EXPECT_EQ(fx::read_file(name), original);
    // Leaves one spelling at a time, so the second round cannot succeed through the file of the
    // first.
    std::filesystem::remove(name);
  }
}

TEST_F(TableFile, CreateWithoutTheFlagReplacesAnExistingFile) {
  const std::string name = write("OLD.DBF", three_fields(0x03));
  FieldDescriptor f = describe("X", 'C', 4);
  FieldDescriptor* refs[] = {&f};
  TablePtr t = new_table();
  ASSERT_EQ(dbf_create(t.get(), name.c_str(), 0x83, refs, 1, 0), 0);
  ASSERT_EQ(dbf_close(t.get()), 0);
  const Bytes file = fx::read_file(name);
  // 32 + 32 + 1 bytes: the old file had a 129-byte header, so it was emptied first and not merely
  // written over from the start.
  ASSERT_EQ(file.size(), 65u);
  EXPECT_EQ(file[0], 0x83);
  EXPECT_EQ(file[64], 0x0D);
}

// A directory is not a file, whether missing or named as the table.
TEST_F(TableFile, CreateInMissingDirectoryOrOverDirectoryFailsWith10) {
  ASSERT_EQ(::mkdir(path("TAKEN.DBF").c_str(), 0755), 0);
  for (const std::string& name : {path("NO-SUCH-DIR/NEW.DBF"), path("TAKEN.DBF")}) {
    SCOPED_TRACE(name);
    // The code is 10 with and without the flag. A directory of that name does not count as an
    // existing file, which would give 21 when the flag is set.
    for (const int must_not_exist : {1, 0}) {
      TablePtr t = new_table();
      // No descriptors are needed for a table without fields, so a null list goes with a count of
      // 0.
      EXPECT_EQ(dbf_create(t.get(), name.c_str(), 0x03, nullptr, 0, must_not_exist), 10);
      EXPECT_EQ(err_code(), 10);
      EXPECT_EQ(err_file(), name);
      EXPECT_EQ(err_item(), nullptr);
    }
  }
  // The failed call must not leave anything behind: the missing directory is not made, and the
  // existing one is not replaced.
  EXPECT_FALSE(std::filesystem::exists(path("NO-SUCH-DIR")));
  EXPECT_TRUE(std::filesystem::is_directory(path("TAKEN.DBF")));
}

// Names are not cut to any length of their own.
TEST_F(TableFile, LongNamesAreKeptWhole) {
  const std::string base = path(std::string(120, 'N'));
  FieldDescriptor f = describe("X", 'C', 4);
  FieldDescriptor* refs[] = {&f};
  TablePtr t = new_table();
  ASSERT_EQ(dbf_create(t.get(), base.c_str(), 0x03, refs, 1, 1), 0);
  EXPECT_EQ(dbf_name(t.get()), base + ".DBF");
  ASSERT_EQ(dbf_close(t.get()), 0);
  int status = -1;
  TablePtr again = open(base, 0, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(dbf_name(again.get()), base + ".DBF");
  EXPECT_EQ(dbf_field_count(again.get()), 1);
}

// Sizes of 2 GiB or more do not fit the 32-bit positions; the file is not
// touched, even when opened for update.
TEST_F(TableFile, TwoGibibyteFileFailsWith19) {
  fx::Table table = three_fields(0x03);
  table.rows = {{' ', {"A", "BB", "CCC"}}};
  const std::string name = write("HUGE.DBF", table);
  const Bytes original = table.build();
  constexpr off_t kTwoGib = off_t{1} << 31;

  // Grows the file to the largest size a signed 32-bit position can express, 2^31 - 1 =
  // 2147483647, which must still open. One byte more is the first size refused.
  ASSERT_EQ(::truncate(name.c_str(), kTwoGib - 1), 0);
  int status = -1;
  TablePtr fits = open(name, 0, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(dbf_file_size(fits.get()), 2147483647);
  // Lets go of the first table before the file is resized under its name.
  fits.reset();

  ASSERT_EQ(::truncate(name.c_str(), kTwoGib), 0);
  // Opened for update on purpose: this is the mode in which a table could change the file.
  TablePtr t = open(name, 1, &status);
  EXPECT_EQ(status, 19);
  EXPECT_EQ(err_code(), 19);
  EXPECT_EQ(err_file(), name);
  EXPECT_EQ(err_item(), nullptr);
  // The table is released before the file is examined, so a write made while closing would be
  // noticed as well.
  t.reset();
  EXPECT_EQ(std::filesystem::file_size(name), static_cast<std::uintmax_t>(kTwoGib));
  std::FILE* f = std::fopen(name.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // The header, record and end-of-file mark at the start are enough to compare; the rest of the
  // file came from growing it.
  Bytes head(original.size());
  EXPECT_EQ(std::fread(head.data(), 1, head.size(), f), head.size());
  std::fclose(f);
  EXPECT_EQ(head, original);
}

// Names are matched regardless of letter case when no file matches exactly;
// the table keeps the name as it was given.
TEST_F(TableFile, OpensLowerCaseFileThroughUpperCaseName) {
  fx::Table table = three_fields(0x03);
  table.rows = {{' ', {"A", "BB", "CCC"}}};
  write("lower.dbf", table);
  for (const char* given : {"LOWER", "LOWER.DBF", "Lower.Dbf"}) {
    SCOPED_TRACE(given);
    int status = -1;
    TablePtr t = open(path(given), 0, &status);
    ASSERT_EQ(status, 0);
    // An extension is added in upper case when none was given, and otherwise the caller's spelling
    // stays. None of the three names turns into "lower.dbf", the name on disk.
    EXPECT_EQ(dbf_name(t.get()), path(std::string(given) == "LOWER" ? "LOWER.DBF" : given));
    EXPECT_EQ(dbf_field_count(t.get()), 3);
    ASSERT_EQ(dbf_read_record(t.get()), 0);
    // Reading a record shows that the right file was opened and not just a name accepted: the
    // blank deletion flag, then "A", "BB" and "CCC" make 7 bytes.
    EXPECT_EQ(dbftest::text_at(dbf_record_buffer(t.get()), 7), " ABBCCC");
  }
}

}  // namespace
