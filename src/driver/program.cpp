// The program: the run of a table from set-up to the statistics, or of each
// table of a directory in turn; how a failure ends a table's run and hands
// control back; and the threads it may use.
#include "driver/program.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "driver/batch.h"
#include "driver/check/check_scan.h"
#include "driver/finish.h"
#include "driver/pack/pack_scan.h"
#include "driver/setup.h"
#include "driver/undo.h"
#include "support/error.h"
#include "support/file_slot.h"
#include "support/platform.h"

namespace {

// How a table's run that cannot go on gets back to run_table (or, for a
// failure before any table, to run_main): thrown only by the ends of a run
// below and caught only in this file, it never leaves the driver. Every
// object on the way releases what it owns; what the run holds beyond them
// (files, locks, held signals) release_run lets go of.
struct RunEnd {
  RunOutcome outcome;
  std::string report;
};

bool g_in_batch = false;

// The error state's report as err_report writes it, without the bell.
std::string report_text() {
  std::string text;
  if (const char* message = err_message_for(err_code())) text += message;
  text += ": ";
  if (const char* file = err_file()) text += file;
  text += ' ';
  if (const char* item = err_item()) text += item;
  return text;
}

// Whatever a table's run left held, however it ended: the files it created
// (a stopped run has removed them), open files, locks, signals held back (a
// break held back takes effect here, once the rest is let go of) and the
// error state.
void release_run() {
  forget_created();
  file_close_all();
  file_unlock_all();
  signals_hold(false);
  err_set(0, nullptr, nullptr);
  // A break that came while the run could not stop for it (it stopped for
  // another reason first) ends the process now: no further table starts.
  if (const int which = break_pending(); which != 0) break_end(which);
}

}  // namespace

void end_reported_run() { throw RunEnd{RunOutcome::kStopped, report_text()}; }

void fail_run() {
  undo_run();
  err_report(0);
  end_reported_run();
}

void fail_run_with(std::int16_t code, const char* file, const char* item) {
  err_set(code, file, item);
  fail_run();
}

void end_run_without_memo_fields() {
  if (!g_in_batch) fail_run_with(ERR_PARAM, nullptr, "no memo fields in file");
  throw RunEnd{RunOutcome::kNoMemoFields, std::string()};
}

std::size_t run_threads() {
  const char* setting = std::getenv("KORVATE_THREADS");
  if (setting != nullptr) {
    char* end = nullptr;
    const long wanted = std::strtol(setting, &end, 10);
    if (end != setting && *end == '\0' && wanted >= 1 && wanted <= 64) {
      return static_cast<std::size_t>(wanted);
    }
  }
  return 1;
}

TableRun run_table(const char* table, bool in_batch) {
  g_in_batch = in_batch;
  TableRun result;
  try {
    ConversionRun run;
    // Memory that a step cannot have ends the run as any failure does (what
    // the run made removed, the report), never by an abort. The places that
    // can do with less, a check's batches, see to it themselves.
    try {
      run_setup(run, table);
      if (in_pack_mode(run)) {
        pack_scan(run);
      } else {
        check_scan(run);
      }
      run_finish(run);
    } catch (const std::bad_alloc&) {
      fail_run_with(ERR_MEMORY, nullptr, "memory");
    }
    // The report is the result of a check: one that did not reach its reader
    // is a failure.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
      fail_run_with(ERR_WRITE, nullptr, "report");
    }
    result.problems = run.problem_lines;
  } catch (const RunEnd& end) {
    result.outcome = end.outcome;
    result.stop_report = end.report;
  }
  release_run();
  g_in_batch = false;
  return result;
}

int run_main(int argc, char** argv) {
  signals_ignore_write_limits();
  // A scan writes a progress line every 50 memos. Where nobody watches them
  // come and go, they leave in blocks instead of one system call each; the
  // bytes and their order stay the same, and leaving the program flushes them.
  if (!stream_is_terminal(stderr)) std::setvbuf(stderr, nullptr, _IOFBF, 8192);
  try {
    run_read_arguments(argc, argv);
    if (batch_named(argv[1])) return run_batch(argv[1]);
  } catch (const RunEnd&) {
    release_run();
    return 2;
  }
  return run_table(argv[1], false).outcome == RunOutcome::kCompleted ? 0 : 2;
}
