// memo/fault_test.cpp: file operations of the memo module failing one at a
// time (KORVATE_FAIL_AT=N fails the Nth file operation of the process). Each
// case runs in a child process of its own, so that its count starts at the
// child's first file operation; the child reports what it saw on standard
// error.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fixtures.h"
#include "memo/memo_block.h"
#include "memo/memo_file.h"
#include "memo_test_support.h"
#include "support/error.h"
#include "support/file_slot.h"

namespace {

using memo_test::shown;

using MemoFaults = memo_test::MemoTest;

[[noreturn]] void report_and_exit(int result, const MemoBlockInfo* b) {
  std::fprintf(stderr, "result=%d code=%d item=%s", result, err_code(), shown(err_item()).c_str());
  if (b != nullptr) {
    std::fprintf(stderr, " kind=%d length=%d blocks=%" PRId64 " chain=%u", b->kind, b->data_length,
                 b->blocks, b->chain);
  }
  std::fputc('\n', stderr);
  std::exit(0);
}

// The child's whole report.
testing::Matcher<const std::string&> exactly(const char* seen) {
  return testing::Matcher<const std::string&>(std::string(seen) + "\n");
}

void fail_at(int n) { ::setenv("KORVATE_FAIL_AT", std::to_string(n).c_str(), 1); }

struct FaultCase {
  int fail_at;
  const char* seen;  // the child's report
};

// Reading a dBASE III memo: 1 open, 2 positioning at the block, 3 reading the
// header bytes, then the scan: 4 positioning at the block start, 5 reading,
// 6 moving back to the block start.
TEST_F(MemoFaults, Dbase3BlockRead) {
  fx::Memo memo;
  memo.blocks = {{1, fx::dbt3_memo("abc")}};
  const std::string name = file("IN.DBT");
  fx::write_file(name, memo.build());
  // The record of an earlier read; kind and chain are set before the scan.
  const FaultCase cases[] = {
      {2, "result=-1 code=16 item=block header kind=245 length=77 blocks=2 chain=1234"},
      {3, "result=15 code=15 item=block header kind=245 length=77 blocks=2 chain=1234"},
      {4, "result=16 code=16 item=block header kind=131 length=77 blocks=2 chain=65535"},
      {5, "result=15 code=15 item=memo block kind=131 length=77 blocks=2 chain=65535"},
      {6, "result=16 code=16 item=block header kind=131 length=77 blocks=2 chain=65535"},
      {7, "result=0 code=0 item=block header kind=131 length=3 blocks=1 chain=65535"}};
  for (const FaultCase& c : cases) {
    EXPECT_EXIT(
        {
          fail_at(c.fail_at);
          const std::int16_t slot = file_open(name.c_str(), FM_READ | FM_BINARY);
          MemoBlockInfo info{};
          block_set_kind(&info, 0xF5);
          block_set_length(&info, 77, 64);
          info.chain = 1234;
          std::uint8_t scratch[512];
          report_and_exit(block_read(&info, slot, 0x83, 512, scratch, sizeof scratch, 1, nullptr),
                          &info);
        },
        testing::ExitedWithCode(0), exactly(c.seen))
        << "operation " << c.fail_at;
  }
}

// Writing block headers on a slot open for update: 1 open, 2 positioning at
// the block; dBASE III: 3 moving to the end byte's place, 4 writing it, 5
// moving back; others: 3 writing the header.
TEST_F(MemoFaults, BlockWrite) {
  const std::string name = file("OUT.DBT");
  fx::Bytes content = fx::memo_header(0x8B, 512, 1, "OUT");
  content.resize(512, 0);
  fx::write_file(name, content);
  struct WriteCase {
    MemoKind kind;
    int fail_at;
    const char* seen;
  };
  const WriteCase cases[] = {{0x83, 2, "result=-1 code=16 item=block header"},
                             {0x83, 3, "result=16 code=16 item=end of memo marker"},
                             {0x83, 4, "result=14 code=14 item=end of memo marker"},
                             {0x83, 5, "result=16 code=16 item=end of memo marker"},
                             {0x8B, 2, "result=-1 code=16 item=block header"},
                             {0x8B, 3, "result=14 code=14 item=block header"},
                             {0xF5, 3, "result=14 code=14 item=block header"}};
  for (const WriteCase& c : cases) {
    EXPECT_EXIT(
        {
          fail_at(c.fail_at);
          const std::int16_t slot = file_open(name.c_str(), FM_UPDATE | FM_BINARY);
          MemoBlockInfo info{};
          block_set_kind(&info, c.kind);
          block_set_length(&info, 5, 512);
          report_and_exit(block_write(&info, slot, 512, 1), nullptr);
        },
        testing::ExitedWithCode(0), exactly(c.seen))
        << static_cast<int>(c.kind) << " operation " << c.fail_at;
  }
}

// Creating with must-not-exist: 1 creating (in one step, no probe first), 2
// and 3 positioning and writing the header, 4 and 5 positioning and writing
// the last byte, 6 closing (not looked at), 7 re-opening, 8 and 9 positioning
// and reading the header. Whether the create made the file is exactly whether
// a file of the name is there afterwards.
TEST_F(MemoFaults, MemoCreate) {
  const FaultCase cases[] = {{1, "made=0 result=10 code=10 item=(none)"},
                             {2, "made=1 result=-1 code=16 item=dbt setup"},
                             {3, "made=1 result=-1 code=14 item=dbt setup"},
                             {4, "made=1 result=16 code=16 item=dbt setup"},
                             {5, "made=1 result=14 code=14 item=dbt setup"},
                             {6, "made=1 result=0 code=0 item=(none)"},
                             {7, "made=1 result=11 code=11 item=(none)"},
                             {8, "made=1 result=-1 code=16 item=dbt setup"},
                             {9, "made=1 result=-1 code=15 item=dbt setup"},
                             {10, "made=1 result=0 code=0 item=(none)"}};
  for (const FaultCase& c : cases) {
    const std::string name = file("NEW" + std::to_string(c.fail_at) + ".DBT");
    EXPECT_EXIT(
        {
          fail_at(c.fail_at);
          MemoFile* m = memo_new();
          bool made = true;
          const int result = memo_create(m, name.c_str(), 0x8B, 512, kMemoCreateNew, &made);
          if (m->slot >= kFirstFileSlot) file_close(m->slot);
          memo_delete(m);
          std::fprintf(stderr, "made=%d ", made ? 1 : 0);
          report_and_exit(result, nullptr);
        },
        testing::ExitedWithCode(0), exactly(c.seen))
        << "operation " << c.fail_at;
    EXPECT_EQ(std::filesystem::exists(name), std::string(c.seen).starts_with("made=1"))
        << "operation " << c.fail_at;
  }
}

}  // namespace
