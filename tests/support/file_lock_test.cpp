// support/file_lock_test.cpp: the lock of a file against other runs, on every
// platform the program is built for (under wine for the Windows build). Two
// slots of one file are two opens of it, as two runs would have: their locks
// meet as those of two processes do.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "support/file_slot.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint16_t kRead = FM_READ | FM_BINARY;
constexpr std::uint16_t kUpdate = FM_UPDATE | FM_BINARY;

class FileLockTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(file_open_count(), kFirstFileSlot) << "an earlier test left files open";
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    dir_ = fs::temp_directory_path() / ("korvate_lock_" + std::to_string(stamp));
    ASSERT_TRUE(fs::create_directory(dir_));
    std::ofstream(dir_ / "T.DBF", std::ios::binary) << "0123456789";
  }
  void TearDown() override {
    file_unlock_all();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::int16_t open(std::uint16_t mode) const {
    return file_open((dir_ / "T.DBF").string().c_str(), mode);
  }

  fs::path dir_;
};

// Shared locks go together; an exclusive one goes with none. Whoever comes
// second is told at once, whether its slot reads or updates.
TEST_F(FileLockTest, SharedAndExclusiveMeetAsTwoRunsDo) {
  struct Case {
    bool first_exclusive;
    bool second_exclusive;
    int second_gets;
  };
  const Case cases[] = {
      {false, false, kFileLocked},
      {false, true, kFileInUse},
      {true, false, kFileInUse},
      {true, true, kFileInUse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first_exclusive) + " then " + std::to_string(c.second_exclusive));
    const std::int16_t a = open(c.first_exclusive ? kUpdate : kRead);
    const std::int16_t b = open(c.second_exclusive ? kUpdate : kRead);
    ASSERT_GE(a, kFirstFileSlot);
    ASSERT_GE(b, kFirstFileSlot);
    EXPECT_EQ(file_lock(a, c.first_exclusive), kFileLocked);
    EXPECT_EQ(file_lock(b, c.second_exclusive), c.second_gets);
    EXPECT_EQ(file_close(a), 0);
    EXPECT_EQ(file_close(b), 0);
    file_unlock_all();
  }
}

// The lock stays when the slot that took it is closed (the table is closed
// before its memo file is renamed) and goes with file_unlock_all.
TEST_F(FileLockTest, HeldAfterTheSlotIsClosedUntilLetGo) {
  const std::int16_t a = open(kUpdate);
  ASSERT_GE(a, kFirstFileSlot);
  ASSERT_EQ(file_lock(a, true), kFileLocked);
  EXPECT_EQ(file_close(a), 0);

  const std::int16_t b = open(kRead);
  ASSERT_GE(b, kFirstFileSlot);
  EXPECT_EQ(file_lock(b, false), kFileInUse);
  file_unlock_all();
  EXPECT_EQ(file_lock(b, false), kFileLocked);
  EXPECT_EQ(file_close(b), 0);
}

// The holder of an exclusive lock still reads and writes the file through
// other slots of its own (the journal's put-back opens the table again), and
// so does a reader without a lock: the lock keeps out runs that ask for one.
TEST_F(FileLockTest, NeverBlocksReadsOrWrites) {
  const std::int16_t holder = open(kUpdate);
  ASSERT_GE(holder, kFirstFileSlot);
  ASSERT_EQ(file_lock(holder, true), kFileLocked);

  const std::int16_t writer = open(kUpdate);
  ASSERT_GE(writer, kFirstFileSlot);
  EXPECT_EQ(file_seek(writer, 2, 0), 2);
  EXPECT_EQ(file_write(writer, "ab", 2), 2);
  EXPECT_EQ(file_sync(writer), 0);
  EXPECT_EQ(file_close(writer), 0);

  const std::int16_t reader = open(kRead);
  ASSERT_GE(reader, kFirstFileSlot);
  char got[16] = {};
  EXPECT_EQ(file_read(reader, got, sizeof got), 10);
  EXPECT_EQ(std::string(got, 10), "01ab456789");
  EXPECT_EQ(file_close(reader), 0);

  char own[4] = {};
  EXPECT_EQ(file_seek(holder, 0, 0), 0);
  EXPECT_EQ(file_read(holder, own, 4), 4);
  EXPECT_EQ(std::string(own, 4), "01ab");
  EXPECT_EQ(file_close(holder), 0);
}

TEST_F(FileLockTest, NoLockWithoutAnOpenFile) {
  EXPECT_EQ(file_lock(-1, false), kFileLockFailed);
  EXPECT_EQ(file_lock(kSlotStderr, false), kFileLockFailed);
  EXPECT_EQ(file_lock(kSlotCount - 1, true), kFileLockFailed);
}

}  // namespace
