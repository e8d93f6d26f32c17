// pack_crash_test.cpp: an in-place pack that ends at any moment loses nothing.
// The program built with failure injection ends itself at once (no clean-up,
// buffered bytes lost, as in a kill) right after its Nth create, write, flush,
// rename or remove, for N = 1, 2, ... through a whole pack. One more run of the
// program (a check) must then find the table and its memo file byte for byte
// either as they were or as the completed pack leaves them, and no journal.
// Where that run has a journal to work from, it is itself ended at every one of
// its operations, or has each of its operations fail, and the run after it
// must still get there.
#include <gtest/gtest.h>

#include <filesystem>

#include "pack_support.h"

namespace {

using pk::PackPlan;

constexpr int kCrashStatus = 86;
const std::string kCompleted = "Interrupted pack completed: T.DBF\n";
const std::string kUndone = "Interrupted pack undone: T.DBF restored\n";

struct CrashCase {
  std::string name;
  std::uint8_t kind;  // of the input table and memo file
  std::uint32_t block_size;
  std::vector<std::string> args;
  pk::Target to;
  std::string stored;  // the case in golden/ of the same pack
};

void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.name; }

class pack_crash : public pk::PackTest, public testing::WithParamInterface<CrashCase> {
 protected:
  void reset(const std::map<std::string, fx::Bytes>& input) const {
    for (const std::string& name : files()) std::filesystem::remove_all(path(name));
    for (const auto& [name, bytes] : input) put(name, bytes);
  }
  bool holds(const std::map<std::string, fx::Bytes>& want) const {
    for (const auto& [name, bytes] : want) {
      if (files().count(name) == 0 || get(name) != bytes) return false;
    }
    return true;
  }
  Run crash_at(const std::vector<std::string>& args, int n) const {
    return e2e::run_under_test(e2e::faulty_program(KORVATE_FAULTY_BIN), dir.path(), args,
                               {{"KORVATE_CRASH_AFTER", std::to_string(n)}});
  }
  // What a run that found the table after a crash may leave: the input as it
  // was (with a scratch file that a run ended before its journal existed
  // leaves) or the packed result, never a journal.
  void expect_whole(const std::map<std::string, fx::Bytes>& input, const PackPlan& p) const {
    const std::map<std::string, fx::Bytes> done = pk::want_files(p, run_date(get("T.DBF")));
    const bool original = holds(input);
    const bool packed = !original && holds(done);
    EXPECT_TRUE(original || packed) << "neither the input nor the packed result";
    std::set<std::string> allowed;
    for (const auto& [name, bytes] : original ? input : done) allowed.insert(name);
    if (original) allowed.insert("T.DBC");
    for (const std::string& name : files()) EXPECT_EQ(allowed.count(name), 1u) << name;
  }
};

TEST_P(pack_crash, AnyEndLeavesTheInputOrTheResult) {
  const CrashCase& c = GetParam();
  const PackPlan p =
      pk::plan_for(pk::make_sample(c.kind, c.block_size, pk::standard_records()), c.args, "", c.to);
  const std::map<std::string, fx::Bytes> input = {{"T.DBF", p.table.build()},
                                                  {p.old_memo_name(), p.memo.build()}};
  std::vector<std::string> args{"T"};
  args.insert(args.end(), p.args.begin(), p.args.end());

  int undone = 0, completed = 0;
  bool finished = false;
  for (int n = 1; n <= 1000 && !finished; ++n) {
    SCOPED_TRACE("KORVATE_CRASH_AFTER=" + std::to_string(n));
    reset(input);
    before_ = pk::today();
    const Run r = crash_at(args, n);
    after_ = pk::today();
    if (r.status == 0) {
      // Past the pack's last operation: the run is the uninterrupted one.
      expect_completed(p, r, c.stored);
      finished = true;
      break;
    }
    ASSERT_EQ(r.status, kCrashStatus) << r.err;
    const bool journal = files().count("T.DBJ") == 1;
    // The run after it, itself ended at each of its own operations while it
    // still has a journal to work from. The files are made again by the same
    // crash each time: the journal knows the scratch file by its identity on
    // the disk, which a copy would not keep.
    for (int m = 1; journal && m <= 200; ++m) {
      SCOPED_TRACE("then KORVATE_CRASH_AFTER=" + std::to_string(m));
      reset(input);
      ASSERT_EQ(crash_at(args, n).status, kCrashStatus);
      const Run again = crash_at({"T"}, m);
      if (again.status != kCrashStatus) break;
      const Run last = run({"T"});
      EXPECT_EQ(last.status, 0) << last.err;
      expect_whole(input, p);
      // The same run with its mth file operation failing instead: it stops
      // with that error, or gets through; either way the next run does.
      reset(input);
      ASSERT_EQ(crash_at(args, n).status, kCrashStatus);
      const Run failed = e2e::run_under_test(e2e::faulty_program(KORVATE_FAULTY_BIN), dir.path(),
                                             {"T"}, {{"KORVATE_FAIL_AT", std::to_string(m)}});
      EXPECT_TRUE(failed.status == 0 || failed.status == 2) << failed.err;
      EXPECT_EQ(run({"T"}).status, 0);
      expect_whole(input, p);
      if (HasFailure()) return;
    }
    reset(input);
    ASSERT_EQ(crash_at(args, n).status, kCrashStatus);
    const Run next = run({"T"});
    EXPECT_EQ(next.status, 0) << next.err;
    const std::string first = next.err.substr(0, next.err.find('\n') + 1);
    if (first == kUndone) ++undone;
    if (first == kCompleted) ++completed;
    // A journal is always dealt with and said so, unless it was being written.
    if (!journal) {
      EXPECT_TRUE(first != kUndone && first != kCompleted) << next.err;
    }
    expect_whole(input, p);
    if (HasFailure()) return;
  }
  EXPECT_TRUE(finished);
  // The ends reached the commit: some were undone, some completed.
  EXPECT_GT(undone, 0);
  EXPECT_GT(completed, 0);
}

INSTANTIATE_TEST_SUITE_P(
    layouts, pack_crash,
    testing::Values(
        CrashCase{"dbase3",
                  fx::kDbase3Memo,
                  512,
                  {"/P"},
                  {fx::kDbase3Memo, 512},
                  "pack-III_with_P_in_place"},
        CrashCase{"dbase4",
                  fx::kDbase4Memo,
                  512,
                  {"/P"},
                  {fx::kDbase4Memo, 512},
                  "pack-IV_with_P_in_place"},
        CrashCase{
            "foxpro", fx::kFoxMemo, 64, {"/P"}, {fx::kFoxMemo, 64}, "pack-FOX_with_P_in_place"},
        CrashCase{"dbase4_to_foxpro",
                  fx::kDbase4Memo,
                  512,
                  {"/7", "/B64"},
                  {fx::kFoxMemo, 64},
                  "pack-IV_7_B64_in_place"},
        CrashCase{"dbase3_to_dbase4",
                  fx::kDbase3Memo,
                  512,
                  {"/4"},
                  {fx::kDbase4Memo, 512},
                  "pack-III_with_4_in_place"}),
    [](const testing::TestParamInfo<CrashCase>& param) { return param.param.name; });

}  // namespace
