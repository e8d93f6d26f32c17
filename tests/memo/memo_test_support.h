// memo/memo_test_support.h: what the memo tests share: a scratch directory per
// test, guards that close what a test opened, and a readable error item.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "memo/memo_block.h"
#include "memo/memo_file.h"
#include "support/error.h"
#include "support/file_slot.h"

namespace memo_test {

// A new directory under the system's temporary directory, removed with all it
// holds when the test ends.
class ScratchDir {
 public:
  ScratchDir() {
    std::error_code ec;
    const std::string pattern =
        (std::filesystem::temp_directory_path(ec) / "korvate-memo-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) != nullptr) path_ = buf.data();
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  bool ok() const { return !path_.empty(); }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Closes a slot that the test opened with file_open.
class Slot {
 public:
  explicit Slot(std::int16_t slot) : slot_(slot) {}
  ~Slot() {
    if (slot_ >= kFirstFileSlot) file_close(slot_);
  }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  std::int16_t get() const { return slot_; }

 private:
  std::int16_t slot_;
};

// A memo record that is closed (if a slot is still open) and deleted at the end.
struct MemoRelease {
  void operator()(MemoFile* m) const {
    if (m->slot >= kFirstFileSlot) file_close(m->slot);
    memo_delete(m);
  }
};
using MemoPtr = std::unique_ptr<MemoFile, MemoRelease>;
inline MemoPtr new_memo() { return MemoPtr(memo_new()); }

inline std::string shown(const char* text) { return text == nullptr ? "(none)" : text; }

// Measures the memo at the block through a reader (block_measure) and applies
// the measure to b, as block_read does with what it measures through a slot.
inline int measure_into(MemoBlockInfo* b, FileReader* reader, MemoKind file_kind,
                        std::uint16_t block_size, std::size_t scratch_bytes, std::int32_t block,
                        TextRuns* runs) {
  MemoMeasure m;
  const int result = block_measure(&m, reader, file_kind, block_size, scratch_bytes, block, runs);
  block_apply_measure(b, m, block_size);
  return result;
}

// Whether two block records hold the same values, field by field.
inline testing::AssertionResult same_info(const MemoBlockInfo& want, const MemoBlockInfo& got) {
  if (want.kind == got.kind && want.header_length == got.header_length &&
      want.data_length == got.data_length && want.blocks == got.blocks && want.chain == got.chain &&
      want.type == got.type) {
    return testing::AssertionSuccess();
  }
  const auto fields = [](const MemoBlockInfo& b) {
    return "kind " + std::to_string(b.kind) + ", header " + std::to_string(b.header_length) +
           ", length " + std::to_string(b.data_length) + ", blocks " + std::to_string(b.blocks) +
           ", chain " + std::to_string(b.chain) + ", type " + std::to_string(b.type);
  };
  return testing::AssertionFailure() << "want " << fields(want) << "; got " << fields(got);
}

// Each test starts from a clean error state in a directory of its own.
class MemoTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    err_set_code(0);
    err_set_file(nullptr);
    err_set_item(nullptr);
  }
  std::string file(const std::string& name) const { return dir_.file(name); }

  ScratchDir dir_;
};

}  // namespace memo_test
