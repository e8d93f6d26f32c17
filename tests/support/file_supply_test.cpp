// support/file_supply_test.cpp: bytes handed to a slot that reads a file are
// served from its read windows as if it had read them, and only where no
// window holds the place already.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "fixtures.h"
#include "support/file_slot.h"

namespace {

namespace fs = std::filesystem;

class FileSupplyTest : public testing::Test {
 protected:
  void SetUp() override {
    std::error_code ec;
    std::string tmpl = (fs::temp_directory_path(ec) / "korvate_supply_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // 64 KiB of bytes that tell their offset.
    fx::Bytes bytes(std::size_t{64} * 1024);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    fx::write_file(name(), bytes);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string name() const { return dir_ + "/data.bin"; }

  // What a read of count bytes at `at` gives.
  static std::string read_at(std::int16_t slot, std::int32_t at, std::uint16_t count) {
    std::string got(count, '\0');
    EXPECT_EQ(file_seek(slot, at, 0), at);
    const std::int32_t n = file_read(slot, got.data(), count);
    got.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return got;
  }
  static std::string file_at(std::size_t at, std::size_t count) {
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((at + i) * 7);
    return bytes;
  }

 private:
  std::string dir_;
};

TEST_F(FileSupplyTest, ReadsComeFromTheBytesHandedOver) {
  const std::int16_t slot = file_open(name().c_str(), FM_READ | FM_BINARY, 4096);
  ASSERT_GE(slot, 0);
  // Bytes that are not the file's show where a read takes its bytes from.
  const std::string handed = "handed over, not read";
  file_supply(slot, 40000, handed.data(), handed.size());
  EXPECT_EQ(read_at(slot, 40000, 6), "handed");
  EXPECT_EQ(read_at(slot, 40007, 4), "over");
  // Reading on behind them reads the file.
  EXPECT_EQ(read_at(slot, 40000, static_cast<std::uint16_t>(handed.size() + 10)),
            handed + file_at(40000 + handed.size(), 10));
  // Where a window holds the place already, the bytes handed over are not used.
  EXPECT_EQ(read_at(slot, 100, 8), file_at(100, 8));
  file_supply(slot, 104, "XXXX", 4);
  EXPECT_EQ(read_at(slot, 104, 4), file_at(104, 4));
  EXPECT_EQ(file_close(slot), 0);
}

TEST_F(FileSupplyTest, ASlotThatWritesIgnoresThem) {
  const std::int16_t slot = file_open(name().c_str(), FM_UPDATE | FM_BINARY);
  ASSERT_GE(slot, 0);
  file_supply(slot, 200, "XXXX", 4);
  EXPECT_EQ(read_at(slot, 200, 4), file_at(200, 4));
  EXPECT_EQ(file_close(slot), 0);
}

}  // namespace
