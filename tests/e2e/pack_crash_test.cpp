// pack_crash_test.cpp: an in-place pack that ends at any moment loses nothing.
// The program built with failure injection ends itself at once (no clean-up,
// buffered bytes lost, as in a kill) right after its Nth create, write, flush,
// rename or remove, for N = 1, 2, ... through a whole pack. A check of the
// table then writes nothing: it reports the interrupted pack or goes on. The
// next in-place pack finishes or undoes the interrupted one and packs: the
// table and its memo file end byte for byte as a completed pack leaves them,
// with no journal. A journal that was never sealed is removed; the scratch
// file beside it only where it is provably the pack's, else it stops the pack. Where that pack has
// a journal to work from, it is itself ended at every one of its operations, or has each of them
// fail, and the pack after it must still get there.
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

// A directory put back as it was, a run of the failure build ended after its
// nth file operation, and the directory's files.
class CrashRuns : public pk::PackTest {
 protected:
  void reset(const std::map<std::string, fx::Bytes>& input) const {
    for (const std::string& name : files()) std::filesystem::remove_all(path(name));
    for (const auto& [name, bytes] : input) put(name, bytes);
  }
  Run crash_at(const std::vector<std::string>& args, int n) const {
    return e2e::run_under_test(e2e::faulty_program(KORVATE_FAULTY_BIN), dir.path(), args,
                               {{"KORVATE_CRASH_AFTER", std::to_string(n)}});
  }
  std::map<std::string, fx::Bytes> snapshot() const {
    std::map<std::string, fx::Bytes> all;
    for (const std::string& name : files()) all[name] = get(name);
    return all;
  }
};

// The same ends, for tests of one table of their own.
class pack_crash_alike : public CrashRuns {};

class pack_crash : public CrashRuns, public testing::WithParamInterface<CrashCase> {
 protected:
  // A check after the crash: it writes nothing, and stops at a journal that
  // tells of the pack or goes on.
  void expect_check_writes_nothing() const {
    const std::map<std::string, fx::Bytes> before = snapshot();
    const Run check = run({"T"});
    EXPECT_TRUE(check.status == 0 || check.status == 2) << check.err;
    if (check.status == 2) {
      EXPECT_NE(check.err.find("interrupted pack: pack in place to finish it"), std::string::npos)
          << check.err;
    }
    EXPECT_EQ(snapshot(), before) << "a check changed the directory";
  }
  // What an in-place pack after a crash leaves: the packed result alone; or,
  // where a crash came before the journal of a pack existed, the input or the
  // packed result untouched, with the scratch file that the crash left, which
  // stops the pack.
  void expect_packed(const PackPlan& p, const Run& r) const {
    const std::map<std::string, fx::Bytes> done = pk::want_files(p, run_date(get("T.DBF")));
    if (r.status == 0) {
      expect_files(done);
      return;
    }
    EXPECT_NE(r.err.find("T.DBC create"), std::string::npos) << r.err;
    std::map<std::string, fx::Bytes> left = snapshot();
    EXPECT_EQ(left.erase("T.DBC"), 1u);
    EXPECT_TRUE(left == original_ || left == done) << "neither the input nor the packed result";
  }
  std::map<std::string, fx::Bytes> original_;
};

TEST_P(pack_crash, AnyEndLeavesTheInputOrTheResult) {
  const CrashCase& c = GetParam();
  const PackPlan p =
      pk::plan_for(pk::make_sample(c.kind, c.block_size, pk::standard_records()), c.args, "", c.to);
  const std::map<std::string, fx::Bytes> input = {{"T.DBF", p.table.build()},
                                                  {p.old_memo_name(), p.memo.build()}};
  original_ = input;
  std::vector<std::string> args{"T"};
  args.insert(args.end(), p.args.begin(), p.args.end());

  int undone = 0, completed = 0, stopped_checks = 0;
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
    const bool sealed = journal && pk::journal_is_sealed(get("T.DBJ"));
    const std::map<std::string, fx::Bytes> crashed = snapshot();
    // The in-place pack after it, itself ended at each of its own operations
    // while it still has that journal to work from (and one more); then the
    // one after that. What follows is a pack like the one ended above.
    int past_recovery = 0;
    for (int m = 1; journal && m <= 400 && past_recovery < 2; ++m) {
      SCOPED_TRACE("then KORVATE_CRASH_AFTER=" + std::to_string(m));
      reset(crashed);
      const Run again = crash_at(args, m);
      if (again.status != kCrashStatus) break;
      if (files().count("T.DBJ") == 0 || get("T.DBJ") != crashed.at("T.DBJ")) ++past_recovery;
      expect_check_writes_nothing();
      expect_packed(p, run(args));
      // The same run with its mth file operation failing instead: it stops
      // with that error, or gets through; either way the next one does.
      reset(crashed);
      const Run failed = e2e::run_under_test(e2e::faulty_program(KORVATE_FAULTY_BIN), dir.path(),
                                             args, {{"KORVATE_FAIL_AT", std::to_string(m)}});
      EXPECT_TRUE(failed.status == 0 || failed.status == 2) << failed.err;
      expect_packed(p, run(args));
      if (HasFailure()) return;
    }
    reset(crashed);
    const Run check = run({"T"});
    if (check.status == 2) ++stopped_checks;
    reset(crashed);
    expect_check_writes_nothing();
    const Run next = run(args);
    if (sealed) {
      EXPECT_EQ(next.status, 0) << next.err;
    }
    const std::string first = next.err.substr(0, next.err.find('\n') + 1);
    if (first == kUndone) ++undone;
    if (first == kCompleted) ++completed;
    // A sealed journal is dealt with and said so; one that was being written
    // is removed without a word, and the scratch file beside it too where it
    // is provably that pack's, else it stays and stops the pack.
    if (!sealed) {
      EXPECT_TRUE(first != kUndone && first != kCompleted) << next.err;
      EXPECT_EQ(files().count("T.DBJ"), 0u);
    }
    expect_packed(p, next);
    if (HasFailure()) return;
  }
  EXPECT_TRUE(finished);
  // The ends reached the commit: some were undone, some completed, and the
  // checks in between stopped at the journal.
  EXPECT_GT(undone, 0);
  EXPECT_GT(completed, 0);
  EXPECT_GT(stopped_checks, 0);
}

// A memo file that a pack cannot shrink: the new one has the old one's size
// and first bytes, and differs only where two memos of one length change
// places. A pack ended between writing the table and the rename must still be
// undone (the scratch file holds the new memo file), and one ended after the
// rename completed: the pack after either leaves what an uninterrupted pack
// leaves.
TEST_F(pack_crash_alike, ANewMemoFileLikeTheOldOneIsToldApartByTheScratchFile) {
  std::vector<pk::Rec> recs;
  for (std::size_t r = 0; r < 80; ++r)
    recs.push_back({"r" + std::to_string(r), fx::words(1000, r + 1), ""});
  put_input(pk::plan_for(pk::make_sample(fx::kDbase4Memo, 512, recs, false), {"/P"}, "",
                         {fx::kDbase4Memo, 512}));
  ASSERT_EQ(run({"T", "/P"}).status, 0);
  // Packed: the memos lie in record order, 1,024 bytes each. The last two
  // records now name each other's memo, which lie past the first 64 KiB.
  fx::Bytes table = get("T.DBF");
  const std::size_t header = std::size_t{table[8]} | std::size_t{table[9]} << 8;
  const std::size_t notes = 1 + 8;
  auto pointer_at = [&](std::size_t row) { return header + row * pk::kSampleRecordBytes + notes; };
  std::swap_ranges(table.begin() + static_cast<std::ptrdiff_t>(pointer_at(78)),
                   table.begin() + static_cast<std::ptrdiff_t>(pointer_at(78) + 10),
                   table.begin() + static_cast<std::ptrdiff_t>(pointer_at(79)));
  put("T.DBF", table);
  const std::map<std::string, fx::Bytes> input = snapshot();
  ASSERT_EQ(run({"T", "/P"}).status, 0);
  const std::map<std::string, fx::Bytes> done = snapshot();
  ASSERT_EQ(done.at("T.DBT").size(), input.at("T.DBT").size());
  ASSERT_NE(done.at("T.DBT"), input.at("T.DBT"));

  int undone = 0;
  for (int n = 1; n <= 1000; ++n) {
    SCOPED_TRACE("KORVATE_CRASH_AFTER=" + std::to_string(n));
    reset(input);
    const Run r = crash_at({"T", "/P"}, n);
    if (r.status == 0) break;
    ASSERT_EQ(r.status, kCrashStatus) << r.err;
    const Run next = run({"T", "/P"});
    if (next.err.rfind(kUndone, 0) == 0) ++undone;
    std::map<std::string, fx::Bytes> left = snapshot();
    if (next.status != 0) {
      // Ended before its journal existed: the scratch file stops the pack.
      EXPECT_NE(next.err.find("T.DBC create"), std::string::npos) << next.err;
      EXPECT_EQ(left.erase("T.DBC"), 1u);
      EXPECT_TRUE(left == input || left == done);
    } else {
      EXPECT_EQ(left, done);
    }
    if (HasFailure()) return;
  }
  EXPECT_GT(undone, 0);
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
