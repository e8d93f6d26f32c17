// golden_inputs_check.cpp: inputs of the stored check runs (no pack option):
// the report of each memo layout, how the scan reads pointers and classifies
// blocks, the set-up of a run and the statistics. The comments work out the
// numbers that the stored report must show.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "check_support.h"
#include "golden_inputs.h"

namespace golden {

namespace {

using check_test::notes_table;

const std::string kLong = fx::words(600, 7);  // 600 bytes of text, no 0x1A

// ---- The report of each memo layout ------------------------------------------

// One table and memo file per memo format: a 3-byte memo, a 600-byte memo and
// a block that holds no memo in use, pointed to by records 1 to 3; record 4
// has no memo.
struct KindInput {
  const char* name;
  std::uint8_t kind;
  std::uint32_t block_size;
  std::map<std::uint32_t, fx::Bytes> blocks;
  std::vector<std::string> pointers;
  bool mdx;  // the table has a production index
};

std::vector<KindInput> kind_inputs() {
  return {
      // dBASE III: the 600-byte memo and its end byte take blocks 2-3; block 4
      // starts with 0x1A 0x1A, an empty memo. File: 4 x 512 + 5 bytes, rounded up to
      // 5 blocks. Counted: 1 + 2 blocks; overhead only the 512-byte header.
      // Wasted: 5 x 512 - 3 x 512 - 512 = 512.
      {"check-report-dbase3",
       fx::kDbase3Memo,
       512,
       {{1, fx::dbt3_memo("abc")}, {2, fx::dbt3_memo(kLong)}, {4, {0x1A, 0x1A, 'o', 'l', 'd'}}},
       {fx::ptr(1), fx::ptr(2), fx::ptr(4), fx::blank()},
       false},
      // dBASE IV: 3 + 8 bytes in block 1, 600 + 8 in blocks 2-3; block 4 is a
      // free block (chain 5, length field 2: data length -6, (-6 + 8 + 511) /
      // 512 = 1 block). Overhead 8 + 8 + 512.
      {"check-report-dbase4",
       fx::kDbase4Memo,
       512,
       {{1, fx::dbt4_memo("abc")}, {2, fx::dbt4_memo(kLong)}, {4, fx::dbt4_free(5, 2)}},
       {fx::ptr(1), fx::ptr(2), fx::ptr(4), fx::blank()},
       true},
      // dBASE IV SQL table with 1024-byte blocks: 608 bytes fit in one block.
      // File: 3 x 1024 + 8 bytes, 4 blocks. Overhead 8 + 8 + 1024; wasted
      // 4 x 1024 - 2 x 1024 - 1024 = 1024.
      {"check-report-sql",
       fx::kDbase4Sql,
       1024,
       {{1, fx::dbt4_memo("abc")}, {2, fx::dbt4_memo(kLong)}, {3, fx::dbt4_free(5, 2)}},
       {fx::ptr(1), fx::ptr(2), fx::ptr(3), fx::blank()},
       false},
      // FoxPro with 64-byte blocks: the header takes 512 bytes, blocks 0-7. The
      // 600-byte memo needs (600 + 8 + 63) / 64 = 10 blocks (9-18); block 19 is
      // a picture (type 0) of 2 bytes. File: 19 x 64 + 10 bytes, 20 blocks.
      // Counted 1 + 10 blocks; wasted 20 x 64 - 11 x 64 - 512 = 64.
      {"check-report-foxpro",
       fx::kFoxMemo,
       64,
       {{8, fx::fpt_block("abc")}, {9, fx::fpt_block(kLong)}, {19, fx::fpt_block("xy", 0)}},
       {fx::ptr(8), fx::ptr(9), fx::ptr(19), fx::blank()},
       false},
      // A table whose version byte does not mark a memo file: its memo file is
      // read in the dBASE IV layout, but the type has no name.
      {"check-report-unmarked",
       fx::kDbase3,
       512,
       {{1, fx::dbt4_memo("abc")}, {2, fx::dbt4_memo(kLong)}, {4, fx::dbt4_free(5, 2)}},
       {fx::ptr(1), fx::ptr(2), fx::ptr(4), fx::blank()},
       false},
  };
}

// memos FoxPro memos of 5 bytes, one 64-byte block each from block 8 on,
// pointed to in a scattered order; every tenth record points behind the file.
void many_scattered(const InputDir& d, int memos) {
  fx::Memo memo;
  memo.kind = fx::kFoxMemo;
  memo.block_size = 64;
  std::vector<std::string> pointers;
  for (int i = 1; i <= memos; ++i) {
    const long block = 8 + (static_cast<long>(i) * 7919) % memos;
    pointers.push_back(fx::ptr(i % 10 == 0 ? memos + 10000 + i : block));
    char text[24];
    std::snprintf(text, sizeof text, "%05ld", block);
    memo.blocks[static_cast<std::uint32_t>(block)] = fx::fpt_block(text);
  }
  d.put("T.DBF", notes_table(fx::kFoxMemo, pointers).build());
  d.put("T.FPT", memo.build());
}

// 40,000 records point into the first quarter of a FoxPro memo file of 16,008
// blocks of 64 bytes: 4,000 memos of 1 to 40 bytes at blocks 8 to 4,007, each
// named by about ten records in a scattered order, every seventh record
// naming block 100 (thousands of pointers to one block), every tenth a block
// behind the file. Many pointers share each stretch of the file and some the
// same block, as in tables whose records share memos.
void many_to_few_blocks(const InputDir& d) {
  constexpr long kRecords = 40000, kMemos = 4000, kBlocks = 16008;
  fx::Memo memo;
  memo.kind = fx::kFoxMemo;
  memo.block_size = 64;
  for (long block = 8; block < 8 + kMemos; ++block) {
    memo.blocks[static_cast<std::uint32_t>(block)] = fx::fpt_block(
        std::string(static_cast<std::size_t>(1 + block % 40), static_cast<char>('a' + block % 26)));
  }
  memo.blocks[kBlocks - 1] = fx::fpt_block("end");
  std::vector<std::string> pointers;
  for (long i = 1; i <= kRecords; ++i) {
    pointers.push_back(fx::ptr(i % 10 == 0  ? kBlocks + i
                               : i % 7 == 0 ? 100
                                            : 8 + (i * 7919) % kMemos));
  }
  d.put("T.DBF", notes_table(fx::kFoxMemo, pointers).build());
  d.put("T.FPT", memo.build());
}

void add_report_inputs(Inputs& in) {
  for (const KindInput& k : kind_inputs()) {
    add_input(in, k.name, [k](const InputDir& d) {
      fx::Memo memo;
      memo.kind = k.kind;
      memo.block_size = k.block_size;
      memo.blocks = k.blocks;
      fx::Table t = notes_table(k.kind, k.pointers);
      t.production_mdx = k.mdx ? 1 : 0;
      d.put("T.DBF", t.build());
      d.put(k.kind == fx::kFoxMemo ? "T.FPT" : "T.DBT", memo.build());
    });
  }

  // A memo file of three blocks and no record: only the count line, and the
  // whole file but its header is waste: 3 x 512 - 512 = 1024 bytes, 2 blocks.
  add_input(in, "check-report-no-records", [](const InputDir& d) {
    fx::Memo memo;
    memo.size = 1536;
    d.put("T.DBF", notes_table(fx::kDbase3Memo, {}).build());
    d.put("T.DBT", memo.build());
  });

  // Records 2 (0x1A), 3 ('X') and 5 (0x1A, no memo) get an "EOF char" line;
  // their memos are measured as in any record: record 2's memo is counted,
  // record 3's pointer is out of range. A record marked deleted ('*') is
  // scanned like the others. Counted: 3, 5 and 19 bytes, one block each.
  // File: 3 x 512 + 21 bytes, 4 blocks; wasted 4 x 512 - 3 x 512 - 512 = 0.
  add_input(in, "check-report-record-flags", [](const InputDir& d) {
    fx::Memo memo;
    memo.blocks = {{1, fx::dbt3_memo("abc")},
                   {2, fx::dbt3_memo("hello")},
                   {3, fx::dbt3_memo("deleted record memo")}};
    fx::Table t = notes_table(fx::kDbase3Memo,
                              {fx::ptr(1), fx::ptr(2), fx::ptr(99), fx::ptr(3), fx::blank()});
    t.rows[1].flag = 0x1A;
    t.rows[2].flag = 'X';
    t.rows[3].flag = '*';
    t.rows[4].flag = 0x1A;
    d.put("T.DBF", t.build());
    d.put("T.DBT", memo.build());
  });

  // A dBASE IV memo file whose pointers run backwards through it. Block 5 holds
  // text without a block header, measured as dBASE III text; block 2 a dBASE
  // IV memo, block 7 a free block. A pointer out of range shows the type that
  // the memo of the record before it left: III for record 2, IV for record 4.
  // Counted: 15, 4 and 15 bytes, one block each; overhead the 512-byte header
  // and the dBASE IV memo's 8 bytes. File: 8 blocks of 512 bytes; wasted
  // 8 x 512 - 3 x 512 - 512 = 2048.
  add_input(in, "check-report-block-order", [](const InputDir& d) {
    fx::Memo memo;
    memo.kind = fx::kDbase4Memo;
    memo.blocks = {{2, fx::dbt4_memo("four")},
                   {5, fx::join({fx::bytes("plain text memo"), {0x1A}})},
                   {7, fx::dbt4_free(9, 2)}};
    fx::Table t = notes_table(fx::kDbase4Memo, {fx::ptr(5), fx::ptr(99), fx::ptr(2), fx::ptr(99),
                                                fx::ptr(7), fx::ptr(5), fx::blank()});
    t.rows[5].flag = 'X';
    d.put("T.DBF", t.build());
    d.put("T.DBT", memo.build());
  });

  // 20,000 FoxPro memos of 5 bytes, one 64-byte block each (blocks 8 to
  // 20,007), pointed to in a scattered order: enough pointers that the check
  // sorts them in buckets before measuring, and (with KORVATE_THREADS=4) that
  // it measures them on four threads. Every tenth record points behind the
  // file instead; its line shows the type and length of the memo measured
  // before it. Counted: 18,000 memos of 5 bytes, one block each; overhead the
  // 512-byte header and 8 bytes a memo. 2,000 of the 20,000 memo blocks are
  // wasted. With 40,000 memos, a listing of every memo is formatted on four
  // threads.
  for (const int memos : {20000, 40000}) {
    add_input(in, "check-report-many-scattered-" + std::to_string(memos),
              [memos](const InputDir& d) { many_scattered(d, memos); });
  }
  add_input(in, "check-report-many-to-few-blocks", many_to_few_blocks);
}

// ---- Memo pointer forms --------------------------------------------------------

// Record 1 points at a sound memo, so that every line of record 2 shows the
// dBASE III layout: a lost memo is shown with length 0 and (0 + 1 + 511) / 512
// = 1 block. The memo file has 14 blocks of 512 bytes: "abc" at block 1,
// "twelve" at block 12, and at block 13 text that the end of the file cuts
// before its end byte: measured as 512 bytes, 2 blocks, one more than the file
// has. Wasted: 14 x 512 - counted blocks x 512 - 512.
struct PointerInput {
  const char* name;
  std::string pointer;  // record 2's
};

std::vector<PointerInput> pointer_inputs() {
  return {
      {"blank", fx::blank()},
      {"right-aligned", "        12"},
      {"left-aligned", "12        "},
      {"plus-sign", "       +12"},
      {"leading-tab", "\t       12"},
      {"ends-at-blank-before-more-text", "  12  34  "},
      {"zeros", "0000000000"},
      {"blanks-then-letters", "     ABCDE"},  // block -1 too
      {"letters", "ABCDE     "},              // block -1
      {"junk-after-digits", "1234X     "},
      {"negative", "        -5"},
      {"out-of-range", "        99"},
      {"total-blocks", "        14"},
      {"runs-past-end", "        13"},
      // Read as the largest 32-bit value; its file position is the 32-bit
      // product 2147483647 x 512 = 0xFF_FFFF_FE00, of which 0xFFFF_FE00 = -512.
      {"beyond-long", "9999999999"},
      {"hex", fx::hexptr(12)},
      {"hex-filler-ignored", fx::hexptr(12, "ABCDE")},
      {"hex-zero", fx::hexptr(0)},
      {"hex-out-of-range", fx::hexptr(99)},
      {"hex-negative", fx::hexptr(0xFFFFFFFB)},
      {"hex-runs-past-end", fx::hexptr(13)},
  };
}

void add_scan_inputs(Inputs& in) {
  for (const PointerInput& p : pointer_inputs()) {
    add_input(in, std::string("check-pointer-") + p.name, [p](const InputDir& d) {
      fx::Memo memo;
      memo.blocks = {{1, fx::dbt3_memo("abc")},
                     {12, fx::dbt3_memo("twelve")},
                     {13, fx::bytes(fx::words(600, 3))}};
      memo.size = 14 * 512;
      d.put("T.DBF", notes_table(fx::kDbase3Memo, {fx::ptr(1), p.pointer}).build());
      d.put("T.DBT", memo.build());
    });
  }

  // Block 6 claims 0x7FFFFFFF - 8 = 2147483639 bytes, which need
  // (2147483639 + 8 + 511) / 512 = 4194304 blocks. Counted: "abc" (8 bytes of
  // block header, 1 block) and the 15 bytes of block 5 (no block header,
  // 1 block). File: 6 x 512 + 8 bytes, 7 blocks; wasted 7 x 512 - 2 x 512 -
  // 512 = 2048.
  add_input(in, "check-dbase4-blocks-not-in-use", [](const InputDir& d) {
    fx::Memo memo;
    memo.kind = fx::kDbase4Memo;
    memo.blocks = {
        {1, fx::dbt4_memo("abc")},
        {2, {0xFF, 0xFF, 0x08, 0x00, 0x08, 0x00, 0x00, 0x00}},  // in use, length 0
        {3, fx::dbt4_free(7, 16)},                              // chain 7, length 8
        {4, {0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},  // length -8: 0 blocks
        {5, fx::bytes("PLAIN TEXT memo\x1a")},                  // no block header: read up to 0x1A
        {6, fx::join({{0xFF, 0xFF, 0x08, 0x00}, fx::le32(0x7FFFFFFF)})},
    };
    d.put("T.DBF", notes_table(fx::kDbase4Memo, {fx::ptr(1), fx::ptr(2), fx::ptr(3), fx::ptr(4),
                                                 fx::ptr(5), fx::ptr(6), fx::hexptr(2)})
                       .build());
    d.put("T.DBT", memo.build());
  });

  // Blocks of block 12: (-2147483648 + 8 + 63) / 64 = -33554430.9, truncated
  // toward zero; of block 13: (2147483647 + 8 + 63) / 64 = 33554433.1, far
  // more than the file has. File: 13 x 64 + 8 bytes, 14 blocks; wasted
  // 14 x 64 - 64 - 512 = 320.
  add_input(in, "check-foxpro-blocks-not-memo-text", [](const InputDir& d) {
    fx::Memo memo;
    memo.kind = fx::kFoxMemo;
    memo.block_size = 64;
    memo.blocks = {
        {8, fx::fpt_block("abc")},
        {9, fx::fpt_block("pic", 0)},                         // a picture
        {10, fx::fpt_block("")},                              // text of length 0
        {11, fx::fpt_block("x", 2)},                          // another type
        {12, fx::join({fx::be32(1), fx::be32(0x80000000)})},  // length -2147483648
        {13, fx::join({fx::be32(1), fx::be32(0x7FFFFFFF)})},  // length 2147483647
    };
    d.put("T.DBF", notes_table(fx::kFoxMemo, {fx::ptr(8), fx::ptr(9), fx::ptr(10), fx::ptr(11),
                                              fx::ptr(12), fx::ptr(13)})
                       .build());
    d.put("T.FPT", memo.build());
  });

  // Record 1 comes before any block was measured: "?" columns. Record 3 comes
  // after the 600-byte text of block 1, which (lacking a dBASE IV block
  // header) was measured in the dBASE III layout: its kind, length 0 and 1
  // block. Record 5 comes after the dBASE IV memo of block 3. Counted: 600
  // bytes in (600 + 1 + 511) / 512 = 2 blocks without block header, 3 bytes in
  // 1 block with 8. File: 3 x 512 + 11 bytes, 4 blocks.
  add_input(in, "check-lost-line-shows-last-measured", [](const InputDir& d) {
    fx::Memo memo;
    memo.kind = fx::kDbase4Memo;
    memo.blocks = {{1, fx::bytes(fx::words(600, 7) + "\x1a")}, {3, fx::dbt4_memo("abc")}};
    d.put("T.DBF", notes_table(fx::kDbase4Memo,
                               {fx::ptr(99), fx::ptr(1), fx::ptr(99), fx::ptr(3), fx::ptr(-5)})
                       .build());
    d.put("T.DBT", memo.build());
  });

  // dBASE IV with 64-byte blocks: sound memos at blocks 1, 32, 40 and 48, a
  // free block at 50 (chain 3, length 8 - 8 = 0, (0 + 8 + 63) / 64 = 1 block),
  // no memo in record 6 and a pointer out of range in record 7; listed with
  // and without /I and /0. File: 50 x 64 + 8 bytes, 51 blocks. Counted:
  // 3 + 10 + 5 + 11 bytes, one block each; overhead 4 x 8 + 64. Wasted:
  // 51 x 64 - 4 x 64 - 64 = 2944.
  add_input(in, "check-listing", [](const InputDir& d) {
    fx::Memo memo;
    memo.kind = fx::kDbase4Memo;
    memo.block_size = 64;
    memo.blocks = {{1, fx::dbt4_memo("one")},
                   {32, fx::dbt4_memo("thirty-two")},
                   {40, fx::dbt4_memo("forty")},
                   {48, fx::dbt4_memo("forty-eight")},
                   {50, fx::dbt4_free(3, 8)}};
    d.put("T.DBF", notes_table(fx::kDbase4Memo, {fx::ptr(1), fx::ptr(32), fx::ptr(40), fx::ptr(48),
                                                 fx::ptr(50), fx::blank(), fx::ptr(99)})
                       .build());
    d.put("T.DBT", memo.build());
  });

  // dBASE IV, 32-byte blocks, one 7-byte memo in each of blocks 1 to 51.
  // Record 1 has no memo; records 2 to 50 count 49 memos; record 51's memo
  // would be the 50th, so its progress line comes, but it is lost and not
  // counted, so record 52 gets the line again. Record 53 makes 51. File:
  // 51 x 32 + 15 bytes, 52 blocks. 51 memos of 7 bytes, one block each,
  // overhead 51 x 8 + 32; no waste.
  add_input(in, "check-progress-at-fiftieth-memo", [](const InputDir& d) {
    fx::Memo memo;
    memo.kind = fx::kDbase4Memo;
    memo.block_size = 32;
    std::vector<std::string> pointers = {fx::blank()};
    for (std::uint32_t b = 1; b <= 51; ++b) {
      char text[16];
      std::snprintf(text, sizeof text, "memo %02u", b);
      memo.blocks[b] = fx::dbt4_memo(text);
      if (b == 50) pointers.push_back(fx::ptr(99));
      pointers.push_back(fx::ptr(b));
    }
    d.put("T.DBF", notes_table(fx::kDbase4Memo, pointers).build());
    d.put("T.DBT", memo.build());
  });
}

// ---- Set-up: finding and refusing files -------------------------------------------

// A dBASE III memo file with "abc" at block 1: 1024 bytes, 2 blocks. A run
// over it and one pointer to block 1 counts one memo of 3 bytes and no waste.
fx::Bytes abc_memo() {
  fx::Memo memo;
  memo.blocks = {{1, fx::dbt3_memo("abc")}};
  return memo.build();
}

void add_setup_inputs(Inputs& in) {
  // Header 32 + 2 x 32 + 1 = 97, records of 12 bytes: 97 + 24 + 1 bytes.
  add_input(in, "check-setup-no-memo-field", [](const InputDir& d) {
    fx::Table t;
    t.version = fx::kDbase3;
    t.fields = {{"NAME", 'C', 8}, {"AGE", 'N', 3}};
    t.rows = {{' ', {"ann", " 31"}}, {' ', {"bob", " 42"}}};
    d.put("T.DBF", t.build());
  });

  // A header size of 31 leaves no room for a field descriptor.
  add_input(in, "check-setup-header-too-short", [](const InputDir& d) {
    fx::Table t = notes_table(fx::kDbase3Memo, {fx::ptr(1)});
    t.header_size = 31;
    d.put("T.DBF", t.build());
    d.put("T.DBT", abc_memo());
  });

  // Pointers are 10 bytes of text or 4 binary; 8 bytes are neither.
  // Header 32 + 3 x 32 + 1 = 129, record 1 + 8 + 10 + 8 = 27 bytes.
  add_input(in, "check-setup-memo-field-not-ten-wide", [](const InputDir& d) {
    fx::Table t;
    t.version = fx::kDbase3Memo;
    t.fields = {{"NAME", 'C', 8}, {"NOTES", 'M', 10}, {"PIC", 'M', 8}};
    t.rows = {{' ', {"ann", fx::ptr(1), "       1"}}};
    d.put("T.DBF", t.build());
    d.put("T.DBT", abc_memo());
  });

  // The memo file of the other extension is not the one; the report names the
  // one looked for.
  add_input(in, "check-setup-missing-dbt", [](const InputDir& d) {
    d.put("T.DBF", notes_table(fx::kDbase3Memo, {fx::ptr(1)}).build());
    d.put("T.FPT", abc_memo());
  });
  add_input(in, "check-setup-missing-fpt", [](const InputDir& d) {
    d.put("T.DBF", notes_table(fx::kFoxMemo, {fx::ptr(1)}).build());
    d.put("T.DBT", abc_memo());
  });

  // DATA.2019.DBF has its memos in DATA.2019.DBT, not in DATA.2019 (which
  // here holds a memo file of three blocks whose block 1 is empty).
  add_input(in, "check-setup-base-name-with-dot", [](const InputDir& d) {
    fx::Memo decoy;
    decoy.blocks = {{1, {0x1A}}};
    decoy.size = 1536;
    d.put("DATA.2019", decoy.build());
    d.put("DATA.2019.DBF", notes_table(fx::kDbase3Memo, {fx::ptr(1)}).build());
    d.put("DATA.2019.DBT", abc_memo());
  });

  // Names are matched without regard to the case of their letters, and
  // printed as the program forms them from the argument; the memo file's
  // extension is named in the case of the table's extension as found on the
  // disk.
  const struct {
    const char* name;
    const char* dbf;
    const char* dbt;
  } named[] = {
      {"check-setup-name-lower-case-files", "t.dbf", "t.dbt"},
      {"check-setup-name-lower-case-argument", "T.DBF", "T.DBT"},
      {"check-setup-name-mixed-case", "T.dbf", "t.dBt"},
      {"check-setup-name-mixed-case-on-disk", "T.dBf", "t.dbt"},
      {"check-setup-name-backslash-directory", "sub/t.dbf", "sub/T.dbt"},
  };
  for (const auto& n : named) {
    const std::string dbf = n.dbf, dbt = n.dbt;
    add_input(in, n.name, [dbf, dbt](const InputDir& d) {
      d.mkdir("sub");
      d.put(dbf, notes_table(fx::kDbase3Memo, {fx::ptr(1)}).build());
      d.put(dbt, abc_memo());
    });
  }

  // Header 32 + 300 x 32 + 1 = 9633, record 1 + 300 x 10 = 3001 bytes; fields
  // 1, 257 and 300 hold pointers.
  add_input(in, "check-setup-three-hundred-memo-fields", [](const InputDir& d) {
    fx::Table t;
    t.version = fx::kDbase3Memo;
    std::vector<std::string> values;
    for (int i = 1; i <= 300; ++i) {
      char name[8];
      std::snprintf(name, sizeof name, "F%03d", i);
      t.fields.push_back({name, 'M', 10});
      values.push_back(i == 1 ? fx::ptr(1) : i == 257 ? fx::ptr(2) : i == 300 ? fx::ptr(99) : "");
    }
    t.rows = {{' ', values}};
    fx::Memo memo;
    memo.blocks = {{1, fx::dbt3_memo("abc")}, {2, fx::dbt3_memo("beyond 256")}};
    d.put("T.DBF", t.build());
    d.put("T.DBT", memo.build());
  });

  // The 300-byte field stores 300 - 256 = 44 in its length byte. Were its
  // length taken as 44, the memo pointer would be read from its bytes 44-53,
  // which name block 77. Header 97, record 1 + 300 + 10 = 311 bytes.
  add_input(in, "check-setup-character-field-over-255", [](const InputDir& d) {
    fx::Table t;
    t.version = fx::kDbase3Memo;
    t.fields = {{"BIG", 'C', 300}, {"NOTES", 'M', 10}};
    t.rows = {{' ', {std::string(44, 'x') + fx::ptr(77), fx::ptr(1)}}};
    d.put("T.DBF", t.build());
    d.put("T.DBT", abc_memo());
  });

  // Three records are there; reading the fourth finds only the end-of-file
  // mark. The lines of the first three stand, the "Cut short" line of the
  // fourth ends the scan, and the check completes with its summary.
  for (const auto& [name, count] :
       {std::pair<const char*, std::uint32_t>{"check-setup-record-count-five", 5},
        {"check-setup-record-count-largest", 0xFFFFFFFF}}) {
    add_input(in, name, [count = count](const InputDir& d) {
      fx::Table t = notes_table(fx::kDbase3Memo, {fx::ptr(1), fx::ptr(99), fx::blank()});
      t.record_count = count;
      d.put("T.DBF", t.build());
      d.put("T.DBT", abc_memo());
    });
  }

  // Tables cut short (a copy cut off, a disk that filled up): inside the
  // 32-byte header block and inside the second descriptor, which a check
  // cannot read; behind the terminator inside the room up to the header
  // size, and inside the second record, where the scan ends with its
  // "Cut short" line and the check completes.
  for (const auto& [name, size] :
       {std::pair<const char*, std::size_t>{"check-cut-inside-header-block", 20},
        {"check-cut-inside-descriptor", 32 + 32 + 11},
        {"check-cut-inside-header-room", 32 + 2 * 32 + 1 + 5},
        {"check-cut-inside-record", 32 + 2 * 32 + 1 + 16 + 19 + 4}}) {
    add_input(in, name, [size = size](const InputDir& d) {
      fx::Table t = notes_table(fx::kDbase3Memo, {fx::ptr(1), fx::ptr(99), fx::ptr(1)});
      t.extra_room = 16;
      t.truncate_to = size;
      d.put("T.DBF", t.build());
      d.put("T.DBT", abc_memo());
    });
  }
}

// ---- Statistics ---------------------------------------------------------------------

void add_stats_inputs(Inputs& in) {
  static const std::string kStatsLong = fx::words(600, 11);

  // Three records point at the 600-byte memo of blocks 1-2 (600 + 1 end byte
  // in 2 blocks). File: 512 + 602 bytes, 3 blocks. 3 x 2 blocks are counted:
  // wasted 3 x 512 - 6 x 512 - 512 = -2048 bytes, and (-2048 + 511) / 512 =
  // -3.002, which truncates toward zero to -3 blocks.
  add_input(in, "check-stats-shared-memo-negative-waste", [](const InputDir& d) {
    fx::Memo memo;
    memo.blocks = {{1, fx::dbt3_memo(kStatsLong)}};
    d.put("T.DBF", notes_table(fx::kDbase3Memo, {fx::ptr(1), fx::ptr(1), fx::ptr(1)}).build());
    d.put("T.DBT", memo.build());
  });

  // Memos of 1 to 10 bytes at blocks 1 to 10; overhead only the header.
  add_input(in, "check-stats-ten-memos-no-waste", [](const InputDir& d) {
    fx::Memo memo;
    std::vector<std::string> pointers;
    for (std::uint32_t b = 1; b <= 10; ++b) {
      memo.blocks[b] = fx::dbt3_memo(std::string(b, 'a'));
      pointers.push_back(fx::ptr(b));
    }
    d.put("T.DBF", notes_table(fx::kDbase3Memo, pointers).build());
    d.put("T.DBT", memo.build());
  });

  // One memo at the first block after the header, in a file that ends right
  // behind the memo, or one that a cut has shortened by 20 bytes. A file that
  // ends inside its last block still counts that block: waste is reckoned in
  // whole blocks.
  //   dBASE IV: 512 + 8 + 600 = 1120 bytes, 3 blocks; the memo takes
  //   (608 + 511) / 512 = 2 of them. Wasted: 3 x 512 - 2 x 512 - 512 = 0 (the
  //   bytes past the memo's end are not waste: 1120 - 1024 - 512 would be
  //   -416). Cut to 1100 bytes: still 3 blocks, so the blocks fit, but the
  //   memo's last byte would be at 1119: "Too big".
  //   FoxPro, 64-byte blocks: 512 + 8 + 100 = 620 bytes, 10 blocks; the memo
  //   takes (108 + 63) / 64 = 2. Wasted: 10 x 64 - 2 x 64 - 512 = 0.
  const struct {
    const char* name;
    std::uint8_t kind;
    std::uint32_t block_size, block;
    std::size_t size;
  } ends[] = {
      {"check-stats-dbase4-ends-behind-memo", fx::kDbase4Memo, 512, 1, 1120},
      {"check-stats-dbase4-cut", fx::kDbase4Memo, 512, 1, 1100},
      {"check-stats-foxpro-ends-behind-memo", fx::kFoxMemo, 64, 8, 620},
      {"check-stats-foxpro-cut", fx::kFoxMemo, 64, 8, 600},
  };
  for (const auto& e : ends) {
    add_input(in, e.name, [e](const InputDir& d) {
      fx::Memo memo;
      memo.kind = e.kind;
      memo.block_size = e.block_size;
      memo.next_free = e.kind == fx::kFoxMemo ? 10 : 3;
      memo.blocks = {{e.block, e.kind == fx::kFoxMemo ? fx::fpt_block(fx::words(100, 12))
                                                      : fx::dbt4_memo(kStatsLong)}};
      memo.size = e.size;
      d.put("T.DBF", notes_table(e.kind, {fx::ptr(e.block)}).build());
      d.put(e.kind == fx::kFoxMemo ? "T.FPT" : "T.DBT", memo.build());
    });
  }

  // dBASE IV: "abc" at block 1, 600 bytes at blocks 3-4 ending at
  // 3 x 512 + 608 = 2144, inside block 4 of 5. Block 2 is unused: wasted
  // 5 x 512 - 3 x 512 - 512 = 512 bytes, 1 block (not 2144 - 1536 - 512 = 96).
  add_input(in, "check-stats-file-ends-inside-block", [](const InputDir& d) {
    fx::Memo memo;
    memo.kind = fx::kDbase4Memo;
    memo.blocks = {{1, fx::dbt4_memo("abc")}, {3, fx::dbt4_memo(kStatsLong)}};
    memo.size = 2144;
    memo.next_free = 5;
    d.put("T.DBF", notes_table(fx::kDbase4Memo, {fx::ptr(1), fx::ptr(3)}).build());
    d.put("T.DBT", memo.build());
  });

  // The header says 512 (as every dBASE III header does) and next free 14;
  // the memos lie on 1024-byte blocks: 700 bytes at block 1, 1500 at block 2
  // (its end byte in the second 1024-byte piece), 1024 at block 4 (the end
  // byte is the first byte of block 5). Read with /R1024, each memo measures
  // up to its first 0x1A: blocks (700 + 1024) / 1024 = 1, (1500 + 1024) / 1024
  // = 2, (1024 + 1024) / 1024 = 2. File: 7 x 1024 bytes. Wasted: 7 x 1024 -
  // 5 x 1024 - 1024 = 1024, 1 block.
  add_input(in, "check-stats-dbase3-read-with-1024", [](const InputDir& d) {
    fx::Memo memo;
    memo.block_size = 1024;
    memo.stored_block_size = 512;
    memo.next_free = 14;
    memo.blocks = {{1, fx::dbt3_memo(fx::words(700, 13))},
                   {2, fx::dbt3_memo(fx::words(1500, 14))},
                   {4, fx::dbt3_memo(fx::words(1024, 15))}};
    memo.size = 7 * 1024;
    d.put("T.DBF", notes_table(fx::kDbase3Memo, {fx::ptr(1), fx::ptr(2), fx::ptr(4)}).build());
    d.put("T.DBT", memo.build());
  });
}

}  // namespace

void add_check_inputs(Inputs& in) {
  add_report_inputs(in);
  add_scan_inputs(in);
  add_setup_inputs(in);
  add_stats_inputs(in);
}

}  // namespace golden
