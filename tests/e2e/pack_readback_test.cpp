// pack_readback_test.cpp: the packed files read by two independent readers,
// which must find in every record the memo texts that were put in (after the
// case conversion asked for). Each reader has quirks; the rules below say
// which layouts each is asked about and how its answer is taken.
//
// dbfread (Python):
//   - dBASE IV memos: it takes the length word as counting the data alone, so
//     it returns up to 8 bytes too many (less when the file ends first): the
//     text must be a prefix of its answer, at most 8 bytes shorter;
//   - it assumes 512-byte blocks in dBASE IV files: not asked about dBASE IV
//     files with other block sizes;
//   - it stops at a record flag 0x1A and knows no dBASE II table.
// XBase (Perl):
//   - it reads the first 512 bytes of a memo file as its header and refuses a
//     shorter file: not asked about memo files below 512 bytes;
//   - it returns nothing for a memo of one block that fills the block exactly
//     and ends the file: that one memo is not compared;
//   - it knows no dBASE II table.
#include <gtest/gtest.h>

#include "pack_readers.h"
#include "pack_support.h"

namespace {

using pk::Reader;

bool dbase4_layout(std::uint8_t kind) { return kind != fx::kDbase3Memo && kind != fx::kFoxMemo; }

bool dbfread_reads(const pk::Scenario& sc) {
  const fx::NewMemo& nm = sc.plan.new_memo;
  return sc.readable && !(dbase4_layout(nm.kind) && nm.block_size != 512);
}

bool xbase_reads(const pk::Scenario& sc) {
  return sc.readable && sc.plan.new_memo.build().size() >= 512;
}

std::vector<pk::Scenario> read_by(bool (*reads)(const pk::Scenario&)) {
  std::vector<pk::Scenario> out;
  for (pk::Scenario& sc : pk::scenarios()) {
    if (reads(sc)) out.push_back(std::move(sc));
  }
  return out;
}

// The memos that each record in use names after the pack, field by field.
std::vector<std::vector<std::optional<std::string>>> want_memos(const pk::PackPlan& p) {
  std::vector<std::vector<std::optional<std::string>>> want;
  for (std::size_t row = 0; row < p.table.rows.size(); ++row) {
    const std::uint8_t flag = p.repaired.count(row) != 0 ? ' ' : p.table.rows[row].flag;
    if (flag != ' ') continue;
    std::vector<std::optional<std::string>> memos;
    for (std::size_t col = 0; col < p.table.fields.size(); ++col) {
      if (p.table.fields[col].type != 'M') continue;
      std::optional<std::string> text;
      for (const pk::Outcome& o : p.outcomes) {
        if (o.row == row && o.col == col) text = o.text;
      }
      memos.push_back(text);
    }
    want.push_back(memos);
  }
  return want;
}

// The text of the memo that ends the new file when it fills its one block
// exactly (dBASE IV and FoxPro layouts).
std::optional<std::string> block_filling_last(const fx::NewMemo& nm) {
  if (nm.memos.empty() || nm.kind == fx::kDbase3Memo) return std::nullopt;
  const std::string& last = nm.memos.back();
  if (last.size() + 8 != nm.block_size) return std::nullopt;
  return last;
}

// A dBASE III memo whose data and first 0x1A fill its last block exactly has
// no second 0x1A: readers that end a memo at the pair 0x1A 0x1A read on.
bool reads_on_past_single_end(Reader reader, const fx::NewMemo& nm, const std::string& text) {
  return reader != Reader::kDbfread && nm.kind == fx::kDbase3Memo &&
         (text.size() + 1) % nm.block_size == 0;
}

class ReadBackTest : public pk::PackTest, public testing::WithParamInterface<pk::Scenario> {
 protected:
  void read_back(Reader reader) {
    std::string why;
    if (!pk::reader_installed(reader, &why)) GTEST_SKIP() << why;
    const pk::PackPlan& p = GetParam().plan;
    put_input(p);
    for (const auto& [name, bytes] : GetParam().before) put(name, bytes);
    const Run r = pack(p);
    ASSERT_EQ(r.status, 0) << r.err;

    const pk::ReadBack got =
        pk::read_memos(reader, dir.path(), p.in_place() ? "T.DBF" : p.out_name + ".DBF");
    ASSERT_TRUE(got.ok) << got.error;
    const auto want = want_memos(p);
    ASSERT_EQ(got.records.size(), want.size());
    const std::optional<std::string> skipped =
        reader == Reader::kXBase ? block_filling_last(p.new_memo) : std::nullopt;
    for (std::size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(got.records[i].size(), want[i].size()) << "record in use " << i;
      for (std::size_t f = 0; f < want[i].size(); ++f) {
        const std::optional<std::string>& w = want[i][f];
        const std::optional<fx::Bytes>& g = got.records[i][f];
        ASSERT_EQ(g.has_value(), w.has_value()) << "record in use " << i << ", memo field " << f;
        if (!w) continue;
        if (skipped && *w == *skipped) continue;
        fx::Bytes text = *g;
        if (reads_on_past_single_end(reader, p.new_memo, *w)) {
          // The memo ends in one 0x1A: the reader goes on into the next memos.
          EXPECT_GT(text.size(), w->size()) << "record in use " << i << ", memo field " << f;
          text.resize(std::min(text.size(), w->size() + 1));
          EXPECT_TRUE(e2e::same_bytes(fx::bytes(*w + "\x1A"), text))
              << "record in use " << i << ", memo field " << f;
          continue;
        }
        if (reader == Reader::kDbfread && dbase4_layout(p.new_memo.kind) &&
            text.size() > w->size()) {
          EXPECT_LE(text.size(), w->size() + 8) << "record in use " << i << ", memo field " << f;
          text.resize(w->size());
        }
        EXPECT_TRUE(e2e::same_bytes(fx::bytes(*w), text))
            << "record in use " << i << ", memo field " << f;
      }
    }
  }
};

class ReadByDbfread : public ReadBackTest {};
class ReadByXBase : public ReadBackTest {};

TEST_P(ReadByDbfread, FindsTheTextsPutIn) { read_back(Reader::kDbfread); }
TEST_P(ReadByXBase, FindsTheTextsPutIn) { read_back(Reader::kXBase); }

INSTANTIATE_TEST_SUITE_P(pack_readback, ReadByDbfread, testing::ValuesIn(read_by(dbfread_reads)),
                         pk::scenario_name);
INSTANTIATE_TEST_SUITE_P(pack_readback, ReadByXBase, testing::ValuesIn(read_by(xbase_reads)),
                         pk::scenario_name);

}  // namespace
