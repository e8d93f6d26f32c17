// dbf/record_test.cpp: reading, writing and positioning records, the growth
// of a table, its end-of-file mark and header count, and the record buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbf/dbf_table.h"
#include "fixtures.h"
#include "support/error.h"
#include "support/file_slot.h"
#include "table_test_support.h"

namespace {

using dbftest::describe;
using dbftest::new_table;
using dbftest::slice;
using dbftest::TablePtr;
using dbftest::text_at;
using fx::Bytes;

// Header 97 bytes, records of 9 at 97, 106 and 115.
fx::Table three_records(std::uint8_t version = 0x83) {
  fx::Table t;
  t.version = version;
  t.fields = {{"NAME", 'C', 5}, {"N", 'N', 3}};
  t.rows = {{' ', {"ALPHA", "  1"}}, {'*', {"BRAVO", " 22"}}, {' ', {"CHARL", "333"}}};
  return t;
}

std::string record_text(const fx::Table& t, std::size_t k) {
  return fx::text(slice(t.build(), t.record_at(k), t.record_length()));
}

using Records = dbftest::TableFileTest;

TEST_F(Records, ReadsEveryRecordThenFailsOnOneMore) {
  for (const std::uint8_t version : {std::uint8_t{0x83}, std::uint8_t{0x02}}) {
    SCOPED_TRACE(int{version});
    const fx::Table table = three_records(version);
    const std::string name = write("READ.DBF", table);
    int status = -1;
    TablePtr t = open(name, 0, &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(dbf_record_count(t.get()), 3u);
    const FieldDescriptor* first = dbf_field_at(t.get(), 0);
    const FieldDescriptor* second = dbf_field_at(t.get(), 1);
    for (std::size_t k = 0; k < 3; ++k) {
      ASSERT_EQ(dbf_read_record(t.get()), 0);
      EXPECT_EQ(t->current_record, k + 1);
      EXPECT_EQ(text_at(dbf_record_buffer(t.get()), 9), record_text(table, k));
      EXPECT_EQ(text_at(field_data(first), 5), table.rows[k].values[0]);
      EXPECT_EQ(text_at(field_data(second), 3), table.rows[k].values[1]);
    }
    EXPECT_EQ(dbf_read_record(t.get()), 15);
    EXPECT_EQ(err_code(), 15);
    EXPECT_STREQ(err_item(), "record");
    EXPECT_EQ(err_file(), name);
    EXPECT_EQ(t->current_record, 3u);
  }
}

// A file that ends inside a record, or right behind the last whole one, cuts
// the table short; a read that fails is another thing. Both leave error 15.
TEST_F(Records, TellsARecordCutShortFromAFailedRead) {
  const fx::Table full = three_records();
  for (const std::size_t size : {full.record_at(2), full.record_at(2) + 1, full.record_at(3) - 1}) {
    SCOPED_TRACE(size);
    fx::Table table = full;
    table.truncate_to = size;
    int status = -1;
    TablePtr t = open(write("CUT.DBF", table), 0, &status);
    ASSERT_EQ(status, 0);
    for (int k = 0; k < 2; ++k) ASSERT_EQ(dbf_read_next_record(t.get()), DbfRead::kWhole);
    EXPECT_EQ(dbf_read_next_record(t.get()), DbfRead::kCutShort);
    EXPECT_EQ(err_code(), 15);
    EXPECT_STREQ(err_item(), "record");
    EXPECT_EQ(t->current_record, 2u);
  }
  int status = -1;
  TablePtr t = open(write("GONE.DBF", full), 0, &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(dbf_close(t.get()), 0);
  EXPECT_EQ(dbf_read_next_record(t.get()), DbfRead::kFailed);
  EXPECT_EQ(err_code(), 15);
  EXPECT_STREQ(err_item(), "record");
}

// Positioning inside the table or exactly at its end writes nothing; the
// table has no end-of-file mark, so a mark written would show.
struct SeekCase {
  const char* label;
  int reads_before;
  std::int32_t n;
  int whence;
  std::uint32_t target;  // 3: the position behind the last record
};

struct SeekRecord : dbftest::TableFileTest, testing::WithParamInterface<SeekCase> {};

TEST_P(SeekRecord, PositionsWithoutGrowing) {
  const SeekCase& c = GetParam();
  fx::Table table = three_records();
  table.eof_mark = false;
  const Bytes original = table.build();
  int status = -1;
  TablePtr t = open(write("SEEK.DBF", table), 1, &status);
  ASSERT_EQ(status, 0);
  for (int i = 0; i < c.reads_before; ++i) ASSERT_EQ(dbf_read_record(t.get()), 0);
  err_set_code(0);

  ASSERT_EQ(dbf_seek_record(t.get(), c.n, c.whence), 0);
  EXPECT_EQ(t->current_record, c.target);
  EXPECT_EQ(dbf_record_count(t.get()), 3u);
  EXPECT_EQ(file_tell(dbf_slot(t.get())), static_cast<std::int32_t>(table.record_at(c.target)));
  if (c.target < 3) {
    ASSERT_EQ(dbf_read_record(t.get()), 0);
    EXPECT_EQ(text_at(dbf_record_buffer(t.get()), 9), record_text(table, c.target));
  } else {
    EXPECT_EQ(dbf_read_record(t.get()), 15);
  }
  EXPECT_EQ(bytes_of(t.get()), original);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Whence, SeekRecord, testing::Values(
    SeekCase{"FromStart", 0, 2, 0, 2},
    SeekCase{"BackToStart", 3, 0, 0, 0},
    SeekCase{"FromCountBackOne", 0, -1, 2, 2},
    SeekCase{"RelativeBackOne", 2, -1, 1, 1},
    SeekCase{"RelativeStay", 2, 0, 1, 2},
    SeekCase{"RelativeForward", 0, 1, 1, 1},
    SeekCase{"AtCountFromStart", 0, 3, 0, 3},
    SeekCase{"AtCountFromCount", 1, 0, 2, 3},
    SeekCase{"AtCountRelative", 1, 2, 1, 3}),
    [](const testing::TestParamInfo<SeekCase>& i) { return std::string(i.param.label); });
// clang-format on

// Positioning past the count grows the table in memory only; the end mark
// then goes behind the new last record, and the file holds what it held up
// to there: the old mark, then nothing.
TEST_F(Records, SeekBeyondTheCountGrowsTheTable) {
  struct Case {
    int reads_before;
    std::int32_t n;
    int whence;
  };
  for (const Case& c : {Case{0, 5, 0}, Case{0, 2, 2}, Case{1, 4, 1}}) {
    SCOPED_TRACE(testing::Message() << "whence " << c.whence);
    const fx::Table table = three_records();
    const Bytes original = table.build();
    int status = -1;
    TablePtr t = open(write("GROW.DBF", table), 1, &status);
    ASSERT_EQ(status, 0);
    for (int i = 0; i < c.reads_before; ++i) ASSERT_EQ(dbf_read_record(t.get()), 0);
    ASSERT_EQ(dbf_seek_record(t.get(), c.n, c.whence), 0);
    EXPECT_EQ(t->current_record, 5u);
    EXPECT_EQ(dbf_record_count(t.get()), 5u);
    EXPECT_EQ(file_tell(dbf_slot(t.get())), static_cast<std::int32_t>(table.record_at(5)));
    EXPECT_EQ(bytes_of(t.get()), original);

    ASSERT_EQ(dbf_write_end_mark(t.get()), 0);
    Bytes expect = original;
    expect.resize(table.record_at(5) + 1, 0);
    expect.back() = 0x1A;
    EXPECT_EQ(bytes_of(t.get()), expect);
  }
}

// Writing over a record below the count touches only that record.
TEST_F(Records, OverwriteKeepsCountAndMark) {
  const fx::Table table = three_records();
  const Bytes original = table.build();
  int status = -1;
  TablePtr t = open(write("OVER.DBF", table), 1, &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(dbf_seek_record(t.get(), 1, 0), 0);
  ASSERT_EQ(dbf_read_record(t.get()), 0);
  ASSERT_EQ(dbf_seek_record(t.get(), -1, 1), 0);
  std::uint8_t delta[] = {'D', 'E', 'L', 'T', 'A'};
  field_set_data(dbf_field_at(t.get(), 0), delta, 0);
  ASSERT_EQ(dbf_write_record(t.get()), 0);
  EXPECT_EQ(t->current_record, 2u);
  EXPECT_EQ(dbf_record_count(t.get()), 3u);
  // A relative seek by 0 between a write and a read keeps the position.
  ASSERT_EQ(dbf_seek_record(t.get(), 0, 1), 0);
  ASSERT_EQ(dbf_read_record(t.get()), 0);
  EXPECT_EQ(text_at(dbf_record_buffer(t.get()), 9), record_text(table, 2));
  Bytes expect = original;
  const std::string changed = "*DELTA 22";
  std::copy(changed.begin(), changed.end(),
            expect.begin() + static_cast<std::ptrdiff_t>(table.record_at(1)));
  EXPECT_EQ(bytes_of(t.get()), expect);
}

// Appending to a new table keeps the count in memory and writes no mark; the
// table is finished with its end mark behind the last record and the count
// in its header, once, whatever the number of records.
TEST_F(Records, AppendsAreFinishedWithTheMarkAndTheCount) {
  FieldDescriptor name = describe("NAME", 'C', 5);
  FieldDescriptor* refs[] = {&name};
  const std::string file_name = path("NEW.DBF");
  TablePtr t = new_table();
  ASSERT_EQ(dbf_create(t.get(), file_name.c_str(), 0x83, refs, 1, 1), 0);
  ASSERT_EQ(dbf_header_size(t.get()), 65);
  ASSERT_EQ(dbf_record_size(t.get()), 6);
  FieldDescriptor* field = dbf_field_at(t.get(), 0);
  auto append = [&](const std::string& value) {
    constexpr std::size_t kLength = 5;
    std::string padded = value.substr(0, kLength);
    padded.resize(kLength, '\0');
    std::vector<std::uint8_t> bytes(padded.begin(), padded.end());  // exactly the field's length
    field_set_data(field, bytes.data(), 0);
    return dbf_write_record(t.get());
  };

  for (const char* value : {"REC00", "REC01", "REC02"}) ASSERT_EQ(append(value), 0);
  EXPECT_EQ(dbf_record_count(t.get()), 3u);
  EXPECT_EQ(t->current_record, 3u);
  EXPECT_EQ(file_tell(dbf_slot(t.get())), 65 + 18);
  Bytes file = bytes_of(t.get());
  EXPECT_EQ(file.size(), 65u + 18);
  EXPECT_EQ(slice(file, 4, 4), fx::le32(0));
  EXPECT_EQ(fx::text(slice(file, 65, 18)), " REC00 REC01 REC02");

  ASSERT_EQ(dbf_write_end_mark(t.get()), 0);
  ASSERT_EQ(dbf_write_header(t.get()), 0);
  file = bytes_of(t.get());
  EXPECT_EQ(slice(file, 4, 4), fx::le32(3));
  ASSERT_EQ(file.size(), 65u + 18 + 1);
  EXPECT_EQ(fx::text(slice(file, 64, 20)), "\x0D REC00 REC01 REC02\x1A");

  // A table of no records gets its mark right behind the header.
  TablePtr empty = new_table();
  ASSERT_EQ(dbf_create(empty.get(), path("EMPTY.DBF").c_str(), 0x83, refs, 1, 1), 0);
  ASSERT_EQ(dbf_write_end_mark(empty.get()), 0);
  ASSERT_EQ(dbf_write_header(empty.get()), 0);
  file = bytes_of(empty.get());
  EXPECT_EQ(slice(file, 4, 4), fx::le32(0));
  ASSERT_EQ(file.size(), 65u + 1);
  EXPECT_EQ(slice(file, 64, 2), Bytes({0x0D, 0x1A}));
}

// The count reaches the file only by a header rewrite, which writes no mark.
TEST_F(Records, HeaderRewriteStoresCountOfAppendsWithoutMark) {
  FieldDescriptor name = describe("NAME", 'C', 5);
  FieldDescriptor* refs[] = {&name};
  const std::string file_name = path("NEW.DBF");
  TablePtr t = new_table();
  ASSERT_EQ(dbf_create(t.get(), file_name.c_str(), 0x03, refs, 1, 1), 0);
  ASSERT_EQ(dbf_write_record(t.get()), 0);
  ASSERT_EQ(dbf_write_record(t.get()), 0);
  ASSERT_EQ(dbf_write_header(t.get()), 0);
  const Bytes file = bytes_of(t.get());
  EXPECT_EQ(slice(file, 4, 4), fx::le32(2));
  ASSERT_EQ(file.size(), 65u + 12);
  EXPECT_EQ(fx::text(slice(file, 64, 13)), std::string("\x0D").append(12, ' '));
}

// A dBASE II header keeps only the low 16 bits of the count.
TEST_F(Records, Dbase2CountKeepsLow16Bits) {
  const fx::Table table = three_records(0x02);
  int status = -1;
  TablePtr t = open(write("TWO.DBF", table), 1, &status);
  ASSERT_EQ(status, 0);
  const std::uint8_t month = table.date[1];

  ASSERT_EQ(dbf_seek_record(t.get(), 65537, 0), 0);
  EXPECT_EQ(dbf_record_count(t.get()), 65537u);
  ASSERT_EQ(dbf_write_end_mark(t.get()), 0);
  EXPECT_EQ(bytes_of(t.get()).size(), 521u + 65537u * 9 + 1);

  ASSERT_EQ(dbf_write_record_count(0x12345, dbf_slot(t.get()), 2), 0);
  EXPECT_EQ(slice(bytes_of(t.get()), 0, 4), Bytes({0x02, 0x45, 0x23, month}));

  ASSERT_EQ(dbf_write_header(t.get()), 0);
  EXPECT_EQ(slice(bytes_of(t.get()), 1, 2), Bytes({0x01, 0x00}));
}

TEST_F(Records, Dbase3CountTakesFourBytes) {
  const fx::Table table = three_records(0x03);
  int status = -1;
  TablePtr t = open(write("THREE.DBF", table), 1, &status);
  ASSERT_EQ(status, 0);
  err_set_file("CALLER.DBF");
  ASSERT_EQ(dbf_write_record_count(0x89ABCDEF, dbf_slot(t.get()), 0x03), 0);
  EXPECT_STREQ(err_item(), "record count");
  EXPECT_STREQ(err_file(), "CALLER.DBF");
  EXPECT_EQ(slice(bytes_of(t.get()), 3, 6), Bytes({table.date[2], 0xEF, 0xCD, 0xAB, 0x89, 97}));
}

// A count of 2^31 or more is unsigned: positioning at record 0 is no growth,
// and reading stops at the first record the file does not hold.
TEST_F(Records, CountAbove2To31StaysUnsigned) {
  fx::Table table = three_records();
  table.record_count = 0x80000002u;
  const Bytes original = table.build();
  int status = -1;
  TablePtr t = open(write("BIG.DBF", table), 1, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(dbf_record_count(t.get()), 0x80000002u);
  ASSERT_EQ(dbf_read_record(t.get()), 0);
  ASSERT_EQ(dbf_seek_record(t.get(), 0, 0), 0);
  ASSERT_EQ(dbf_seek_record(t.get(), 1, 1), 0);
  EXPECT_EQ(dbf_record_count(t.get()), 0x80000002u);
  for (int k = 1; k < 3; ++k) ASSERT_EQ(dbf_read_record(t.get()), 0);
  EXPECT_EQ(dbf_read_record(t.get()), 15);
  EXPECT_STREQ(err_item(), "record");
  EXPECT_EQ(bytes_of(t.get()), original);

  testing::internal::CaptureStdout();
  dbf_print_info(t.get());
  std::fflush(stdout);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("\t   # of records: 2147483650\n"),
            std::string::npos);
}

// ---- Failures of record operations ------------------------------------------

struct RecordFailure {
  const char* label;
  std::function<int(DbfTable*)> op;
  int code;
  const char* item;
  std::uint32_t current_after;
};

struct RecordFails : dbftest::TableFileTest, testing::WithParamInterface<RecordFailure> {};

// The table is open read-only and positioned at record 1.
TEST_P(RecordFails, WithCodeAndItem) {
  const RecordFailure& c = GetParam();
  const fx::Table table = three_records();
  const std::string name = write("FAIL.DBF", table);
  int status = -1;
  TablePtr t = open(name, 0, &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(dbf_read_record(t.get()), 0);
  err_set_code(0);
  EXPECT_NE(c.op(t.get()), 0);
  EXPECT_EQ(err_code(), c.code);
  EXPECT_STREQ(err_item(), c.item);
  EXPECT_EQ(err_file(), name);
  EXPECT_EQ(t->current_record, c.current_after);
  EXPECT_EQ(fx::read_file(name), table.build());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Steps, RecordFails, testing::Values(
    RecordFailure{"WriteRecord", [](DbfTable* dbf) { return dbf_write_record(dbf); }, 14, "record", 1},
    RecordFailure{"SeekBeforeStart", [](DbfTable* dbf) { return dbf_seek_record(dbf, -20, 1); }, 16,
                  "record", 1},
    RecordFailure{"EndMark", [](DbfTable* dbf) { return dbf_write_end_mark(dbf); }, 14,
                  "eof marker", 1},
    RecordFailure{"HeaderBlock", [](DbfTable* dbf) { return dbf_write_header(dbf); }, 14,
                  "dbf header info", 1}),
    [](const testing::TestParamInfo<RecordFailure>& i) { return std::string(i.param.label); });
// clang-format on

TEST_F(Records, RecordCountFailures) {
  const std::string name = write("COUNT.DBF", three_records());
  int status = -1;
  TablePtr t = open(name, 0, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(dbf_write_record_count(4, dbf_slot(t.get()), 0x83), 14);
  EXPECT_STREQ(err_item(), "record count");
  EXPECT_EQ(dbf_write_record_count(4, -1, 0x83), 16);
  EXPECT_STREQ(err_item(), "record count");
}

// ---- The record buffer -----------------------------------------------------

// A shared buffer is the caller's: the table reads into it and writes from
// it, its own buffer and the descriptors' references stay, and releasing the
// table leaves the borrowed bytes to their owner.
TEST_F(Records, SharedRecordBufferIsBorrowed) {
  const fx::Table table = three_records();
  const auto borrowed = std::make_unique<std::uint8_t[]>(9);  // released after the table
  int status = -1;
  TablePtr t = open(write("SHARE.DBF", table), 1, &status);
  ASSERT_EQ(status, 0);
  std::uint8_t* own = dbf_record_buffer(t.get());
  dbf_set_record_buffer(t.get(), borrowed.get(), 1);
  EXPECT_EQ(dbf_record_buffer(t.get()), borrowed.get());

  ASSERT_EQ(dbf_read_record(t.get()), 0);
  EXPECT_EQ(text_at(borrowed.get(), 9), record_text(table, 0));
  EXPECT_EQ(text_at(own, 9), std::string(9, ' '));
  EXPECT_EQ(field_data(dbf_field_at(t.get(), 0)), own + 1);
  EXPECT_EQ(field_data(dbf_field_at(t.get(), 1)), own + 6);

  const std::string zulu = " ZULU 999";
  std::copy(zulu.begin(), zulu.end(), borrowed.get());
  ASSERT_EQ(dbf_seek_record(t.get(), 2, 0), 0);
  ASSERT_EQ(dbf_write_record(t.get()), 0);
  EXPECT_EQ(fx::text(slice(bytes_of(t.get()), table.record_at(2), 10)), zulu + "\x1A");
  ASSERT_EQ(dbf_close(t.get()), 0);
  t.reset();
  EXPECT_EQ(text_at(borrowed.get(), 9), zulu);
}

// Field lengths that pass the record size get a blank buffer large enough
// for every field; a read fills only the first record_size bytes. Copy mode
// copies exactly record_size bytes.
TEST_F(Records, FieldsBeyondRecordSizeGetBlankRoom) {
  fx::Table table;
  table.version = 0x03;
  table.fields = {{"A", 'C', 5}, {"B", 'C', 5}};
  table.rows = {{' ', {"AAAAA", "BBBBB"}}, {' ', {"CCCCC", "DDDDD"}}};
  table.record_size = 7;
  const Bytes file = table.build();
  int status = -1;
  TablePtr t = open(write("NARROW.DBF", table), 0, &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(dbf_record_size(t.get()), 7);
  const std::uint8_t* buffer = dbf_record_buffer(t.get());
  const FieldDescriptor* b = dbf_field_at(t.get(), 1);
  EXPECT_EQ(field_data(b), buffer + 6);
  EXPECT_EQ(text_at(buffer, 11), std::string(11, ' '));

  for (std::size_t k = 0; k < 2; ++k) {
    ASSERT_EQ(dbf_read_record(t.get()), 0);
    EXPECT_EQ(text_at(buffer, 7), fx::text(slice(file, 97 + 7 * k, 7)));
    EXPECT_EQ(text_at(buffer + 7, 4), "    ");
    EXPECT_EQ(text_at(field_data(b), 5), fx::text(slice(file, 97 + 7 * k + 6, 1)) + "    ");
  }

  const auto source = std::make_unique<std::uint8_t[]>(7);  // exactly record_size bytes
  const std::string copied = "*XYZXYZ";
  std::copy(copied.begin(), copied.end(), source.get());
  dbf_set_record_buffer(t.get(), source.get(), 0);
  EXPECT_EQ(dbf_record_buffer(t.get()), buffer);
  EXPECT_EQ(text_at(buffer, 11), copied + "    ");
}

}  // namespace
