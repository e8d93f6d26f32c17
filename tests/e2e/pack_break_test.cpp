// pack_break_test.cpp: a break (interrupt, terminate, hang-up) ends a run at
// the next point where it can stop. Before an in-place pack seals its
// journal, the run removes what it made (the ".DBC" and the journal) and
// leaves the input as it was; from the seal on, the pack completes and
// removes its journal first. A new table's pack removes the new table and its
// memo file. A check ends at once. Every broken run then ends by the signal
// itself, with nothing more on standard output and no error report. The
// program built with failure injection stands still at each point in turn
// (KORVATE_PAUSE_AFTER, KORVATE_PAUSE_BEFORE), gets the signal there and is
// let go on.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "pack_support.h"

namespace {

using pk::PackPlan;

constexpr int kBreaks[] = {SIGINT, SIGTERM, SIGHUP};

// Why a run of breaks cannot be tested here, or nullptr.
const char* no_breaks_here() {
  if (e2e::windows_target()) return "POSIX signals";
#if defined(__SANITIZE_THREAD__)
  // The thread sanitizer hands a signal to the program's handler only at a
  // point of its own choosing, at times after the program's last point
  // where it stops.
  return "a thread sanitizer build";
#else
  return nullptr;
#endif
}
// The statistics: a broken pack never comes to them.
constexpr const char* kStatistics = "# of memos:";

class pack_break : public pk::PackTest {
 protected:
  struct Broken {
    Run run;
    bool paused = false;  // it stood still and got the signal
  };

  // Runs the program with failure injection on args; it stands still at the
  // nth point that `hook` counts, gets the signal there and goes on.
  Broken break_at(const std::vector<std::string>& args, const char* hook, int n, int signal) {
    const std::string pause = side_.file("PAUSED");
    std::atomic<int> pid{0};
    std::atomic<bool> done{false};
    Broken b;
    before_ = pk::today();
    std::thread running([&] {
      b.run = e2e::run_under_test(e2e::faulty_program(KORVATE_FAULTY_BIN), dir.path(), args,
                                  {{hook, std::to_string(n)}, {"KORVATE_PAUSE_FILE", pause}},
                                  [&pid](int started) { pid = started; });
      done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The child may stand still before its starter has handed over its
    // number: a signal to pid 0 would go to the whole process group.
    while (!done && (pid == 0 || !std::filesystem::exists(pause)) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    b.paused = !done && pid > 0 && std::filesystem::exists(pause);
    if (b.paused) ::kill(pid, signal);
    std::filesystem::remove(pause);
    running.join();
    after_ = pk::today();
    return b;
  }

  void reset(const PackPlan& p) const {
    for (const std::string& name : files()) std::filesystem::remove_all(path(name));
    put_input(p);
  }
  std::map<std::string, fx::Bytes> input(const PackPlan& p) const {
    return {{"T.DBF", p.table.build()}, {p.old_memo_name(), p.memo.build()}};
  }

  // A run that the signal ended, with nothing more to show for it.
  static void expect_ended_by(const Run& r, int signal) {
    EXPECT_EQ(r.signal, signal) << "exit status " << r.status << "; " << r.err;
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.out.find(kStatistics), std::string::npos) << "statistics after the break";
    EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
  }

  // Breaks the pack after each of its changes in turn (the signals in
  // turn), until it runs to its end without standing still. Returns how
  // many broken runs left the input as it was and how many the packed result.
  std::pair<int, int> break_everywhere(const PackPlan& p, const std::string& stored) {
    std::vector<std::string> args{"T"};
    args.insert(args.end(), p.args.begin(), p.args.end());
    if (!p.in_place()) args.push_back("/O" + p.out_name);
    int undone = 0;
    int completed = 0;
    for (int n = 1; n <= 600; ++n) {
      const int signal = kBreaks[static_cast<std::size_t>(n) % std::size(kBreaks)];
      SCOPED_TRACE("KORVATE_PAUSE_AFTER=" + std::to_string(n) + ", signal " +
                   std::to_string(signal));
      reset(p);
      const Broken b = break_at(args, "KORVATE_PAUSE_AFTER", n, signal);
      if (!b.paused) {
        // Past its last change: a pack like any other.
        expect_completed(p, b.run, stored);
        break;
      }
      expect_ended_by(b.run, signal);
      if (holds_exactly(input(p))) {
        ++undone;
      } else {
        EXPECT_TRUE(p.in_place()) << "a new table's pack leaves nothing of its own";
        EXPECT_TRUE(holds_exactly(pk::want_files(p, run_date(get("T.DBF")))))
            << "neither the input as it was nor the packed result";
        ++completed;
      }
      if (HasFailure()) break;
    }
    return {undone, completed};
  }

  e2e::TempDir side_;
};

TEST_F(pack_break, InPlaceLeavesTheInputOrCompletesFirst) {
  if (const char* why = no_breaks_here()) GTEST_SKIP() << why;
  struct Case {
    std::vector<std::string> args;
    pk::Target target;
    const char* stored;
  };
  const Case cases[] = {
      {{"/P"}, {fx::kDbase4Memo, 512}, "pack-big-P-in-place"},
      // The old memo file is removed too.
      {{"/7", "/B64"}, {fx::kFoxMemo, 64}, "pack-big-7-B64-in-place"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    const PackPlan p = pk::plan_for(pk::big_sample(), c.args, "", c.target);
    const auto [undone, completed] = break_everywhere(p, c.stored);
    if (HasFailure()) return;
    // Breaks during the scan and in the commit.
    EXPECT_GT(undone, 10);
    EXPECT_GT(completed, 2);
  }
}

TEST_F(pack_break, NewTableLeavesNothingOfItsOwn) {
  if (const char* why = no_breaks_here()) GTEST_SKIP() << why;
  const PackPlan p = pk::plan_for(pk::big_sample(), {"/3"}, "OUT", {fx::kDbase3Memo, 512});
  const auto [undone, completed] = break_everywhere(p, "pack-big-3-new-table");
  EXPECT_GT(undone, 10);
  EXPECT_EQ(completed, 0);
}

// A check has made nothing: it ends at once, wherever the break finds it.
TEST_F(pack_break, ACheckEndsAtOnce) {
  if (const char* why = no_breaks_here()) GTEST_SKIP() << why;
  const PackPlan p = pk::plan_for(pk::big_sample(), {}, "", {fx::kDbase4Memo, 512});
  int broken = 0;
  for (int n = 1; n <= 400; ++n) {
    const int signal = kBreaks[static_cast<std::size_t>(n) % std::size(kBreaks)];
    SCOPED_TRACE("KORVATE_PAUSE_BEFORE=" + std::to_string(n));
    reset(p);
    const Broken b = break_at({"T"}, "KORVATE_PAUSE_BEFORE", n, signal);
    if (!b.paused) {
      EXPECT_EQ(b.run.status, 0) << b.run.err;
      break;
    }
    ++broken;
    expect_ended_by(b.run, signal);
    EXPECT_TRUE(holds_exactly(input(p)));
    if (HasFailure()) break;
  }
  EXPECT_GT(broken, 3);
}

}  // namespace
