// support/file_slot_test.cpp: the slot table, positioned transfers, the
// MS-DOS view of names (letter case, '\' separators) when opening, removing and
// renaming, and readers of a slot's file of their own, also on several threads
// at once. Each test works in a fresh directory of its own.
#include "support/file_slot.h"
#include "fixtures.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/file_ops.h"
#include "support/platform.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint16_t kRead = FM_READ | FM_BINARY;
constexpr std::uint16_t kWrite = FM_WRITE | FM_BINARY;
constexpr std::uint16_t kUpdate = FM_UPDATE | FM_BINARY;
// With FM_EXCLUSIVE an open fails when the name is already taken, in whatever letter case, and
// leaves the existing file alone.
constexpr std::uint16_t kCreateNew = FM_WRITE | FM_BINARY | FM_EXCLUSIVE;

// The fixtures' file helpers, on text.
std::string file_bytes(const std::string& name) { return fx::text(fx::read_file(name)); }
void put_file(const std::string& name, const std::string& bytes) {
  fx::write_file(name, fx::bytes(bytes));
}

// The names in a directory, sorted.
std::vector<std::string> entries(const std::string& dir = ".") {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Changes only the letters a to z, independent of the locale; digits, dots and separators pass
// through.
std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// Makes a fresh directory the current one, so the tests can use short relative names, and
// remembers each slot opened through open() so that TearDown can close what a test left open. The
// slot table and the current directory belong to the whole process, which is why both are checked
// or restored around each test.
class FileSlotTest : public testing::Test {
 protected:
  void SetUp() override {
    // The count includes the five standard slots, so it equals kFirstFileSlot when no file is
    // open. Tests that expect slot 5 for their first file depend on this.
    ASSERT_EQ(file_open_count(), kFirstFileSlot) << "an earlier test left files open";
    std::error_code ec;
    saved_cwd_ = fs::current_path(ec);
    ASSERT_FALSE(ec);
    std::string tmpl = (fs::temp_directory_path(ec) / "korvate_slot_XXXXXX").string();
    // mkdtemp replaces the X characters in place, so tmpl holds the real directory name only after
    // this call.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
  }

  // Files are closed before the count is checked, and the process leaves the directory before it
  // is deleted. Staying in a deleted directory would make current_path fail in the next SetUp.
  void TearDown() override {
    for (std::int16_t slot : open_) file_close(slot);
    EXPECT_EQ(file_open_count(), kFirstFileSlot);
    EXPECT_EQ(::chdir(saved_cwd_.c_str()), 0);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::int16_t open(const std::string& name, std::uint16_t mode) {
    const std::int16_t slot = file_open(name.c_str(), mode);
    // A failed open returns -1 and is not recorded, so TearDown closes only slots that were really
    // handed out.
    if (slot >= 0) open_.push_back(slot);
    return slot;
  }

  int close(std::int16_t slot) {
    const int result = file_close(slot);
    // The slot is forgotten only after a successful close. It must have come from open(), since
    // erase needs an element that find really found. Keeping it in the list would make TearDown
    // close it a second time.
    if (result == 0) open_.erase(std::find(open_.begin(), open_.end(), slot));
    return result;
  }

  // Reads from the current position, not from the start of the file. Both 0 at the end and -1 on
  // failure stop the loop, so a read error shows up as text that is too short.
  std::string read_all(std::int16_t slot) {
    std::string out;
    char buf[512];
    for (std::int32_t n; (n = file_read(slot, buf, sizeof buf)) > 0;) {
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }

  std::int32_t write(std::int16_t slot, const std::string& bytes) {
    // The length is narrowed to 16 bits, so one call can pass at most 65535 bytes; a longer string
    // would be written only in part.
    return file_write(slot, bytes.data(), static_cast<std::uint16_t>(bytes.size()));
  }

  fs::path saved_cwd_;
  std::string dir_;
  std::vector<std::int16_t> open_;
};

TEST_F(FileSlotTest, LowestFreeSlotIsHandedOutAgain) {
  put_file("a", "A");
  put_file("b", "B");
  put_file("c", "C");
  EXPECT_EQ(open("a", kRead), 5);
  EXPECT_EQ(open("b", kRead), 6);
  EXPECT_EQ(open("c", kRead), 7);
  EXPECT_EQ(file_open_count(), 8);

  ASSERT_EQ(close(6), 0);
  // The count follows the number of open files, not the highest slot: slots 5 and 7 are in use,
  // which gives 5 + 2 = 7.
  EXPECT_EQ(file_open_count(), 7);
  EXPECT_EQ(file_slot_name(6), nullptr);
  ASSERT_EQ(close(5), 0);

  // The reused slot starts afresh: its own name, position 0, its own file.
  EXPECT_EQ(open("c", kRead), 5);
  // Slot 5 has just been taken again and 7 was never closed, so 6 is the lowest free one.
  ASSERT_EQ(open("new", kWrite), 6);
  EXPECT_STREQ(file_slot_name(6), "new");
  EXPECT_EQ(file_tell(6), 0);
  EXPECT_EQ(write(6, "xyz"), 3);
  EXPECT_EQ(file_tell(6), 3);
  EXPECT_EQ(close(6), 0);
  EXPECT_EQ(file_bytes("new"), "xyz");
  EXPECT_EQ(file_bytes("b"), "B");
  // File c is open in slots 5 and 7 at once; slot 5 reads it from its own beginning.
  EXPECT_EQ(read_all(5), "C");
}

// The fifteen files take slots 5 to 19, so the count reaches 5 + 15 = 20. The same file may be
// open in all of them.
TEST_F(FileSlotTest, AtMostFifteenFilesOpen) {
  put_file("f", "data");
  std::vector<std::int16_t> slots;
  for (int i = 0; i < 15; ++i) {
    slots.push_back(open("f", kRead));
    ASSERT_EQ(slots.back(), 5 + i);
  }
  EXPECT_EQ(file_open_count(), 20);
  // Slots are free, but no further stream may be opened; nothing is created.
  EXPECT_EQ(open("g", kWrite), -1);
  EXPECT_EQ(open("f", kRead), -1);
  EXPECT_EQ(file_slot_name(20), nullptr);
  EXPECT_EQ(file_open_count(), 20);
  // The refused open of g for writing must fail before it touches the directory, or an empty g
  // would be listed here.
  EXPECT_EQ(entries(), std::vector<std::string>{"f"});

  // Index 7 is slot 12, in the middle of the range; closing it makes room for exactly one more
  // file, which gets that number.
  ASSERT_EQ(close(slots[7]), 0);
  EXPECT_EQ(open("f", kRead), slots[7]);
}

// What a run left open goes at once: written bytes reach the file, and every
// slot is free again for the next run.
TEST_F(FileSlotTest, CloseAllFreesEverySlotAndKeepsWhatWasWritten) {
  put_file("f", "data");
  for (int i = 0; i < 14; ++i) ASSERT_GE(open("f", kRead), 5);
  const std::int16_t written = open("new", kWrite);
  ASSERT_GE(written, 5);
  ASSERT_EQ(file_write(written, "xyz", 3), 3);
  EXPECT_EQ(file_open_count(), 20);
  file_close_all();
  EXPECT_EQ(file_open_count(), 5);
  EXPECT_EQ(file_slot_name(5), nullptr);
  EXPECT_EQ(file_bytes("new"), "xyz");
  EXPECT_EQ(open("f", kRead), 5);
  file_close_all();
}

TEST_F(FileSlotTest, ClosingTwiceOrAStandardSlotFails) {
  put_file("f", "data");
  const std::int16_t slot = open("f", kRead);
  ASSERT_GE(slot, 5);
  ASSERT_EQ(close(slot), 0);
  EXPECT_EQ(file_close(slot), -1);
  EXPECT_EQ(file_close(kSlotStderr), -1);
  EXPECT_EQ(file_open_count(), kFirstFileSlot);
  char byte;
  EXPECT_EQ(file_read(slot, &byte, 1), -1);
  EXPECT_EQ(file_write(slot, &byte, 1), -1);
  EXPECT_EQ(file_seek(slot, 0, 0), -1);
}

TEST_F(FileSlotTest, ReadingAtTheEndReturnsZeroAndKeepsPosition) {
  put_file("f", "abcde");
  const std::int16_t slot = open("f", kRead);
  ASSERT_GE(slot, 5);
  char buf[16];
  EXPECT_EQ(file_read(slot, buf, 3), 3);
  EXPECT_EQ(file_tell(slot), 3);
  // Only two of the five bytes are left, so a request for 16 gives a short count and not a
  // failure.
  EXPECT_EQ(file_read(slot, buf, 16), 2);
  EXPECT_EQ(file_tell(slot), 5);
  EXPECT_EQ(file_read(slot, buf, 16), 0);
  EXPECT_EQ(file_read(slot, buf, 16), 0);
  EXPECT_EQ(file_tell(slot), 5);
  // The end of the file is not an error state: positioning reads again.
  EXPECT_EQ(file_seek(slot, 1, 0), 1);
  EXPECT_EQ(file_read(slot, buf, 16), 4);
  EXPECT_EQ(std::string(buf, 4), "bcde");
}

TEST_F(FileSlotTest, LengthKeepsPosition) {
  put_file("empty", "");
  const std::int16_t empty = open("empty", kRead);
  ASSERT_GE(empty, 5);
  EXPECT_EQ(file_length(empty), 0);
  EXPECT_EQ(file_tell(empty), 0);

  std::string data(1000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  put_file("full", data);
  const std::int16_t full = open("full", kRead);
  ASSERT_GE(full, 5);
  // The length is asked for from the middle of the file, so a position left at the end by the
  // measuring would show. The byte read next must be data[100], which is 'w' because 100 % 26 is
  // 22.
  ASSERT_EQ(file_seek(full, 100, 0), 100);
  EXPECT_EQ(file_length(full), 1000);
  EXPECT_EQ(file_tell(full), 100);
  char byte = 0;
  EXPECT_EQ(file_read(full, &byte, 1), 1);
  EXPECT_EQ(byte, data[100]);

  // Of a file being written: what was written so far, buffered or not.
  const std::int16_t out = open("out", kWrite);
  ASSERT_GE(out, 5);
  EXPECT_EQ(write(out, std::string(700, 'x')), 700);
  EXPECT_EQ(file_length(out), 700);
  EXPECT_EQ(file_tell(out), 700);
  // This write follows a length query without a seek. It must land at offset 700, which makes the
  // length 702.
  EXPECT_EQ(write(out, "yz"), 2);
  EXPECT_EQ(file_length(out), 702);
  ASSERT_EQ(close(out), 0);
  EXPECT_EQ(file_bytes("out"), std::string(700, 'x') + "yz");
}

// Counts past one slot operation move in pieces; the end of the file cuts a
// read short, which gives false and leaves the bytes read so far in place.
TEST_F(FileSlotTest, ReadAllAndWriteAllMoveAnyCount) {
  std::string data(3 * kSlotPieceBytes + 7, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 23);
  const std::int16_t out = open("big", kWrite);
  ASSERT_GE(out, 5);
  EXPECT_TRUE(file_write_all(out, data.data(), data.size()));
  EXPECT_TRUE(file_write_all(out, data.data(), 0));
  ASSERT_EQ(close(out), 0);

  const std::int16_t in = open("big", kRead);
  ASSERT_GE(in, 5);
  std::string back(data.size(), '\0');
  EXPECT_TRUE(file_read_all(in, back.data(), back.size()));
  EXPECT_EQ(back, data);
  ASSERT_EQ(file_seek(in, 10, 0), 10);
  std::string past(data.size(), '\0');
  EXPECT_FALSE(file_read_all(in, past.data(), past.size()));
  EXPECT_EQ(past.substr(0, kSlotPieceBytes), data.substr(10, kSlotPieceBytes));
  EXPECT_FALSE(file_read_all(in, past.data(), 1));
  EXPECT_FALSE(file_write_all(in, data.data(), 1));  // opened for reading only
}

// The third argument picks the origin: 0 is the start, 1 the current position and 2 the end. In
// the ten-byte file the end gives 10, four back gives 6 and two forward gives 8.
TEST_F(FileSlotTest, SeekOriginsAndFailure) {
  put_file("f", "0123456789");
  const std::int16_t slot = open("f", kRead);
  ASSERT_GE(slot, 5);
  EXPECT_EQ(file_seek(slot, 0, 2), 10);
  EXPECT_EQ(file_seek(slot, -4, 1), 6);
  EXPECT_EQ(file_seek(slot, 2, 1), 8);
  EXPECT_EQ(file_tell(slot), 8);
  // Beyond the end is no failure; before the start is, and the position stays.
  EXPECT_EQ(file_seek(slot, 5000, 0), 5000);
  EXPECT_EQ(file_seek(slot, 3, 0), 3);
  EXPECT_EQ(file_seek(slot, -1, 0), -1);
  EXPECT_EQ(file_tell(slot), 3);
  char buf[2];
  EXPECT_EQ(file_read(slot, buf, 2), 2);
  EXPECT_EQ(std::string(buf, 2), "34");
}

// No seek stands between reads and writes, so the switch itself must keep the position right.
// Reading takes bytes 0 and 1, XY replaces 2 and 3, reading gives "ef", Z replaces byte 6, and the
// h stays.
TEST_F(FileSlotTest, UpdateSwitchesBetweenReadingAndWriting) {
  put_file("f", "abcdefgh");
  const std::int16_t slot = open("f", kUpdate);
  ASSERT_GE(slot, 5);
  char buf[2];
  EXPECT_EQ(file_read(slot, buf, 2), 2);
  EXPECT_EQ(write(slot, "XY"), 2);
  EXPECT_EQ(file_tell(slot), 4);
  EXPECT_EQ(file_read(slot, buf, 2), 2);
  EXPECT_EQ(std::string(buf, 2), "ef");
  EXPECT_EQ(write(slot, "Z"), 1);
  ASSERT_EQ(close(slot), 0);
  EXPECT_EQ(file_bytes("f"), "abXYefZh");
}

TEST_F(FileSlotTest, MissingFileLeavesTheSlotFree) {
  EXPECT_EQ(open("missing.dbf", kRead), -1);
  // Opening for update needs an existing file. If it created one, the directory would not be empty
  // further down.
  EXPECT_EQ(open("missing.dbf", kUpdate), -1);
  EXPECT_EQ(open("missing.dbf", FM_READ), -1);
  EXPECT_EQ(file_open_count(), kFirstFileSlot);
  EXPECT_EQ(file_slot_name(5), nullptr);
  EXPECT_TRUE(entries().empty());
  put_file("there.dbf", "x");
  // Slot 5 also shows that none of the failed opens used up a slot.
  EXPECT_EQ(open("there.dbf", FM_READ), 5);  // the text-mode existence probe
}

TEST_F(FileSlotTest, DirectoryIsNotAFile) {
  ASSERT_EQ(::mkdir("sub", 0777), 0);
  // SUB has to be matched to the existing directory even when opening for writing; otherwise a
  // file named SUB would be created beside it, and the listing at the end would show it.
  for (const char* name : {"sub", "SUB", "sub/", "."}) {
    EXPECT_EQ(open(name, kRead), -1) << name;
    EXPECT_EQ(open(name, FM_READ), -1) << name;
    EXPECT_EQ(open(name, kUpdate), -1) << name;
    EXPECT_EQ(open(name, kWrite), -1) << name;
    EXPECT_EQ(open(name, kCreateNew), -1) << name;
  }
  EXPECT_EQ(file_open_count(), kFirstFileSlot);
  EXPECT_EQ(file_remove("sub"), -1);
  EXPECT_EQ(file_remove("SUB"), -1);
  EXPECT_EQ(entries(), std::vector<std::string>{"sub"});
}

TEST_F(FileSlotTest, CreateNewRefusesAnythingExisting) {
  put_file("memo.dbc", "keep");
  put_file("target", "target");
  // The link's target does not exist, so a check that follows links would take the name for free
  // and create "nowhere". The listing below must not contain that name.
  ASSERT_EQ(::symlink("nowhere", "dangling.dbc"), 0);
  ASSERT_EQ(::symlink("target", "link.dbc"), 0);
  for (const char* name : {"memo.dbc", "MEMO.DBC", "dangling.dbc", "DANGLING.DBC", "link.dbc"}) {
    EXPECT_EQ(open(name, kCreateNew), -1) << name;
  }
  EXPECT_EQ(file_bytes("memo.dbc"), "keep");
  EXPECT_EQ(file_bytes("target"), "target");
  EXPECT_EQ(entries(),
            (std::vector<std::string>{"dangling.dbc", "link.dbc", "memo.dbc", "target"}));

  const std::int16_t slot = open("NEW.DBC", kCreateNew);
  ASSERT_GE(slot, 5);
  EXPECT_EQ(write(slot, "n"), 1);
  ASSERT_EQ(close(slot), 0);
  EXPECT_EQ(file_bytes("NEW.DBC"), "n");
}

TEST_F(FileSlotTest, OpenFindsAFileInAnyLetterCase) {
  ASSERT_EQ(::mkdir("data", 0777), 0);
  put_file("data/memo.dbt", "lower");
  for (const char* name : {"data/memo.dbt", "DATA\\MEMO.DBT", "Data\\Memo.Dbt", "data\\memo.dbt",
                           "DATA/memo.dbt", "./DATA\\MEMO.DBT"}) {
    const std::int16_t slot = open(name, kRead);
    ASSERT_GE(slot, 5) << name;
    EXPECT_STREQ(file_slot_name(slot), name);  // the name as given
    EXPECT_EQ(read_all(slot), "lower") << name;
    ASSERT_EQ(close(slot), 0);
  }
  // Only the last part of the temporary path and what follows it are put in capitals; the
  // directories above keep their spelling. The result mixes both separators in one absolute name.
  const std::string absolute = upper(dir_.substr(dir_.rfind('/'))) + "\\DATA\\MEMO.DBT";
  const std::int16_t slot = open(dir_.substr(0, dir_.rfind('/')) + absolute, kRead);
  ASSERT_GE(slot, 5);
  EXPECT_EQ(read_all(slot), "lower");
}

// Needs a file system that tells letter case apart. On one that does not, the second put_file
// would overwrite the first and the contents would no longer differ.
TEST_F(FileSlotTest, AnExactMatchComesFirst) {
  put_file("data.dbf", "lower");
  put_file("DATA.DBF", "upper");
  const std::int16_t lower = open("data.dbf", kRead);
  const std::int16_t upper_slot = open("DATA.DBF", kRead);
  ASSERT_GE(lower, 5);
  ASSERT_GE(upper_slot, 5);
  EXPECT_EQ(read_all(lower), "lower");
  EXPECT_EQ(read_all(upper_slot), "upper");
}

TEST_F(FileSlotTest, WritingReplacesAFileUnderItsOwnName) {
  ASSERT_EQ(::mkdir("sub", 0777), 0);
  put_file("sub/memo.dbt", "old contents");
  std::int16_t slot = open("SUB\\MEMO.DBT", kWrite);
  ASSERT_GE(slot, 5);
  EXPECT_EQ(write(slot, "new"), 3);
  ASSERT_EQ(close(slot), 0);
  // The file keeps the spelling it had on disk, and no second file named MEMO.DBT appears beside
  // it.
  EXPECT_EQ(entries("sub"), std::vector<std::string>{"memo.dbt"});
  EXPECT_EQ(file_bytes("sub/memo.dbt"), "new");

  slot = open("Sub/Memo.DBT", kUpdate);
  ASSERT_GE(slot, 5);
  // Opening for update does not empty the file: one byte replaces the first of "new" and the other
  // two stay, giving "New".
  EXPECT_EQ(write(slot, "N"), 1);
  ASSERT_EQ(close(slot), 0);
  EXPECT_EQ(entries("sub"), std::vector<std::string>{"memo.dbt"});
  EXPECT_EQ(file_bytes("sub/memo.dbt"), "New");

  // A file that does not exist in any case gets the name as given.
  slot = open("sub\\NEW.DBT", kWrite);
  ASSERT_GE(slot, 5);
  ASSERT_EQ(close(slot), 0);
  // The sort goes by byte value, so capital letters come before small ones.
  EXPECT_EQ(entries("sub"), (std::vector<std::string>{"NEW.DBT", "memo.dbt"}));
}

// The directory part is matched in any letter case, while the last part, which matches nothing, is
// created as given.
TEST_F(FileSlotTest, CreatingInADirectoryOfAnotherCase) {
  ASSERT_EQ(::mkdir("out", 0777), 0);
  const std::int16_t slot = open("OUT\\NEW.DBF", kWrite);
  ASSERT_GE(slot, 5);
  ASSERT_EQ(close(slot), 0);
  EXPECT_EQ(entries("out"), std::vector<std::string>{"NEW.DBF"});
}

// Each part of the names stays below the 255 bytes that common Linux file systems allow, while the
// whole is long: 120 + 1 + 124 = 245 characters for the first name and 120 + 1 + 200 = 321 for the
// created one.
TEST_F(FileSlotTest, LongNamesWork) {
  const std::string dir = std::string(120, 'd');
  const std::string base = std::string(120, 'm') + ".dbt";
  ASSERT_EQ(::mkdir(dir.c_str(), 0777), 0);
  const std::string name = upper(dir) + "\\" + upper(base);
  ASSERT_GT(name.size(), 127u);
  put_file(dir + "/" + base, "long");
  std::int16_t slot = open(name, kRead);
  ASSERT_GE(slot, 5);
  EXPECT_EQ(read_all(slot), "long");
  ASSERT_EQ(close(slot), 0);

  const std::string created = dir + "\\" + std::string(200, 'n');
  slot = open(created, kWrite);
  ASSERT_GE(slot, 5);
  EXPECT_STREQ(file_slot_name(slot), created.c_str());
  ASSERT_EQ(close(slot), 0);
  EXPECT_EQ(file_bytes(dir + "/" + std::string(200, 'n')), "");
}

TEST_F(FileSlotTest, RemoveFindsAnyCaseAndFailsForMissing) {
  put_file("Data.Dbf", "x");
  EXPECT_EQ(file_remove("missing.dbf"), -1);
  EXPECT_EQ(file_remove("DATA.DBF"), 0);
  EXPECT_TRUE(entries().empty());
  // The first removal took the only match, Data.Dbf, so the same name now fails like any missing
  // file.
  EXPECT_EQ(file_remove("DATA.DBF"), -1);
}

// Source and target are both found in any letter case. A target that exists keeps its spelling on
// disk; one that does not gets the name as given.
TEST_F(FileSlotTest, ReplaceTakesTheTargetsPlace) {
  put_file("new.tmp", "fresh");
  put_file("memo.dbt", "stale");
  EXPECT_EQ(file_replace("NEW.TMP", "MEMO.DBT"), 0);
  EXPECT_EQ(entries(), std::vector<std::string>{"memo.dbt"});
  EXPECT_EQ(file_bytes("memo.dbt"), "fresh");

  EXPECT_EQ(file_replace("memo.dbt", "OTHER.DBT"), 0);
  EXPECT_EQ(entries(), std::vector<std::string>{"OTHER.DBT"});

  EXPECT_EQ(file_replace("missing", "OTHER.DBT"), -1);
  ASSERT_EQ(::mkdir("dir", 0777), 0);
  // A directory can be neither target nor source. After each refusal the source must still be
  // there with its contents, as the last two checks confirm.
  EXPECT_EQ(file_replace("OTHER.DBT", "dir"), -1);
  EXPECT_EQ(file_replace("dir", "x"), -1);
  EXPECT_EQ(entries(), (std::vector<std::string>{"OTHER.DBT", "dir"}));
  EXPECT_EQ(file_bytes("OTHER.DBT"), "fresh");
}

// ---- Readers of their own -------------------------------------------------

// Bytes with no period short enough to hide a view from a wrong offset.
std::string known_bytes(std::size_t n) {
  std::string bytes(n, '\0');
  std::uint32_t x = 0x2545F491;
  for (char& c : bytes) {
    x = x * 1664525u + 1013904223u;
    // The top eight bits are used because the low bits of such a generator repeat quickly: the
    // lowest byte alone would come round every 256 steps and hide a wrong offset.
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

// Whether a view of `got` bytes at `at` holds the file's bytes there.
bool holds(const std::string& bytes, std::int64_t at, std::int64_t got, const std::uint8_t* data) {
  // The tests run in this order for a reason: a negative count is rejected before it is converted
  // to an unsigned size, and the range is checked before memcmp reads from the expected bytes.
  return got >= 0 && at + got <= static_cast<std::int64_t>(bytes.size()) &&
         std::memcmp(data, bytes.data() + at, static_cast<std::size_t>(got)) == 0;
}

TEST_F(FileSlotTest, ReaderViewsTheBytesAtAnyOffset) {
  const std::string bytes = known_bytes(std::size_t{300} * 1024 + 123);
  const auto size = static_cast<std::int64_t>(bytes.size());
  put_file("f", bytes);
  const std::int16_t slot = open("f", kRead);
  ASSERT_GE(slot, 5);
  // A window smaller than most requests, and one larger than the first refill.
  for (const std::size_t window : {std::size_t{1000}, std::size_t{64} * 1024}) {
    SCOPED_TRACE(window);
    FileReader* reader = file_reader_new(slot, window);
    ASSERT_NE(reader, nullptr);
    const std::uint8_t* data = nullptr;
    // Front to back in odd-sized steps: every view holds at least one byte,
    // at most the request and the window; reading on, the views grow to the
    // whole window.
    const std::size_t steps[] = {1, 7, 333, 4099, 65537, 100000};
    std::int64_t at = 0;
    std::int64_t longest = 0;
    // The position moves on by what the view returned, not by what was requested, since a view may
    // be shorter. The ASSERT for at least one byte is what guarantees that the loop ends.
    for (std::size_t i = 0; at < size; ++i) {
      const std::size_t count = steps[i % std::size(steps)];
      const std::int64_t got = file_reader_view(reader, at, count, &data);
      ASSERT_GE(got, 1) << at;
      ASSERT_LE(got, static_cast<std::int64_t>(std::min(count, window))) << at;
      ASSERT_TRUE(holds(bytes, at, got, data)) << at;
      longest = std::max(longest, got);
      at += got;
    }
    EXPECT_EQ(at, size);
    // The steps of 65537 and 100000 exceed both windows, so the window is the limit for them, and
    // the longest view must reach exactly that size.
    EXPECT_EQ(longest, static_cast<std::int64_t>(window));
    // Back, forward, the same place twice, the last byte.
    for (const std::int64_t jump : {std::int64_t{250000}, std::int64_t{5}, std::int64_t{5},
                                    std::int64_t{131072}, std::int64_t{0}, size - 1, size - 700}) {
      const std::int64_t got = file_reader_view(reader, jump, 5000, &data);
      // The smaller of 1 and the bytes left is 1 for all these jumps, as even size - 1 has one
      // byte behind it.
      EXPECT_GE(got, std::min<std::int64_t>(1, size - jump)) << jump;
      EXPECT_LE(got, static_cast<std::int64_t>(std::min<std::size_t>(5000, window))) << jump;
      EXPECT_TRUE(holds(bytes, jump, got, data)) << jump;
    }
    // The end of the file and behind it: nothing; a negative offset fails.
    EXPECT_EQ(file_reader_view(reader, size, 10, &data), 0);
    EXPECT_EQ(file_reader_view(reader, size + 1000, 10, &data), 0);
    EXPECT_EQ(file_reader_view(reader, -1, 10, &data), -1);
    // After all that, still the right bytes.
    EXPECT_GE(file_reader_view(reader, 77, 10, &data), 1);
    // Only one byte is compared, because a view may be shorter than the ten bytes requested.
    EXPECT_TRUE(holds(bytes, 77, 1, data));
    file_reader_delete(reader);
  }
  // The slot was never moved.
  EXPECT_EQ(file_tell(slot), 0);
  // Reading through the slot now starts at the file's first byte, although the readers went all
  // over the file.
  char first[3];
  ASSERT_EQ(file_read(slot, first, 3), 3);
  EXPECT_EQ(std::string(first, 3), bytes.substr(0, 3));
}

// A reader reads the regular file in a slot as the file is: also one open for
// update, whose bytes held back for writing it sees once they are written.
// No reader for a slot that holds no file, or with no window.
TEST_F(FileSlotTest, ReaderForTheFileInAnOpenSlot) {
  put_file("f", "data");
  const std::int16_t read = open("f", kRead);
  const std::int16_t update = open("f", kUpdate);
  ASSERT_GE(read, 5);
  ASSERT_GE(update, 5);
  const std::uint8_t* data = nullptr;
  // Turns a view into text to compare. A failed view becomes a readable marker, since -1 converted
  // to a length would be enormous.
  const auto viewed = [&data](FileReader* reader) {
    const std::int64_t got = file_reader_view(reader, 0, 10, &data);
    return got < 0
               ? std::string("(failed)")
               : std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(got));
  };
  FileReader* of_update = file_reader_new(update, 1024);
  ASSERT_NE(of_update, nullptr);
  EXPECT_EQ(viewed(of_update), "data");
  ASSERT_EQ(write(update, "XY"), 2);
  // Made after the write but before the sync: the two bytes are still held back for the slot, so
  // even a new reader sees the old contents.
  FileReader* held_back = file_reader_new(update, 1024);
  ASSERT_NE(held_back, nullptr);
  EXPECT_EQ(viewed(held_back), "data");
  ASSERT_EQ(file_sync(update), 0);
  // A third reader is made for this check, so its view cannot come from a window filled before the
  // sync. XY has replaced the first two bytes of "data".
  FileReader* written = file_reader_new(update, 1024);
  ASSERT_NE(written, nullptr);
  EXPECT_EQ(viewed(written), "XYta");
  file_reader_delete(written);
  file_reader_delete(held_back);
  file_reader_delete(of_update);

  EXPECT_EQ(file_reader_new(read, 0), nullptr);
  for (const std::int16_t slot : {std::int16_t{-1}, std::int16_t{kSlotCount}}) {
    EXPECT_EQ(file_reader_new(slot, 1024), nullptr) << slot;
  }
  // A slot closed again and one never used.
  const std::int16_t closed = open("f", kRead);
  ASSERT_GE(closed, 5);
  ASSERT_EQ(close(closed), 0);
  EXPECT_EQ(file_reader_new(closed, 1024), nullptr);
  EXPECT_EQ(file_reader_new(static_cast<std::int16_t>(closed + 1), 1024), nullptr);
}

// Several readers of one slot on threads of their own, each over a stretch
// of the file of its own and then here and there, while the slot itself is
// read front to back: every view holds the file's bytes.
TEST_F(FileSlotTest, ReadersOnSeveralThreadsReadAtOnce) {
  const std::string bytes = known_bytes(std::size_t{512} * 1024 + 77);
  const auto size = static_cast<std::int64_t>(bytes.size());
  put_file("f", bytes);
  const std::int16_t slot = open("f", kRead);
  ASSERT_GE(slot, 5);
  // Each job is used by one thread alone until it is joined. Its counters are plain integers, so
  // the main thread reads them only after the join. The job also holds the reader, which is
  // deleted at the very end.
  struct Job {
    const std::string* bytes = nullptr;
    FileReader* reader = nullptr;
    std::int64_t from = 0;
    std::int64_t to = 0;
    std::int64_t read = 0;  // bytes that held what the file holds
    int wrong = 0;          // views that did not
  };
  constexpr std::size_t kThreads = 4;
  std::vector<Job> jobs(kThreads);
  std::vector<std::thread> threads(kThreads);
  // Captures nothing and gets everything it needs through the pointer to its Job. Problems are
  // counted there and checked on the main thread.
  const auto body = [](void* arg) {
    auto* job = static_cast<Job*>(arg);
    const std::uint8_t* data = nullptr;
    const auto view = [&](std::int64_t at, std::size_t count) {
      const std::int64_t got = file_reader_view(job->reader, at, count, &data);
      if (got < 1 || !holds(*job->bytes, at, got, data)) {
        ++job->wrong;
        // A wrong view still returns 1, so the walk below moves on and ends instead of asking for
        // the same offset forever.
        return std::int64_t{1};
      }
      job->read += got;
      return got;
    };
    for (int round = 0; round < 3; ++round) {
      for (std::int64_t at = job->from; at < job->to;) at += view(at, 777);
    }
    // Starting from the job's own offset gives each thread a different sequence of jumps.
    std::uint32_t x = static_cast<std::uint32_t>(job->from);
    for (int i = 0; i < 200; ++i) {
      x = x * 1664525u + 1013904223u;
      // The remainder keeps the offset inside the file, so at least one byte must come back. Near
      // the end the view is simply shorter than 3000.
      view(static_cast<std::int64_t>(x % static_cast<std::uint32_t>(job->bytes->size())), 3000);
    }
  };
  for (std::size_t i = 0; i < kThreads; ++i) {
    Job& job = jobs[i];
    job.bytes = &bytes;
    // The window of 16 KiB is far smaller than a stretch of about 128 KiB, so each reader has to
    // refill many times while the others run.
    job.reader = file_reader_new(slot, std::size_t{16} * 1024);
    ASSERT_NE(job.reader, nullptr);
    // Multiplying before dividing leaves no gap and no overlap: the size 524365 gives the borders
    // 0, 131091, 262182, 393273 and 524365, each the end of one stretch and the start of the next.
    job.from = size * static_cast<std::int64_t>(i) / static_cast<std::int64_t>(kThreads);
    job.to = size * static_cast<std::int64_t>(i + 1) / static_cast<std::int64_t>(kThreads);
  }
  for (std::size_t i = 0; i < kThreads; ++i) {
    // The vector has its full size before the first thread starts and is not resized afterwards,
    // so the address of the job stays valid.
    threads[i] = thread_start(body, &jobs[i]);
    ASSERT_TRUE(threads[i].joinable());
  }
  // Moves the slot's own position through the whole file while the threads are at work. A reader
  // that shared this position would disturb this result or its own.
  EXPECT_EQ(read_all(slot), bytes);
  for (std::size_t i = 0; i < kThreads; ++i) {
    threads[i].join();
    EXPECT_EQ(jobs[i].wrong, 0) << "thread " << i;
    // This is a lower bound: the last view of a round may run past the end of the stretch, and the
    // 200 jumps add to the sum as well.
    EXPECT_GE(jobs[i].read, 3 * (jobs[i].to - jobs[i].from)) << "thread " << i;
    file_reader_delete(jobs[i].reader);
  }
}

}  // namespace
