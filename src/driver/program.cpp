// The program: its run from set-up to the statistics, how a failure ends it,
// and the threads it may use.
#include "driver/program.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "driver/finish.h"
#include "driver/scan.h"
#include "driver/setup.h"
#include "driver/undo.h"
#include "support/error.h"
#include "support/path.h"
#include "support/platform.h"

void fail_run() {
  undo_run();
  err_report(1);
  std::exit(2);  // not reached: the report ends the program
}

void fail_run_with(std::int16_t code, const char* file, const char* item) {
  err_set(code, file, item);
  fail_run();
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

int run_main(int argc, char** argv) {
  signals_ignore_write_limits();
  // A scan writes a progress line every 50 memos. Where nobody watches them
  // come and go, they leave in blocks instead of one system call each; the
  // bytes and their order stay the same, and leaving the program flushes them.
  if (!stream_is_terminal(stderr)) std::setvbuf(stderr, nullptr, _IOFBF, 8192);
  ConversionRun run;
  // Memory that a step cannot have ends the run as any failure does (what the
  // run made removed, the report), never by an abort. The places that can do
  // with less, a check's batches, see to it themselves.
  try {
    run_setup(run, argc, argv);
    run_scan(run);
    run_finish(run);
  } catch (const std::bad_alloc&) {
    fail_run_with(ERR_MEMORY, nullptr, "memory");
  }
  // The report is the result of a check: one that did not reach its reader
  // is a failure.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    fail_run_with(ERR_WRITE, nullptr, "report");
  }
  return 0;
}
