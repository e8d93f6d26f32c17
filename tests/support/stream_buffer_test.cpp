// support/stream_buffer_test.cpp: what the slots' buffering must never change.
// A forward seek on a stream at the end of its file, remembered and written as
// zero bytes, gives the bytes a real seek gives; a read-only slot's own buffer
// gives the bytes and positions of plain reads; data still buffered when the
// program ends reaches the file.
#include <gtest/gtest.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "fixtures.h"
#include "support/file_slot.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint16_t kRead = FM_READ | FM_BINARY;
constexpr std::uint16_t kWrite = FM_WRITE | FM_BINARY;
constexpr std::uint16_t kUpdate = FM_UPDATE | FM_BINARY;

// The fixtures' file helpers, on text.
std::string file_bytes(const std::string& name) { return fx::text(fx::read_file(name)); }
void put_file(const std::string& name, const std::string& bytes) {
  fx::write_file(name, fx::bytes(bytes));
}

std::int32_t put(std::int16_t slot, const std::string& bytes) {
  return file_write(slot, bytes.data(), static_cast<std::uint16_t>(bytes.size()));
}

class StreamBufferTest : public testing::Test {
 protected:
  void SetUp() override {
    std::error_code ec;
    std::string tmpl = (fs::temp_directory_path(ec) / "korvate_buffer_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    EXPECT_EQ(file_open_count(), kFirstFileSlot) << "a test left a file open";
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

TEST_F(StreamBufferTest, ForwardSeeksOnANewFileLeaveZeroBytesAndNoMore) {
  const std::string name = path("NEW.DBT");
  const std::int16_t slot = file_open(name.c_str(), kWrite, 128 * 1024);
  ASSERT_GE(slot, kFirstFileSlot);
  EXPECT_EQ(put(slot, "ab"), 2);
  EXPECT_EQ(file_seek(slot, 10, 0), 10);  // a short gap
  EXPECT_EQ(file_tell(slot), 10);
  EXPECT_EQ(put(slot, "cd"), 2);
  EXPECT_EQ(file_seek(slot, 3, 1), 15);
  EXPECT_EQ(file_write(slot, "", 0), 0);  // writing nothing does not fill a gap
  EXPECT_EQ(file_length(slot), 12);
  EXPECT_EQ(file_seek(slot, 200000, 0), 200000);  // a long one
  EXPECT_EQ(put(slot, "e"), 1);
  EXPECT_EQ(file_seek(slot, 200010, 0), 200010);  // a gap that no write follows
  EXPECT_EQ(file_length(slot), 200001);
  EXPECT_EQ(file_tell(slot), 200010);
  ASSERT_EQ(file_close(slot), 0);

  std::string want = "ab" + std::string(8, '\0') + "cd";
  want += std::string(200000 - want.size(), '\0') + "e";
  EXPECT_EQ(file_bytes(name), want);
}

TEST_F(StreamBufferTest, AnUpdateStreamKeepsTheBytesItSeeksOver) {
  const std::string name = path("OLD.DBT");
  put_file(name, "0123456789");
  const std::int16_t slot = file_open(name.c_str(), kUpdate, 64 * 1024);
  ASSERT_GE(slot, kFirstFileSlot);
  EXPECT_EQ(file_seek(slot, 2, 0), 2);
  EXPECT_EQ(put(slot, "x"), 1);
  EXPECT_EQ(file_seek(slot, 3, 1), 6);
  EXPECT_EQ(put(slot, "y"), 1);
  EXPECT_EQ(file_seek(slot, 12, 0), 12);  // two bytes behind the end
  EXPECT_EQ(put(slot, "z"), 1);
  char c = 0;
  EXPECT_EQ(file_seek(slot, 7, 0), 7);
  EXPECT_EQ(file_read(slot, &c, 1), 1);
  EXPECT_EQ(c, '7');
  ASSERT_EQ(file_close(slot), 0);
  EXPECT_EQ(file_bytes(name), std::string("01x345y789\0\0z", 13));
}

// Seeks and reads of a read-only slot, each checked against the file's bytes.
TEST_F(StreamBufferTest, AReadOnlySlotReadsWhatTheFileHolds) {
  std::string data(70000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  const std::string name = path("DATA.DBT");
  put_file(name, data);
  struct Step {
    std::int32_t offset;  // -1: read on from where the last step ended
    int origin;
    std::uint16_t count;
  };
  const Step steps[] = {
      {0, 0, 8},       {-1, 0, 600},    {4, 0, 100},      // back inside the buffer
      {2, 1, 10},      {1000, 0, 512},  {1000, 0, 2000},  // a read of more than a buffer
      {-1, 0, 5},      {69990, 0, 100},                   // across the end of the file
      {-1, 0, 10},     {-20, 2, 50},    {513, 0, 1},      {3000, 0, 511}, {-1, 0, 1},
      {-1, 0, 3},                                       // the buffer's last byte alone
      {5000, 0, 1000}, {-1, 0, 1000},   {-1, 0, 1000},  // refills growing while reading on
      {-1, 0, 1000},   {-1, 0, 1000},   {-1, 0, 1000},    {-1, 0, 1000},  {-1, 0, 1000},
      {6500, 0, 900},  {-1, 0, 1000},   {30000, 0, 1000}, {-1, 0, 1000},  // and starting again
  };
  for (const std::size_t buffer :
       {std::size_t{1}, std::size_t{512}, std::size_t{4096}, std::size_t{64 * 1024}}) {
    SCOPED_TRACE(buffer);
    const std::int16_t slot = file_open(name.c_str(), kRead, buffer);
    ASSERT_GE(slot, kFirstFileSlot);
    std::int64_t at = 0;
    for (const Step& step : steps) {
      if (step.offset != -1) {
        const std::int64_t target = step.origin == 0   ? step.offset
                                    : step.origin == 1 ? at + step.offset
                                                       : std::int64_t{70000} + step.offset;
        ASSERT_EQ(file_seek(slot, step.offset, step.origin), target);
        at = target;
      }
      std::string got(step.count, '?');
      const std::int32_t n = file_read(slot, got.data(), step.count);
      const std::int64_t left = std::max<std::int64_t>(0, 70000 - at);
      ASSERT_EQ(n, std::min<std::int64_t>(step.count, left)) << "at " << at;
      EXPECT_EQ(got.substr(0, static_cast<std::size_t>(n)),
                data.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(n)));
      at += n;
      EXPECT_EQ(file_tell(slot), at);
    }
    ASSERT_EQ(file_close(slot), 0);
  }
}

// Up to count bytes read on from the slot's position through file_read_view,
// piece by piece as the slot yields them; stops at the end of the file.
std::string read_by_views(std::int16_t slot, std::uint16_t count, std::int32_t* result) {
  std::string got;
  std::string fallback(count, '?');
  while (got.size() < count) {
    const std::uint8_t* bytes = nullptr;
    const auto want = static_cast<std::uint16_t>(count - got.size());
    const std::int32_t n = file_read_view(slot, want, fallback.data(), &bytes);
    if (n <= 0 || n > want) {
      *result = n < 0 ? n : static_cast<std::int32_t>(got.size());
      return got;
    }
    got.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n));
  }
  *result = static_cast<std::int32_t>(got.size());
  return got;
}

// Reads that follow several stretches of a file in turn, as a pack reads memos
// kept in record order with edited ones at the end, and reads that jump
// anywhere, each checked against the file's bytes: copied out by file_read and,
// every other step, looked at in place by file_read_view, also on a slot
// opened for update, whose views are read into the caller's memory.
TEST_F(StreamBufferTest, AReadOnlySlotFollowsStretchesReadInTurn) {
  std::string data(300000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13 + i / 509);
  const std::string name = path("TURNS.DBT");
  put_file(name, data);
  const std::pair<std::uint16_t, std::size_t> opens[] = {
      {kRead, 512}, {kRead, 4096}, {kRead, 256 * 1024}, {kUpdate, 4096}};
  for (const auto& [mode, buffer] : opens) {
    SCOPED_TRACE(testing::Message() << "mode " << mode << ", buffer " << buffer);
    const std::int16_t slot = file_open(name.c_str(), mode, buffer);
    ASSERT_GE(slot, kFirstFileSlot);
    // Up to five stretches, one more than the slot follows at once.
    std::int64_t stretch[5] = {0, 60000, 120000, 200000, 290000};
    std::uint32_t random = 12345;
    for (int step = 0; step < 3000; ++step) {
      random = random * 1103515245u + 12345u;
      const std::size_t which = (random >> 16) % (step < 1500 ? 2 : 5);
      const bool jump = (random >> 8) % 50 == 0;
      const auto count = static_cast<std::uint16_t>(1 + (random >> 4) % 1500);
      const std::uint32_t skip = (random >> 12) % 3 == 0 ? (random >> 3) % 3000 : 0;
      std::int64_t& at = stretch[which];
      at = jump ? std::int64_t{(random >> 2) % 300000u} : std::min<std::int64_t>(at + skip, 299999);
      ASSERT_EQ(file_seek(slot, static_cast<std::int32_t>(at), 0), at);
      std::string got(count, '?');
      std::int32_t n = 0;
      if (step % 2 == 0) {
        n = file_read(slot, got.data(), count);
      } else {
        got = read_by_views(slot, count, &n);
      }
      ASSERT_EQ(n, std::min<std::int64_t>(count, 300000 - at)) << "at " << at;
      ASSERT_EQ(got.substr(0, static_cast<std::size_t>(n)),
                data.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(n)))
          << "at " << at;
      at += n;
      EXPECT_EQ(file_tell(slot), at);
    }
    ASSERT_EQ(file_close(slot), 0);
  }
}

// Only regular files are opened: a named pipe without a writer, a directory
// and a device fail at once, for reading, for update and for writing, and a
// device is not emptied by an open for writing.
TEST_F(StreamBufferTest, OnlyRegularFilesOpenAndNothingWaits) {
  const std::string pipe = path("PIPE.DBT");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  for (const std::uint16_t mode : {kRead, std::uint16_t{FM_UPDATE | FM_BINARY}, kWrite}) {
    EXPECT_EQ(file_open(pipe.c_str(), mode), -1) << mode;
    EXPECT_EQ(file_open(path(".").c_str(), mode), -1) << mode;
  }
  EXPECT_EQ(file_open("/dev/null", kRead), -1);
  EXPECT_EQ(file_open("/dev/null", kWrite), -1);
  EXPECT_EQ(file_open_count(), kFirstFileSlot);
}

// A file written in bulk is handed to the disk in pieces on the way.
TEST_F(StreamBufferTest, ALargeFileWrittenInPiecesIsWhole) {
  const std::string name = path("BIG.DBT");
  const std::int16_t slot = file_open(name.c_str(), kWrite, 128 * 1024);
  ASSERT_GE(slot, kFirstFileSlot);
  std::string want;
  for (int i = 0; i < 300; ++i) {
    const std::string piece(60000, static_cast<char>('a' + i % 26));
    ASSERT_EQ(put(slot, piece), 60000);
    want += piece;
  }
  ASSERT_EQ(file_sync(slot), 0);
  ASSERT_EQ(file_close(slot), 0);
  EXPECT_EQ(file_bytes(name), want);
}

// The buffer is given back to the system when freed (a fixed threshold makes
// sure of that): were it freed before the program's end flushes the stream,
// the bytes would be lost.
TEST_F(StreamBufferTest, BytesStillBufferedAtTheProgramsEndReachTheFile) {
  const std::string name = path("END.DBT");
  EXPECT_EXIT(
      {
        ::mallopt(M_MMAP_THRESHOLD, 64 * 1024);
        const std::int16_t slot = file_open(name.c_str(), kWrite, 1024 * 1024);
        if (slot < kFirstFileSlot || put(slot, std::string(3000, 'q')) != 3000) std::exit(1);
        std::exit(3);
      },
      testing::ExitedWithCode(3), "");
  EXPECT_EQ(file_bytes(name), std::string(3000, 'q'));
}

}  // namespace
