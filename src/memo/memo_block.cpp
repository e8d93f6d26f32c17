#include "memo/memo_block.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <new>

#include "support/coding.h"
#include "support/error.h"
#include "support/file_slot.h"

namespace {

std::int32_t block_position(std::uint16_t block_size, std::int32_t block) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(block) * block_size);
}

// Only runs of at least this many bytes are remembered, so the memory stays
// small: at most one entry per that many bytes of the file.
constexpr std::int64_t kRememberedRunBytes = std::int64_t{64} * 1024;
// What the dBASE III scan reads first from a memo's first block.
constexpr std::size_t kFirstScanBytes = std::size_t{4} * 1024;
// Stands for the remembered runs of a scan that remembers none.
const std::map<std::int64_t, TextRun> kNoRuns;

std::int32_t measured_length(const TextRun& run, std::int64_t start, std::uint16_t block_size) {
  // Up to a 0x1A: the bytes before it. Up to the end of the file: whole blocks.
  const std::int64_t bytes = run.end - start;
  const std::int64_t measured =
      run.eof ? (bytes + block_size - 1) / block_size * block_size : bytes;
  return measured > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(measured);
}

// Where the dBASE III scan reads: the file in a slot, which it leaves at the
// block start, or a reader of its own.
struct SlotText {
  std::int16_t slot;
  std::uint8_t* scratch;
  bool seek(std::int64_t at) const {
    return file_seek(slot, static_cast<std::int32_t>(at), 0) != -1;
  }
  std::int32_t view(std::uint16_t count, const std::uint8_t** bytes) const {
    return file_read_view(slot, count, scratch, bytes);
  }
};
struct ReaderText {
  FileReader* reader;
  std::int64_t at = 0;
  bool seek(std::int64_t to) {
    at = to;
    return true;
  }
  std::int32_t view(std::uint16_t count, const std::uint8_t** bytes) {
    const std::int64_t got = file_reader_view(reader, at, count, bytes);
    if (got > 0) at += got;
    return static_cast<std::int32_t>(got);
  }
};

// The end of the block that holds the byte at `at` (at >= 0).
std::int64_t block_end_of(std::int64_t at, std::uint16_t block_size) {
  return (at / block_size + 1) * block_size;
}

// The index of the first byte of the n that is not zero, or n.
std::size_t first_nonzero(const std::uint8_t* bytes, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes + i, sizeof word);
    if (word != 0) break;
  }
  while (i < n && bytes[i] == 0) ++i;
  return i;
}

// Follows a binary memo's data from position `from` on to its end, reading
// from text, which stands at e's position (or is positioned there when
// seek_first is set); the closing pairs found far behind their search start
// are remembered in runs. 0, ERR_SEEK or ERR_READ.
template <typename Text>
int follow_end(Text& text, BlockEnd* e, std::uint16_t most, bool seek_first, TextRuns* runs) {
  const std::int64_t from = e->pos;
  bool covered = false;
  bool seek_needed = seek_first;
  while (!e->done) {
    if (runs != nullptr && e->look == EndLook::kSearch && !runs->binary.empty()) {
      // Searching on from here finds what a search from inside a remembered
      // stretch found.
      const auto next = runs->binary.upper_bound(e->pos);
      if (next != runs->binary.begin()) {
        const auto known = std::prev(next);
        if (e->pos <= known->second.end) {
          e->done = true;
          e->end = known->second.end;
          e->at_eof = known->second.eof;
          covered = known->first <= from;
          break;
        }
      }
    }
    if (seek_needed && !text.seek(e->pos)) return ERR_SEEK;
    seek_needed = false;
    // Only the rest of a block is needed to tell text from binary data.
    std::uint16_t count = most;
    if (e->look == EndLook::kClassify && e->zeros_to - e->pos < count) {
      count = static_cast<std::uint16_t>(e->zeros_to - e->pos);
    }
    const std::uint8_t* bytes = nullptr;
    const std::int32_t got = text.view(count, &bytes);
    if (got == -1) return ERR_READ;
    if (got == 0) {
      block_end_finish(e);
      break;
    }
    block_end_feed(e, bytes, static_cast<std::size_t>(got));
  }
  if (runs != nullptr && e->binary && !covered && e->end - from >= kRememberedRunBytes) {
    runs->binary.erase(runs->binary.lower_bound(from), runs->binary.upper_bound(e->end));
    runs->binary[from] = TextRun{e->end, e->at_eof};
  }
  return 0;
}

// The dBASE III scan: the offset of the first 0x1A from the block start, or,
// when the file ends first, the block size times the passes of one block that
// would have returned data; but when the bytes behind that 0x1A in its block
// make the memo binary data, the offset of its closing pair, or of the end of
// the file. The bytes are searched where the source keeps them, a few blocks'
// worth at first and twice as many with every read, up to `most` bytes at a
// time. 0, ERR_SEEK or ERR_READ; the error state is left alone.
template <typename Text>
int scan_text(Text& text, std::uint16_t block_size, std::uint16_t most, std::int32_t block,
              TextRuns* runs, std::int32_t* length) {
  const std::map<std::int64_t, TextRun>& known_runs = runs != nullptr ? runs->runs : kNoRuns;
  const std::int32_t start = block_position(block_size, block);
  if (!text.seek(start)) return ERR_SEEK;
  // Most memos end within a few blocks: the first read asks for those, and
  // every further one for twice as much, up to `most`.
  auto chunk = static_cast<std::uint16_t>(std::min<std::size_t>(
      most, std::max<std::size_t>(kFirstScanBytes / block_size, 1) * block_size));
  std::int64_t pos = start;
  TextRun found{0, false};
  bool covered = false;  // the whole run lies inside a remembered one
  bool seek_needed = false;
  // The bytes read behind the first 0x1A, when it was read here.
  const std::uint8_t* behind = nullptr;
  std::size_t behind_count = 0;
  for (;;) {
    const auto next = known_runs.empty() ? known_runs.end() : known_runs.upper_bound(pos);
    if (next != known_runs.begin()) {
      const auto known = std::prev(next);
      if (pos <= known->second.end) {
        // The rest is known: the run ends where the known one does.
        found = known->second;
        covered = known->first <= start;
        break;
      }
    }
    if (seek_needed && !text.seek(pos)) return ERR_SEEK;
    seek_needed = false;
    const std::uint8_t* bytes = nullptr;
    const std::int32_t got = text.view(chunk, &bytes);
    if (got == -1) return ERR_READ;
    if (got == 0) {
      found = {pos, true};
      break;
    }
    const void* mark = std::memchr(bytes, MEMO_END, static_cast<std::size_t>(got));
    if (mark != nullptr) {
      const auto at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(mark) - bytes);
      found = {pos + static_cast<std::int64_t>(at), false};
      behind = bytes + at + 1;
      behind_count = static_cast<std::size_t>(got) - at - 1;
      break;
    }
    pos += got;
    chunk = static_cast<std::uint16_t>(std::min<std::size_t>(std::size_t{2} * chunk, most));
    // Reading on into a known run would read it again: look it up instead.
    if (next != known_runs.end() && pos >= next->first) seek_needed = true;
  }
  if (runs != nullptr && !covered && found.end - start >= kRememberedRunBytes) {
    // Remember [start, end), taking in the runs it covers.
    runs->runs.erase(runs->runs.lower_bound(start), runs->runs.upper_bound(found.end));
    runs->runs[start] = found;
  }
  if (!found.eof) {
    // What follows the first 0x1A in its block tells text from binary data.
    BlockEnd e{};
    block_end_begin_behind(&e, block_size, found.end);
    if (behind != nullptr) block_end_feed(&e, behind, behind_count);
    const int followed = follow_end(text, &e, most, behind == nullptr, runs);
    if (followed != 0) return followed;
    if (e.binary) {
      const std::int64_t bytes = e.end - start;
      *length = bytes > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(bytes);
      return 0;
    }
  }
  *length = measured_length(found, start, block_size);
  return 0;
}

// The dBASE III scan through a slot, whose scratch space (which a slot without
// read windows reads into) bounds each read. Leaves the file at the block start.
int scan_dbase3(std::int16_t slot, std::uint16_t block_size, std::uint8_t* scratch,
                std::size_t scratch_bytes, std::int32_t block, TextRuns* runs,
                std::int32_t* length) {
  if (block_size == 0 || scratch_bytes < block_size) {
    // No whole block would fit: the scan could never move on.
    err_set_item("memo block");
    return err_set_code(ERR_PARAM);
  }
  const auto most = static_cast<std::uint16_t>(std::min<std::size_t>(
      scratch_bytes / block_size * block_size, kSlotMaxCount / block_size * block_size));
  SlotText text{slot, scratch};
  const int scanned = scan_text(text, block_size, most, block, runs, length);
  if (scanned == ERR_READ) err_set_item("memo block");
  if (scanned != 0) return err_set_code(static_cast<std::int16_t>(scanned));
  if (!text.seek(block_position(block_size, block))) return err_set_code(ERR_SEEK);
  return 0;
}

}  // namespace

bool block_header_says(const std::uint8_t* h, MemoKind file_kind, MemoKind* kind,
                       std::int32_t* length, std::uint32_t* chain, std::uint32_t* type) {
  const bool in_use_mark = h[0] == 0xFF && h[1] == 0xFF;
  const bool has_zero = h[0] == 0 || h[1] == 0 || h[2] == 0 || h[3] == 0;
  if (file_kind == MEMO_KIND_FOXPRO) {
    *kind = MEMO_KIND_FOXPRO;
    *length = get_be32(h + 4);
    *chain = static_cast<std::uint32_t>(get_be32(h));
    *type = *chain;
    if (*chain == MEMO_TYPE_TEXT) *chain = MEMO_IN_USE;
    return true;
  }
  if (file_kind != MEMO_KIND_DBASE3 && (in_use_mark || has_zero)) {
    *kind = MEMO_KIND_DBASE4;
    *length = static_cast<std::int32_t>(static_cast<std::uint32_t>(get_le32(h + 4)) - 8u);
    *chain = static_cast<std::uint32_t>(get_le32(h));
    if ((*chain & 0xFFFFu) == 0xFFFFu) *chain = MEMO_IN_USE;
    return true;
  }
  return false;
}

namespace {

// Measures the memo of the block header h into m, or, when the block holds
// dBASE III text, through scan(&length), 0 or the scan's error; a failed scan
// leaves m with the kind of text alone. 0, or the scan's error.
template <typename Scan>
int measure_block_at(MemoMeasure* m, const std::uint8_t* h, MemoKind file_kind, Scan scan) {
  *m = MemoMeasure{};
  if (block_header_says(h, file_kind, &m->kind, &m->length, &m->chain, &m->type)) {
    m->extent = MeasureExtent::kWhole;
    return 0;
  }
  m->kind = MEMO_KIND_DBASE3;
  m->extent = MeasureExtent::kKind;
  std::int32_t length = 0;
  const int scanned = scan(&length);
  if (scanned != 0) return scanned;
  m->length = length;
  m->extent = MeasureExtent::kWhole;
  return 0;
}

}  // namespace

MemoBlockInfo* block_info_new() { return err_new<MemoBlockInfo>("block header"); }

void block_info_delete(MemoBlockInfo* b) { delete b; }

void block_apply_measure(MemoBlockInfo* b, const MemoMeasure& m, std::uint16_t block_size) {
  if (m.extent == MeasureExtent::kNone) return;
  b->chain = m.chain;
  if (m.extent == MeasureExtent::kKind) {
    b->kind = m.kind;
    return;
  }
  block_set_kind(b, m.kind);
  b->type = m.type;
  block_set_length(b, m.length, block_size);
}

void block_set_kind(MemoBlockInfo* b, MemoKind kind) {
  b->kind = kind;
  b->header_length = kind == MEMO_KIND_DBASE3 ? 0 : kBlockHeaderBytes;
  b->type = MEMO_TYPE_TEXT;
}

void block_set_length(MemoBlockInfo* b, std::int32_t length, std::uint16_t block_size) {
  b->data_length = length;
  const std::int64_t end_byte = b->kind == MEMO_KIND_DBASE3 ? 1 : 0;
  // Truncates toward zero, as the count of a negative length does.
  b->blocks = (std::int64_t{length} + b->header_length + end_byte + block_size - 1) / block_size;
}

void block_set_new_length(MemoBlockInfo* b, std::int32_t length, std::uint16_t block_size) {
  block_set_length(b, length, block_size);
  if (b->kind == MEMO_KIND_DBASE3) {
    b->blocks = (std::int64_t{length} + kDbase3EndBytes + block_size - 1) / block_size;
  }
}

void block_end_begin(BlockEnd* e, std::uint16_t block_size, std::int64_t from) {
  *e = BlockEnd{};
  e->block_size = block_size;
  e->look = EndLook::kMark;
  e->pos = from;
}

void block_end_begin_behind(BlockEnd* e, std::uint16_t block_size, std::int64_t mark) {
  block_end_begin(e, block_size, mark + 1);
  e->look = EndLook::kClassify;
  e->mark = mark;
  e->zeros_to = block_end_of(mark, block_size);
}

// One state machine over the bytes, kept whole (about 90 lines): its steps
// share the cursor and the three ways of moving it, and read as one table of
// what each state looks for.
void block_end_feed(BlockEnd* e, const std::uint8_t* bytes, std::size_t n) {
  std::size_t i = 0;
  // Takes the next byte.
  const auto take = [&]() {
    ++e->pos;
    return bytes[i++];
  };
  // Zero bytes up to the block end or the end of these bytes: true when a
  // byte other than zero stands next.
  const auto skip_zeros = [&]() {
    const std::size_t span =
        std::min<std::size_t>(n - i, static_cast<std::size_t>(e->zeros_to - e->pos));
    const std::size_t zeros = first_nonzero(bytes + i, span);
    i += zeros;
    e->pos += static_cast<std::int64_t>(zeros);
    return zeros < span;
  };
  // The next 0x1A of these bytes, taken; false when there is none.
  const auto find_mark = [&]() {
    const void* hit = std::memchr(bytes + i, MEMO_END, n - i);
    if (hit == nullptr) {
      e->pos += static_cast<std::int64_t>(n - i);
      i = n;
      return false;
    }
    const auto at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - bytes);
    e->pos += static_cast<std::int64_t>(at - i + 1);
    i = at + 1;
    return true;
  };
  while (!e->done) {
    if ((e->look == EndLook::kClassify || e->look == EndLook::kZeros) && e->pos >= e->zeros_to) {
      // Nothing but zero bytes, or nothing, up to the end of the block.
      e->done = true;
      e->end = e->look == EndLook::kClassify ? e->mark : e->pair;
      break;
    }
    if (i == n) break;
    switch (e->look) {
      case EndLook::kMark:
        if (find_mark()) {
          e->mark = e->pos - 1;
          e->zeros_to = block_end_of(e->mark, e->block_size);
          e->look = EndLook::kClassify;
        }
        break;
      case EndLook::kClassify: {
        if (e->pos == e->mark + 1 && bytes[i] == MEMO_END) {
          // A second 0x1A: the end of a text memo.
          e->done = true;
          e->end = e->mark;
          break;
        }
        if (!skip_zeros()) break;
        // Something else than zero bytes: binary data.
        e->binary = true;
        if (take() == MEMO_END) {
          e->pair = e->pos - 1;
          e->look = EndLook::kSecond;
        } else {
          e->look = EndLook::kSearch;
        }
        break;
      }
      case EndLook::kSearch:
        if (find_mark()) {
          e->pair = e->pos - 1;
          e->look = EndLook::kSecond;
        }
        break;
      case EndLook::kSecond:
        if (take() == MEMO_END) {
          e->zeros_to = block_end_of(e->pos - 1, e->block_size);
          e->look = EndLook::kZeros;
        } else {
          e->look = EndLook::kSearch;
        }
        break;
      case EndLook::kZeros: {
        if (!skip_zeros()) break;
        if (take() != MEMO_END) {
          e->look = EndLook::kSearch;
        } else if (e->pos - 1 == e->pair + 2) {
          // 0x1A 0x1A 0x1A: the pair behind the first one is looked at.
          ++e->pair;
          e->zeros_to = block_end_of(e->pos - 1, e->block_size);
        } else {
          e->pair = e->pos - 1;
          e->look = EndLook::kSecond;
        }
        break;
      }
    }
  }
}

void block_end_finish(BlockEnd* e) {
  if (e->done) return;
  e->done = true;
  switch (e->look) {
    case EndLook::kClassify: e->end = e->mark; break;
    case EndLook::kZeros: e->end = e->pair; break;
    case EndLook::kMark:
    case EndLook::kSearch:
    case EndLook::kSecond:
      e->end = e->pos;
      e->at_eof = true;
      break;
  }
}

int block_seek(std::int16_t slot, std::uint16_t block_size, std::int32_t block) {
  err_set_code(0);
  err_set_item("block header");
  if (file_seek(slot, block_position(block_size, block), 0) == -1) return err_set_code(ERR_SEEK);
  return 0;
}

int block_read_measure(MemoMeasure* m, std::int16_t slot, MemoKind file_kind,
                       std::uint16_t block_size, std::uint8_t* scratch, std::size_t scratch_bytes,
                       std::int32_t block, TextRuns* runs) {
  *m = MemoMeasure{};
  err_set_code(0);
  err_set_item("block header");
  // As block_seek, whose error state is the one just set.
  if (file_seek(slot, block_position(block_size, block), 0) == -1) {
    err_set_code(ERR_SEEK);
    return -1;
  }
  std::uint8_t h[kBlockHeaderBytes] = {};  // a short read at the end counts as zeros
  const std::int32_t got = file_read(slot, h, kBlockHeaderBytes);
  if (got <= 0) return err_set_code(ERR_READ);

  const int measured = measure_block_at(m, h, file_kind, [&](std::int32_t* length) {
    return scan_dbase3(slot, block_size, scratch, scratch_bytes, block, runs, length);
  });
  if (measured != 0) return measured;
  if (m->kind != MEMO_KIND_DBASE3 && got < kBlockHeaderBytes) {
    // The file ended inside the header: stand where the data would begin.
    if (file_seek(slot, block_position(block_size, block) + kBlockHeaderBytes, 0) == -1) {
      return err_set_code(ERR_SEEK);
    }
  }
  return 0;
}

int block_read(MemoBlockInfo* b, std::int16_t slot, MemoKind file_kind, std::uint16_t block_size,
               std::uint8_t* scratch, std::size_t scratch_bytes, std::int32_t block,
               TextRuns* runs) {
  MemoMeasure m;
  const int read =
      block_read_measure(&m, slot, file_kind, block_size, scratch, scratch_bytes, block, runs);
  block_apply_measure(b, m, block_size);
  return read;
}

int block_measure(MemoMeasure* m, FileReader* reader, MemoKind file_kind, std::uint16_t block_size,
                  std::size_t scratch_bytes, std::int32_t block, TextRuns* runs) {
  *m = MemoMeasure{};
  const std::int32_t start = block_position(block_size, block);
  if (start < 0) return -1;  // no file position
  std::uint8_t h[kBlockHeaderBytes] = {};
  std::int32_t got = 0;
  while (got < kBlockHeaderBytes) {
    const std::uint8_t* bytes = nullptr;
    const std::int64_t n =
        file_reader_view(reader, std::int64_t{start} + got,
                         static_cast<std::size_t>(kBlockHeaderBytes - got), &bytes);
    if (n < 0) return -1;
    if (n == 0) break;
    std::memcpy(h + got, bytes, static_cast<std::size_t>(n));
    got += static_cast<std::int32_t>(n);
  }
  if (got == 0) return -1;

  const int measured = measure_block_at(m, h, file_kind, [&](std::int32_t* length) {
    if (block_size == 0 || scratch_bytes < block_size) return -1;
    ReaderText text{reader};
    const auto most = static_cast<std::uint16_t>(kSlotMaxCount / block_size * block_size);
    return scan_text(text, block_size, most, block, runs, length) != 0 ? -1 : 0;
  });
  if (measured != 0) return -1;
  // Where block_read_measure would stand behind a header that the file cuts
  // short.
  if (m->kind != MEMO_KIND_DBASE3 && got < kBlockHeaderBytes &&
      std::int64_t{start} + kBlockHeaderBytes > INT32_MAX) {
    return -1;
  }
  return 0;
}

int block_write(const MemoBlockInfo* b, std::int16_t slot, std::uint16_t block_size,
                std::int32_t block) {
  err_set_code(0);
  err_set_item("block header");
  if (block_seek(slot, block_size, block) != 0) return -1;
  std::uint8_t h[kBlockHeaderBytes] = {};
  int count = b->header_length;
  if (b->kind == MEMO_KIND_DBASE3) {
    err_set_item("end of memo marker");
    if (file_seek(slot, b->data_length, 1) == -1) return err_set_code(ERR_SEEK);
    h[0] = MEMO_END;
    h[1] = MEMO_END;
    count = kDbase3EndBytes;
  } else if (b->kind == MEMO_KIND_FOXPRO) {
    put_be32(h, static_cast<std::int32_t>(b->type));
    put_be32(h + 4, b->data_length);
  } else {
    // Every kind other than dBASE III and FoxPro takes the dBASE IV header.
    h[0] = 0xFF;
    h[1] = 0xFF;
    h[2] = 0x08;
    h[3] = 0x00;
    put_le32(h + 4, static_cast<std::int32_t>(static_cast<std::uint32_t>(b->data_length) + 8u));
  }
  if (file_write(slot, h, static_cast<std::uint16_t>(count)) != count) {
    return err_set_code(ERR_WRITE);
  }
  if (b->kind == MEMO_KIND_DBASE3) {
    const auto back = static_cast<std::int32_t>(-(std::int64_t{b->data_length} + count));
    if (file_seek(slot, back, 1) == -1) return err_set_code(ERR_SEEK);
  }
  return 0;
}

int block_seek_data(const MemoBlockInfo* b, std::int16_t slot, std::uint16_t block_size,
                    std::int32_t block) {
  err_set_code(0);
  err_set_item("block header data");
  const auto at = static_cast<std::int32_t>(
      static_cast<std::uint32_t>(block_position(block_size, block)) + b->header_length);
  if (file_seek(slot, at, 0) == -1) return err_set_code(ERR_SEEK);
  return 0;
}
