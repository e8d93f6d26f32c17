/*
 * Creates, opens, syncs, closes and describes memo files, keeping the state of one file in a
 * MemoFile record. Creating writes the header, extends the file to its first free block and ends
 * in memo_open, so new and existing files get their slot, sizes and block information by the same
 * path. The kind must be set first, since extension, header layout and header size depend on it.
 * File operations enter the memo's name in the error state before touching the file, so a failing
 * step adds only its code.
 */
#include "memo/memo_file.h"

#include <cstdio>
#include <cstring>

#include "support/coding.h"
#include "support/error.h"
#include "support/file_slot.h"
#include "support/path.h"
#include "support/platform.h"

namespace {

constexpr int kNextFreeAt = 0, kFoxBlockSizeAt = 4, kNameAt = 8, kNameBytes = 8, kBlockSizeAt = 20;

// The header's name field: the base name without its extension, upper-cased,
// NUL-padded to 8 bytes.
void put_base_name(std::uint8_t* field, const std::string& name) {
  // Writes only as many bytes as the name has, so the padding relies on the caller having zeroed
  // the field. Longer names are cut: customers.dbt gives CUSTOMER.
  std::string base = path_base_name(name.c_str());
  path_strip_ext(base);
  for (int i = 0; i < kNameBytes && static_cast<std::size_t>(i) < base.size(); ++i) {
    char c = base[static_cast<std::size_t>(i)];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
    field[i] = static_cast<std::uint8_t>(c);
  }
}

}  // namespace

MemoFile* memo_new() { return err_new<MemoFile>("dbt"); }

void memo_delete(MemoFile* m) {
  if (m == nullptr) return;
  block_info_delete(m->block_info);
  delete m;
}

const char* memo_kind_ext(MemoKind kind) { return kind == MEMO_KIND_FOXPRO ? ".FPT" : ".DBT"; }
const char* memo_default_ext(const MemoFile* m) { return memo_kind_ext(m->kind); }

void memo_set_name(MemoFile* m, const char* name) {
  const std::string copy(name);  // the source may be the record's own name
  m->name = copy;
}

// Needs kind and file_size set beforehand, as header_size and total_blocks are derived from them.
// Size 0 is handled apart because the divisions below would fail on it.
void memo_set_block_size(MemoFile* m, std::uint16_t block_size) {
  m->block_size = block_size;
  if (block_size == 0) {
    m->header_size = 0;
    m->total_blocks = 0;
    return;
  }
  if (m->kind == MEMO_KIND_FOXPRO) {
    // Rounds 512 up to a whole number of blocks: size 64 gives 512, size 100 gives 512 + 88 = 600,
    // size 1024 gives 1024.
    m->header_size = static_cast<std::uint16_t>(512 + (block_size - 512 % block_size) % block_size);
  } else {
    m->header_size = block_size;
  }
  // A partly filled last block counts as a block: 1025 bytes at 512 make 3. The 64-bit sum cannot
  // overflow near the largest file size.
  m->total_blocks =
      static_cast<std::int32_t>((std::int64_t{m->file_size} + block_size - 1) / block_size);
}

// Fills in next_free and block_size only; the caller follows with memo_set_block_size to bring
// header_size and total_blocks into line.
int memo_read_header(MemoFile* m) {
  err_set(0, memo_name(m), "dbt setup");
  if (file_seek(m->slot, 0, 0) != 0) return err_set_code(ERR_SEEK);
  std::uint8_t h[MEMO_HEADER_BYTES];
  if (file_read(m->slot, h, MEMO_HEADER_BYTES) != MEMO_HEADER_BYTES) {
    return err_set_code(ERR_READ);
  }
  if (m->kind == MEMO_KIND_FOXPRO) {
    m->next_free = get_be32(h + kNextFreeAt);
    // Only the low 16 bits are kept, so of bytes 4 to 7 the last two decide: 00 00 00 40 gives 64.
    m->block_size = static_cast<std::uint16_t>(get_be32(h + kFoxBlockSizeAt));
  } else {
    m->next_free = get_le32(h + kNextFreeAt);
    m->block_size = get_le16(h + kBlockSizeAt);
  }
  if (m->kind == MEMO_KIND_DBASE3) m->block_size = 512;
  return 0;
}

int memo_write_header(MemoFile* m) {
  err_set(0, memo_name(m), "dbt setup");
  if (file_seek(m->slot, 0, 0) != 0) return err_set_code(ERR_SEEK);
  std::uint8_t h[MEMO_HEADER_BYTES] = {};
  if (m->kind == MEMO_KIND_FOXPRO) {
    put_be32(h + kNextFreeAt, m->next_free);
    put_be32(h + kFoxBlockSizeAt, m->block_size);
  } else {
    put_le32(h + kNextFreeAt, m->next_free);
    // Four bytes are written but two are read back; the upper two are zero because block_size has
    // 16 bits.
    put_le32(h + kBlockSizeAt, m->block_size);
  }
  if (m->kind == MEMO_KIND_DBASE3) {
    std::memset(h + kNameAt, ' ', kNameBytes);
  } else {
    put_base_name(h + kNameAt, m->name);
  }
  if (file_write(m->slot, h, MEMO_HEADER_BYTES) != MEMO_HEADER_BYTES) {
    return err_set_code(ERR_WRITE);
  }
  return 0;
}

int memo_create(MemoFile* m, const char* name, MemoKind kind, std::uint16_t block_size,
                int must_not_exist, bool* made) {
  if (made != nullptr) *made = false;
  memo_set_name(m, name);
  memo_set_kind(m, kind);
  path_default_ext(m->name, memo_default_ext(m));
  err_set(0, memo_name(m), nullptr);
  // Checked before the file is opened, so a refused size neither creates nor empties a file.
  if (block_size == 0) {
    // Nothing can be laid out in blocks of no size.
    err_set_item("block size");
    return err_set_code(ERR_VALUE);
  }
  // A new file that must not exist is created in one step, never through a link.
  const std::uint16_t mode =
      must_not_exist != 0 ? FM_WRITE | FM_BINARY | FM_EXCLUSIVE : FM_WRITE | FM_BINARY;
  m->slot = file_open(memo_name(m), mode);
  if (m->slot == -1) {
    // Both nonzero modes open exclusively; they differ only in the rule by which the failure is
    // reported.
    const CreateRule rule = must_not_exist == kMemoCreateExclusive ? CreateRule::kNoEntry
                            : must_not_exist != 0                  ? CreateRule::kNewFile
                                                                   : CreateRule::kMayReplace;
    return err_create_failed(memo_name(m), rule);
  }
  // Stays true if a later step fails, telling the caller that a file was left behind.
  if (made != nullptr) *made = true;
  // A nonzero next_free already in the record is kept as the first free block; otherwise it is the
  // block behind the header, such as 512 / 64 = 8.
  const std::int32_t preset = m->next_free;
  m->file_size = 0;
  memo_set_block_size(m, block_size);
  m->next_free = preset != 0 ? preset : m->header_size / block_size;
  if (memo_write_header(m) != 0) return -1;
  // The blank goes to the last byte before the first free block, so the file ends on a block
  // boundary: 8 blocks of 64 put it at 511.
  const auto last =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(m->next_free) * block_size - 1u);
  if (file_seek(m->slot, last, 0) == -1) return err_set_code(ERR_SEEK);
  const std::uint8_t blank = ' ';
  if (file_write(m->slot, &blank, 1) != 1) return err_set_code(ERR_WRITE);
  file_close(m->slot);
  m->slot = -1;
  const std::string own_name = m->name;
  return memo_open(m, own_name.c_str(), m->kind, 1);
}

int memo_open(MemoFile* m, const char* name, MemoKind kind, int writable) {
  memo_set_name(m, name);
  memo_set_kind(m, kind);
  path_default_ext(m->name, memo_default_ext(m));
  err_set(0, memo_name(m), nullptr);
  m->slot = file_open(memo_name(m), writable != 0 ? FM_UPDATE | FM_BINARY : FM_READ | FM_BINARY,
                      m->stream_buffer);
  if (m->slot == -1) return err_set_code(ERR_OPEN);
  m->text_runs = TextRuns{};
  m->file_size = file_length(m->slot);
  if (m->file_size == -1) return err_set_code(ERR_FILE_SIZE);
  const std::uint16_t remembered = m->block_size;
  if (memo_read_header(m) != 0) return -1;
  // A block size already in the record wins over the header's, even over the fixed 512 of dBASE
  // III. That keeps the size memo_create was given when it reopens its file.
  if (remembered != 0) m->block_size = remembered;
  if (m->block_size == 0) {
    // Nothing can be measured in blocks of no size.
    err_set_item("block size");
    return err_set_code(ERR_VALUE);
  }
  memo_set_block_size(m, m->block_size);
  // Allocated once and reused when the record opens again; memo_delete frees it.
  if (m->block_info == nullptr) {
    m->block_info = block_info_new();
    if (m->block_info == nullptr) return -1;
    err_set_code(0);
  }
  err_set_item(nullptr);
  return 0;
}

int memo_close(MemoFile* m) {
  err_set(0, memo_name(m), nullptr);
  const int closed = file_close(m->slot);
  // Cleared before the result is checked, so the record holds no stale slot even when closing
  // fails.
  m->slot = -1;
  m->text_runs = TextRuns{};
  if (closed != 0) return err_set_code(ERR_CLOSE);
  return 0;
}

int memo_sync(MemoFile* m) {
  err_set(0, memo_name(m), nullptr);
  if (file_sync(m->slot) != 0) return err_set_code(ERR_CLOSE);
  return 0;
}

void memo_print_info(const MemoFile* m, int brief) {
  const char* type = "?";
  if (m->kind == MEMO_KIND_DBASE3) {
    type = "dBASE III";
  } else if (memo_kind_named_dbase4(m->kind)) {
    type = "dBASE IV";
  } else if (m->kind == MEMO_KIND_FOXPRO) {
    type = "FOXPRO";
  }
  std::printf("\t       DBT name: %s\n", m->name.c_str());
  std::printf("\t       DBT type: %s\n", type);
  if (brief == 0) std::printf("\t       DBT size: %ld bytes\n", static_cast<long>(m->file_size));
  std::printf("\t     block size: %u bytes\n", static_cast<unsigned>(m->block_size));
  std::printf("\t    header size: %u bytes\n", static_cast<unsigned>(m->header_size));
  if (brief == 0) {
    std::printf("\tnext free block: %ld\n", static_cast<long>(m->next_free));
    std::printf("\t   total blocks: %ld\n", static_cast<long>(m->total_blocks));
  }
}
