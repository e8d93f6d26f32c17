// golden_inputs_check.cpp: inputs of the stored check runs (no pack option):
// the report of each memo layout, how the scan reads pointers and classifies
// blocks, the set-up of a run and the statistics. The comments work out the
// numbers that the stored report must show.
#include <string>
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
      // starts with 0x1A, an empty memo. File: 4 x 512 + 4 bytes, rounded up to
      // 5 blocks. Counted: 1 + 2 blocks; overhead only the 512-byte header.
      // Wasted: 5 x 512 - 3 x 512 - 512 = 512.
      {"check-report-dbase3",
       fx::kDbase3Memo,
       512,
       {{1, fx::dbt3_memo("abc")}, {2, fx::dbt3_memo(kLong)}, {4, {0x1A, 'o', 'l', 'd'}}},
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
  // sorts them in buckets before measuring. Every tenth record points behind
  // the file instead; its line shows the type and length of the memo measured
  // before it. Counted: 18,000 memos of 5 bytes, one block each; overhead the
  // 512-byte header and 8 bytes a memo. 2,000 of the 20,000 memo blocks are
  // wasted.
  add_input(in, "check-report-many-scattered", [](const InputDir& d) {
    constexpr int kMemos = 20000;
    fx::Memo memo;
    memo.kind = fx::kFoxMemo;
    memo.block_size = 64;
    std::vector<std::string> pointers;
    for (int i = 1; i <= kMemos; ++i) {
      const long block = 8 + (static_cast<long>(i) * 7919) % kMemos;
      pointers.push_back(fx::ptr(i % 10 == 0 ? 30000 + i : block));
      char text[8];
      std::snprintf(text, sizeof text, "%05ld", block);
      memo.blocks[static_cast<std::uint32_t>(block)] = fx::fpt_block(text);
    }
    d.put("T.DBF", notes_table(fx::kFoxMemo, pointers).build());
    d.put("T.FPT", memo.build());
  });
}

}  // namespace

void add_check_inputs(Inputs& in) { add_report_inputs(in); }

}  // namespace golden
