// support/fault_test.cpp: the failure countdown of test builds. With
// KORVATE_FAIL_AT=2 the second file operation fails as the platform would, and
// every other one succeeds.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "support/file_ops.h"
#include "support/file_slot.h"

namespace {

TEST(FaultCountdown, SecondFileOperationFails) {
  // Read once, at the first file operation: set before any.
  ASSERT_EQ(::setenv("KORVATE_FAIL_AT", "2", 1), 0);
  std::error_code ec;
  std::string dir = (std::filesystem::temp_directory_path(ec) / "korvate_fault_XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const std::string name = dir + "/memo.dbt";

  const std::int16_t slot = file_open(name.c_str(), FM_WRITE | FM_BINARY);  // 1
  ASSERT_GE(slot, kFirstFileSlot);
  EXPECT_EQ(file_write(slot, "abc", 3), -1);  // 2: fails, nothing written
  EXPECT_EQ(file_tell(slot), 0);              // (not counted)
  EXPECT_EQ(file_write(slot, "abc", 3), 3);   // 3
  EXPECT_EQ(file_seek(slot, 0, 2), 3);        // 4
  EXPECT_EQ(file_close(slot), 0);             // 5

  const std::int16_t again = file_open(name.c_str(), FM_READ | FM_BINARY);  // 6
  ASSERT_GE(again, kFirstFileSlot);
  char buf[8] = {};
  EXPECT_EQ(file_read(again, buf, sizeof buf), 3);  // 7
  EXPECT_EQ(std::string(buf, 3), "abc");
  EXPECT_EQ(file_close(again), 0);                                 // 8
  EXPECT_EQ(file_replace(name.c_str(), (dir + "/m").c_str()), 0);  // 9
  EXPECT_EQ(file_remove((dir + "/m").c_str()), 0);                 // 10
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
