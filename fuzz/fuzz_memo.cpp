// fuzz_memo: byte 0 selects the memo kind (its low 3 bits: 0x83, 0x8B, 0xCB,
// 0xF5, else the byte itself), bytes 1-2 a block size for reading (little-endian,
// 0: the header's), the rest is the memo file. The file is opened as the driver
// opens it, its information lines are printed and the memo at every block
// number from -1 to total blocks + 1 is measured with the scratch space the
// program's scan measures with (64 KiB, or one block when blocks are larger),
// so that a dBASE III memo is searched in the program's pieces; each is
// measured a second time through a reader of the file's own, as a check on
// several threads measures it, which must give the same result and the same
// block information.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "memo/memo_block.h"
#include "memo/memo_file.h"
#include "scratch_dir.h"
#include "support/file_slot.h"

namespace {

constexpr std::int64_t kMaxReads = 3000;
// The sizes the program's set-up and check give the old memo file: its stream
// buffer, the scan's scratch space (at least one block) and the window of a
// thread's reader.
constexpr std::size_t kStreamBuffer = std::size_t{256} * 1024;
constexpr std::size_t kScanScratch = std::size_t{64} * 1024;
constexpr std::size_t kReaderWindow = std::size_t{256} * 1024;

MemoKind select_kind(std::uint8_t selector) {
  switch (selector & 7) {
    case 0: return MEMO_KIND_DBASE3;
    case 1: return MEMO_KIND_DBASE4;
    case 2: return MEMO_KIND_SQL;
    case 3: return MEMO_KIND_FOXPRO;
    default: return selector;
  }
}

void violation(const char* what, std::int32_t block) {
  std::fprintf(stderr, "fuzz_memo: %s at block %ld\n", what, static_cast<long>(block));
  std::abort();
}

// What a successful measurement promises its caller.
void check_measured(const MemoBlockInfo* b, std::int16_t slot, std::uint16_t block_size,
                    std::int32_t block) {
  const MemoKind kind = block_kind(b);
  if (kind != MEMO_KIND_DBASE3 && kind != MEMO_KIND_DBASE4 && kind != MEMO_KIND_FOXPRO) {
    violation("unknown layout kind", block);
  }
  if (block_header_length(b) != (kind == MEMO_KIND_DBASE3 ? 0 : 8)) {
    violation("header length does not match the layout", block);
  }
  if (kind == MEMO_KIND_DBASE3 && block_length(b) < 0) violation("negative text length", block);
  if (block_length(b) >= 0 && block_blocks(b) < 0) violation("negative block count", block);
  const std::int64_t data_at = std::int64_t{block} * block_size + block_header_length(b);
  if (data_at <= INT32_MAX && file_tell(slot) != data_at) {
    violation("file not left at the first data byte", block);
  }
}

bool same_info(const MemoBlockInfo& a, const MemoBlockInfo& b) {
  return a.kind == b.kind && a.chain == b.chain && a.header_length == b.header_length &&
         a.data_length == b.data_length && a.blocks == b.blocks;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  fuzz::silence_stdout();
  fuzz::scratch_dir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const MemoKind kind = select_kind(data[0]);
  const std::uint16_t given_size = fuzz::le16(data + 1);
  static const std::string path = fuzz::scratch_dir() + "/T.MEM";
  if (!fuzz::write_file(path, data + 3, size - 3)) std::abort();

  MemoFile* m = memo_new();
  if (m == nullptr) return 0;
  // As the driver does: a block size given for reading wins from the start.
  if (given_size != 0) memo_preset_block_size(m, given_size);
  memo_set_stream_buffer(m, kStreamBuffer);
  if (memo_open(m, path.c_str(), kind, 0) == 0) {
    if (given_size != 0) memo_set_block_size(m, given_size);
    memo_print_info(m, 0);
    const std::uint16_t block_size = memo_block_size(m);
    std::vector<std::uint8_t> scratch(std::max<std::size_t>(kScanScratch, block_size));
    const std::int64_t last =
        std::min<std::int64_t>(std::int64_t{memo_total_blocks(m)} + 1, kMaxReads);
    FileReader* reader = file_reader_new(memo_slot(m), kReaderWindow);
    if (reader == nullptr) std::abort();
    TextRuns reader_runs;
    for (std::int64_t n = -1; n <= last; ++n) {
      const auto block = static_cast<std::int32_t>(n);
      MemoBlockInfo measured = *memo_block_info(m);
      const int read = block_read(memo_block_info(m), memo_slot(m), memo_kind(m), block_size,
                                  scratch.data(), scratch.size(), block, memo_text_runs(m));
      if (read == 0) check_measured(memo_block_info(m), memo_slot(m), block_size, block);
      MemoMeasure measure;
      const int again = block_measure(&measure, reader, memo_kind(m), block_size, scratch.size(),
                                      block, &reader_runs);
      block_apply_measure(&measured, measure, block_size);
      if ((read == 0) != (again == 0) || !same_info(measured, *memo_block_info(m))) {
        violation("measured differently through a reader", block);
      }
    }
    file_reader_delete(reader);
    memo_close(m);
  } else if (memo_slot(m) != -1) {
    memo_close(m);
  }
  memo_delete(m);
  return 0;
}
