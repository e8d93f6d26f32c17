// check_threads_test.cpp: a check that measures its memos on several threads
// reports byte for byte what it reports on one. Each table is large enough
// for four stretches of memos and damaged all over its memo file (at the
// start, in the middle, at the end and where one thread's stretch ends and
// the next one's begins), so that the report has problem lines of every kind.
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

// The fewest memos that the program measures on a thread of its own.
constexpr std::size_t kKeysPerThread = 4096;

struct Layout {
  const char* name;
  const char* layout;  // korvate-gen --layout
  const char* order;   // korvate-gen --order
  std::uint32_t block_size;
  const char* memo_name;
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
    if (t.dbf[d + 11] == 'M') t.memo_fields.push_back(offset);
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
      if (kind == fx::kDbase3Memo) t.memo[at] = 0x1A;  // nothing before the end byte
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
  // About 19,000 short memos: enough for four stretches of memos, in a few
  // MB (10 MB of dBASE III blocks).
  const e2e::Run gen = e2e::run_program(
      KORVATE_GEN, dir.path(),
      {"bloated", "--layout", l.layout, "--order", l.order, "--records", "10000", "--memo-mb", "1",
       "--block-size", std::to_string(l.block_size), "--seed", "17", "--out", "T"});
  ASSERT_EQ(gen.status, 0) << gen.err;
  Files t = read_files(path("T.DBF"), path(l.memo_name), l.block_size);
  ASSERT_EQ(t.memo_fields.size(), 2u);
  const std::size_t n = t.records;

  // The memo file ends inside the third memo from its end (in the block
  // header where there is one): that memo is cut short, the two behind it
  // are lost.
  const std::vector<std::int64_t> pointed = t.measured();
  const std::size_t cut = static_cast<std::size_t>(pointed[pointed.size() - 3]) * t.block_size +
                          (kind == fx::kDbase3Memo ? 20 : 3);
  t.memo.resize(cut);

  // Pointers: text that is no number, behind the end, negative, hex-coded,
  // a second record's pointer to one memo; records that are neither in use
  // nor deleted ("EOF char").
  const auto pointing = [&](std::size_t from, std::size_t field) {
    while (t.block(from, field) <= 0) ++from;
    return from;
  };
  t.point(0, 0, "ABCDE     ");
  t.point(1, 1, fx::ptr(t.total_blocks() + 50));
  t.point(n - 3, 1, "        -5");
  const std::size_t hex = pointing(n / 2, 0);
  t.point(hex, 0, fx::hexptr(static_cast<std::uint32_t>(t.block(hex, 0))));
  t.point(pointing(3 * n / 4, 0), 0, fx::ptr(t.block(pointing(n / 4, 0), 0)));
  for (const std::size_t r : {std::size_t{2}, n / 2 + 1, n - 1}) {
    t.dbf[t.header + r * t.record_size] = 'X';
  }

  // Blank pointers made to point at one memo, four more each time, so that
  // the memo is measured by the threads on both sides of the end of the
  // first of three stretches and of the second of four.
  constexpr std::size_t kCopies = 4;
  std::vector<std::pair<std::size_t, std::size_t>> blanks;
  for (std::size_t r = 10; r < n - 10 && blanks.size() < 2 * kCopies; ++r) {
    if (r != n / 2 + 1 && t.block(r, 1) == 0) blanks.emplace_back(r, 1);
  }
  ASSERT_EQ(blanks.size(), 2 * kCopies);
  const std::vector<std::int64_t> before = t.measured();
  const std::size_t keys = before.size() + 2 * kCopies;
  const std::size_t shared_ends[] = {keys / 3, keys * 2 / 4};
  for (std::size_t g = 0; g < 2; ++g) {
    const std::int64_t shared = before[shared_ends[g] - 1 - kCopies / 2 - kCopies * g];
    for (std::size_t c = 0; c < kCopies; ++c) {
      const auto [record, field] = blanks[g * kCopies + c];
      t.point(record, field, fx::ptr(shared));
    }
  }
  const std::vector<std::int64_t> blocks = t.measured();
  ASSERT_EQ(blocks.size(), keys);
  ASSERT_GE(keys, 4 * kKeysPerThread) << "too few memos for four threads";
  for (const std::size_t end : shared_ends) {
    ASSERT_EQ(blocks[end - 1], blocks[end]) << "no memo shared at key " << end;
  }

  // Memos damaged at the start, in the middle and at the end of the file, and
  // around every end of a stretch of three and of four: for dBASE III a run
  // of text across it, else text that runs far in front of it and memos at
  // both sides of it. dBASE III memos are too big only where text runs on
  // up to the end of the file.
  const bool dbase3 = kind == fx::kDbase3Memo;
  std::vector<std::pair<std::size_t, Damage>> damaged;
  for (const std::size_t threads : {std::size_t{3}, std::size_t{4}}) {
    for (std::size_t i = 1; i < threads; ++i) {
      const std::size_t end = keys * i / threads;
      if (dbase3) {
        damaged.emplace_back(end - 150, Damage::kLongText);
      } else {
        damaged.emplace_back(end - 60, Damage::kLongText);
        damaged.emplace_back(end - 1, Damage::kDeleted);
        damaged.emplace_back(end, Damage::kTooBig);
      }
    }
  }
  damaged.insert(damaged.end(), {{3, Damage::kDeleted},
                                 {4, Damage::kLongText},
                                 {keys / 2 + 7, dbase3 ? Damage::kDeleted : Damage::kTooBig},
                                 {keys - 40, Damage::kDeleted},
                                 {keys - 9, Damage::kTooBig}});
  for (const auto& [key, damage] : damaged) damage_memo(t, kind, blocks[key], damage);

  put("T.DBF", t.dbf);
  put(l.memo_name, t.memo);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"T"}, std::vector<std::string>{"T", "/I"}}) {
    SCOPED_TRACE(args.back());
    const Run one = check(args, {{"KORVATE_CHECK_THREADS", "1"}});
    EXPECT_FALSE(one.timed_out);
    EXPECT_EQ(one.signal, 0);
    for (const std::string_view line : {rt::kDeleted, rt::kLost, rt::kTooBig, rt::kHexCode}) {
      EXPECT_NE(one.out.find(std::string(line) + "\n"), std::string::npos) << line;
    }
    EXPECT_NE(one.out.find("EOF char\n"), std::string::npos);
    for (const char* threads : {"3", "4"}) {
      SCOPED_TRACE(std::string("threads ") + threads);
      const Run several = run(args, {{"KORVATE_CHECK_THREADS", threads}});
      EXPECT_EQ(several.status, one.status);
      EXPECT_EQ(several.signal, 0);
      EXPECT_TRUE(e2e::same_bytes(one.out, several.out)) << "standard output";
      EXPECT_TRUE(e2e::same_bytes(one.err, several.err)) << "standard error";
    }
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(Layouts, CheckThreads,
                         testing::Values(Layout{"Dbase3", "iii", "record", 512, "T.DBT"},
                                         Layout{"Dbase4", "iv", "shuffled", 64, "T.DBT"},
                                         Layout{"FoxPro", "fox", "edited", 64, "T.FPT"}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
