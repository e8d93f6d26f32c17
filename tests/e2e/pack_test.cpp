// pack_test.cpp: packs that complete, new-table (/O) and in place, for every
// memo layout into every other, new block sizes, skipped blocks, case
// conversion, mended problems (/D), memo sizes at block and transfer piece
// boundaries and special tables. Each run is checked whole: exit status, the
// set of files left and the bytes of each as the plan works them out, and
// its report as stored in golden/pack-<scenario>/ (which also holds the
// report of check mode reading the packed files back, in
// golden/pack-<scenario>-then-check/).
#include <gtest/gtest.h>

#include "pack_support.h"

namespace {

class Pack : public pk::PackTest, public testing::WithParamInterface<pk::Scenario> {};

TEST_P(Pack, LeavesExactlyThePackedFiles) {
  const pk::Scenario& sc = GetParam();
  const pk::PackPlan& p = sc.plan;
  // The places worked out by hand agree with the layout of the plan.
  if (!sc.hand_blocks.empty()) {
    EXPECT_EQ(p.new_memo.blocks(), sc.hand_blocks);
  }
  if (sc.hand_next_free != 0) {
    EXPECT_EQ(p.new_memo.next_free(), sc.hand_next_free);
  }

  put_input(p);
  for (const auto& [name, bytes] : sc.before) put(name, bytes);
  const Run r = pack(p);
  expect_completed(p, r, "pack-" + sc.name);
}

INSTANTIATE_TEST_SUITE_P(pack_completed, Pack, testing::ValuesIn(pk::scenarios()),
                         pk::scenario_name);

class pack_case : public pk::PackTest {};

// The case options spelled out byte by byte: letters change, digits,
// punctuation and the bytes 0x80 to 0xFF do not; with both options the
// letters end up in lower case.
TEST_F(pack_case, ChangesLettersOnly) {
  const std::string text = "Gro\xDF, \xC4pfel & Birnen: 12 kg (A-Z a-z) \x80\xFF!";
  const struct {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"/CU"}, "GRO\xDF, \xC4PFEL & BIRNEN: 12 KG (A-Z A-Z) \x80\xFF!"},
      {{"/CL"}, "gro\xDF, \xC4pfel & birnen: 12 kg (a-z a-z) \x80\xFF!"},
      {{"/CU", "/CL"}, "gro\xDF, \xC4pfel & birnen: 12 kg (a-z a-z) \x80\xFF!"},
      {{"/CL", "/CU"}, "gro\xDF, \xC4pfel & birnen: 12 kg (a-z a-z) \x80\xFF!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args.back() : ""));
    const pk::Sample s = pk::make_sample(fx::kDbase3Memo, 512, {{"a", text, ""}});
    pk::PackPlan p = pk::plan_for(s, c.args, "", {fx::kDbase3Memo, 512});
    put_input(p);
    ASSERT_EQ(pack(p).status, 0);
    // The only memo at block 1, behind the 512-byte header, then the end bytes.
    const fx::Bytes got = get("T.DBT");
    ASSERT_EQ(got.size(), 512 + c.want.size() + 2);
    EXPECT_TRUE(
        e2e::same_bytes(fx::bytes(c.want + "\x1A\x1A"), fx::Bytes(got.begin() + 512, got.end())));
  }
}

}  // namespace
