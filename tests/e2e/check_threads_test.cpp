// check_threads_test.cpp: a check that measures its memos (and formats a
// listing of every memo) on several threads reports byte for byte what it
// reports on one. Each table is large enough for four stretches of memos and
// damaged all through its memo file, close to wherever one thread's stretch
// ends and the next one's begins, and in its pointers, so that the report has
// problem lines of every kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check_support.h"

namespace {

// The fewest memos that the program measures on a thread of its own, and the
// entries of a listing of every memo that a thread formats at a time.
constexpr std::size_t kKeysPerThread = 4096;
constexpr std::size_t kLinesPerThread = std::size_t{16} * 1024;

struct Layout {
  const char* name;
  const char* layout;  // korvate-gen --layout
  const char* order;   // korvate-gen --order
  std::uint32_t records;
  int memo_mb;
  std::uint32_t block_size;
  const char* memo_name;
  bool listing_threads;         // enough memos for a listing formatted on four threads
  const char* fields = "text";  // korvate-gen --fields
};
void PrintTo(const Layout& l, std::ostream* os) { *os << l.name; }

std::uint32_t le32_at(const fx::Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16) |
         static_cast<std::uint32_t>(b[at + 3]) << 24;
}
void put_bytes(fx::Bytes& b, std::size_t at, const fx::Bytes& bytes) {
  std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

// A table and its memo file in memory, with the two memo fields' pointers.
struct Files {
  fx::Bytes dbf;
  fx::Bytes memo;
  std::uint32_t block_size = 0;
  std::size_t records = 0;
  std::size_t header = 0;
  std::size_t record_size = 0;
  std::vector<std::size_t> memo_fields;  // offsets in a record

  std::size_t at(std::size_t record, std::size_t field) const {
    return header + record * record_size + memo_fields[field];
  }
  // The block a pointer names: 0 for none, -1 for text that is no number.
  std::int64_t block(std::size_t record, std::size_t field) const {
    const std::size_t p = at(record, field);
    if (dbf[p] == 0x01) return le32_at(dbf, p + 6);
    std::int64_t value = 0;
    bool digits = false;
    for (std::size_t i = 0; i < 10; ++i) {
      const std::uint8_t c = dbf[p + i];
      if (c >= '0' && c <= '9') {
        value = value * 10 + (c - '0');
        digits = true;
      } else if (c != ' ' || digits) {
        return c == ' ' ? value : -1;
      }
    }
    return value;
  }
  void point(std::size_t record, std::size_t field, const std::string& pointer) {
    put_bytes(dbf, at(record, field), fx::bytes(pointer));
  }
  std::int64_t total_blocks() const {
    return static_cast<std::int64_t>((memo.size() + block_size - 1) / block_size);
  }
  // The blocks of the memos that a check measures, in the order it measures them.
  std::vector<std::int64_t> measured() const {
    std::vector<std::int64_t> blocks;
    for (std::size_t r = 0; r < records; ++r) {
      for (std::size_t f = 0; f < memo_fields.size(); ++f) {
        const std::int64_t b = block(r, f);
        if (b > 0 && b < total_blocks()) blocks.push_back(b);
      }
    }
    std::sort(blocks.begin(), blocks.end());
    return blocks;
  }
};

Files read_files(const std::string& dbf, const std::string& memo, std::uint32_t block_size) {
  Files t;
  t.dbf = fx::read_file(dbf);
  t.memo = fx::read_file(memo);
  t.block_size = block_size;
  t.records = le32_at(t.dbf, 4);
  t.header = static_cast<std::size_t>(t.dbf[8] | t.dbf[9] << 8);
  t.record_size = static_cast<std::size_t>(t.dbf[10] | t.dbf[11] << 8);
  std::size_t offset = 1;
  for (std::size_t d = 32; d + 32 <= t.header && t.dbf[d] != 0x0D; d += 32) {
    // Memo fields, and the picture field of a table of pictures.
    if (t.dbf[d + 11] == 'M' || t.dbf[d + 11] == 'P') t.memo_fields.push_back(offset);
    offset += t.dbf[d + 16];
  }
  return t;
}

// What is done to a memo: deleted, too big for the file, or text that runs
// far (dBASE III: no end byte for 100 KiB, memos measured into the next
// ones; dBASE IV: block bytes that are no header, text up to the end of the
// file; FoxPro: a memo of another type).
enum class Damage { kDeleted, kTooBig, kLongText };

void damage_memo(Files& t, std::uint8_t kind, std::int64_t block, Damage damage) {
  const auto at = static_cast<std::size_t>(block) * t.block_size;
  const auto text_from = [&](std::size_t end) {
    std::replace(t.memo.begin() + static_cast<std::ptrdiff_t>(at),
                 t.memo.begin() + static_cast<std::ptrdiff_t>(std::min(end, t.memo.size())),
                 std::uint8_t{0x1A}, std::uint8_t{'~'});
  };
  switch (damage) {
    case Damage::kDeleted:
      if (kind == fx::kDbase3Memo) {
        t.memo[at] = 0x1A;  // nothing before the end bytes
        t.memo[at + 1] = 0x1A;
      }
      if (kind == fx::kDbase4Memo) put_bytes(t.memo, at, fx::le32(7));  // a free block
      if (kind == fx::kFoxMemo) put_bytes(t.memo, at, fx::be32(0));     // a picture
      break;
    case Damage::kTooBig:
      if (kind == fx::kDbase3Memo) text_from(t.memo.size());
      if (kind == fx::kDbase4Memo) put_bytes(t.memo, at + 4, fx::le32(0x40000000));
      if (kind == fx::kFoxMemo) put_bytes(t.memo, at + 4, fx::be32(0x7FFFFFFF));
      break;
    case Damage::kLongText:
      if (kind == fx::kDbase3Memo) text_from(at + std::size_t{100} * 1024);
      if (kind == fx::kDbase4Memo) put_bytes(t.memo, at, fx::bytes("TEXT"));
      if (kind == fx::kFoxMemo) put_bytes(t.memo, at, fx::be32(2));
      break;
  }
}

class CheckThreads : public check_test::CheckTest, public testing::WithParamInterface<Layout> {};

TEST_P(CheckThreads, ReportIsTheSameOnOneThreadAndOnSeveral) {
#ifndef KORVATE_GEN
  GTEST_SKIP() << "no korvate-gen";
#else
  const Layout& l = GetParam();
  const std::uint8_t kind = l.layout[0] == 'f'   ? fx::kFoxMemo
                            : l.layout[1] == 'v' ? fx::kDbase4Memo
                                                 : fx::kDbase3Memo;
  const bool dbase3 = kind == fx::kDbase3Memo;
  const e2e::Run gen = e2e::run_program(
      KORVATE_GEN, dir.path(),
      {"bloated", "--layout", l.layout, "--order", l.order, "--records", std::to_string(l.records),
       "--memo-mb", std::to_string(l.memo_mb), "--block-size", std::to_string(l.block_size),
       "--fields", l.fields, "--seed", "17", "--out", "T"});
  ASSERT_EQ(gen.status, 0) << gen.err;
  Files t = read_files(path("T.DBF"), path(l.memo_name), l.block_size);
  ASSERT_EQ(t.memo_fields.size(), 2u);
  const std::size_t n = t.records;

  // The memo file ends inside the third memo from its end (in the block
  // header where there is one): that memo is cut short, the two behind it
  // are lost.
  const std::vector<std::int64_t> pointed = t.measured();
  const std::size_t cut =
      static_cast<std::size_t>(pointed[pointed.size() - 3]) * t.block_size + (dbase3 ? 20 : 3);
  t.memo.resize(cut);

  // Pointers all through the table: text that is no number, behind the end,
  // negative, hex-coded, a record's second field pointing at its first one's
  // memo, and (but for dBASE III, whose pointers stay in the order of their
  // blocks) a pointer at a memo far away; records that are neither in use nor
  // deleted ("EOF char").
  const auto pointing = [&](std::size_t from, std::size_t field) {
    while (t.block(from, field) <= 0) ++from;
    return from;
  };
  for (std::size_t r = 0, step = 0; r + 2 < n; r += 499, ++step) {
    const std::size_t field = step % 2;
    switch (step % 6) {
      case 0: t.point(r, field, "ABCDE     "); break;
      case 1: t.point(r, field, fx::ptr(t.total_blocks() + 50)); break;
      case 2: t.point(r, field, "        -5"); break;
      case 3: {
        const std::size_t hex = pointing(r, field);
        t.point(hex, field, fx::hexptr(static_cast<std::uint32_t>(t.block(hex, field))));
        break;
      }
      case 4: {
        const std::size_t both = pointing(r, 0);
        if (t.block(both, 1) > 0) t.point(both, 1, fx::ptr(t.block(both, 0)));
        break;
      }
      case 5:
        if (!dbase3) t.point(pointing(r, 0), 0, fx::ptr(t.block(pointing((r + n / 2) % n, 0), 0)));
        break;
    }
  }
  for (std::size_t r = 2; r < n; r += 1201) t.dbf[t.header + r * t.record_size] = 'X';
  t.dbf[t.header + (n - 1) * t.record_size] = 'X';

  // Where a thread's share of the listing begins, a lost memo, which is shown
  // as the memos before it left the block information.
  for (std::size_t r = 0, entry = 0; r < n; ++r) {
    const std::uint8_t flag = t.dbf[t.header + r * t.record_size];
    if (flag != ' ' && flag != '*') ++entry;  // the "EOF char" line
    for (std::size_t f = 0; f < 2; ++f) {
      if (t.block(r, f) == 0) continue;
      if (entry > 0 && entry % kLinesPerThread == 0) t.point(r, f, fx::ptr(t.total_blocks()));
      ++entry;
    }
  }

  const std::vector<std::int64_t> blocks = t.measured();
  const std::size_t keys = blocks.size();
  ASSERT_GE(keys, 4 * kKeysPerThread) << "too few memos for four threads";
  if (l.listing_threads) {
    ASSERT_GE(keys, 4 * kLinesPerThread) << "too few memos for a listing on four threads";
  }

  // Memos damaged all through the memo file, every 61st, so that one lies
  // close to either side of wherever one thread's stretch ends and the next
  // one's begins. dBASE III text runs far (more than the 64 KiB from which
  // runs are remembered) across any such end up to a memo that is deleted;
  // its memos are too big only where text runs on up to the end of the file.
  std::vector<std::pair<std::size_t, Damage>> damaged;
  for (std::size_t k = 2, step = 0; k + 40 < keys; k += 61, ++step) {
    const Damage dbase3_damage[] = {Damage::kLongText, Damage::kLongText, Damage::kLongText,
                                    Damage::kDeleted};
    const Damage other_damage[] = {Damage::kDeleted, Damage::kTooBig, Damage::kLongText};
    damaged.emplace_back(k, dbase3 ? dbase3_damage[step % 4] : other_damage[step % 3]);
  }
  damaged.insert(damaged.end(), {{keys - 40, Damage::kDeleted}, {keys - 9, Damage::kTooBig}});
  for (const auto& [key, damage] : damaged) damage_memo(t, kind, blocks[key], damage);

  put("T.DBF", t.dbf);
  put(l.memo_name, t.memo);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"T"}, std::vector<std::string>{"T", "/I"}}) {
    SCOPED_TRACE(args.back());
    const Run one = check(args, {{"KORVATE_THREADS", "1"}});
    EXPECT_FALSE(one.timed_out);
    EXPECT_EQ(one.signal, 0);
    // Every problem code, each in its 9-character column at a line's end.
    for (const std::string_view line : {"Deleted  ", "Lost     ", "Too big  ", "Hex code "}) {
      EXPECT_NE(one.out.find(std::string(line) + "\n"), std::string::npos) << line;
    }
    EXPECT_NE(one.out.find("EOF char\n"), std::string::npos);
    for (const char* threads : {"3", "4"}) {
      SCOPED_TRACE(std::string("threads ") + threads);
      const Run several = run(args, {{"KORVATE_THREADS", threads}});
      EXPECT_EQ(several.status, one.status);
      EXPECT_EQ(several.signal, 0);
      EXPECT_TRUE(e2e::same_bytes(one.out, several.out)) << "standard output";
      EXPECT_TRUE(e2e::same_bytes(one.err, several.err)) << "standard error";
    }
  }
#endif
}

// Short memos: dBASE III in the order of the records, its keys sorted from
// the start; dBASE IV with many old versions; FoxPro with some memos
// rewritten at the end, enough for a listing of every memo on four threads.
// FoxPro pictures beside memos, whose blocks of picture and object type
// (damage to the memos) are in use for the picture field. A few MB each
// (10 MB of dBASE III blocks of 512 bytes).
INSTANTIATE_TEST_SUITE_P(
    Layouts, CheckThreads,
    testing::Values(
        Layout{"Dbase3", "iii", "record", 10000, 1, 512, "T.DBT", false},
        Layout{"Dbase4", "iv", "shuffled", 10000, 1, 64, "T.DBT", false},
        Layout{"FoxPro", "fox", "edited", 36000, 4, 64, "T.FPT", true},
        Layout{"FoxProPictures", "fox", "shuffled", 10000, 1, 64, "T.FPT", false, "objects"},
        Layout{"Dbase3Pictures", "iii", "shuffled", 10000, 1, 512, "T.DBT", false, "pictures"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
