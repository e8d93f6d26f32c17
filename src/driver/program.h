// driver/program.h: the program as a whole: its run from set-up to the
// statistics, a directory of tables as one table after the other, how a
// failure ends a table's run, and the threads it may use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The threads a run may use: KORVATE_THREADS (1 to 64), else one. The
// program is one single-threaded process unless the setting asks for more;
// with more, other threads measure a check's memos, format a listing's lines
// and read a pack's memos ahead, and the results are the same byte for byte.
std::size_t run_threads();

// Ends the run at a failure: the reading ahead stops, the files the run
// created are removed, and the report of the error state goes to standard
// error. Control then goes back to run_table, whose caller ends the program
// with exit status 2 or goes on with the next table of a directory. The
// second form records code, file and item first.
[[noreturn]] void fail_run();
[[noreturn]] void fail_run_with(std::int16_t code, const char* file, const char* item);
// Ends the run as fail_run does, for a failure whose report (err_report(0) of
// the error state as it stands) has been written already.
[[noreturn]] void end_reported_run();
// Ends the run of a table without memo fields, after its information lines:
// alone with the report of error 111 "no memo fields in file", as one of a
// directory's tables without a report.
[[noreturn]] void end_run_without_memo_fields();

// How the run of one table ended.
enum class RunOutcome { kCompleted, kNoMemoFields, kStopped };
struct TableRun {
  RunOutcome outcome = RunOutcome::kCompleted;
  long problems = 0;        // the lines of problems that a completed run listed
  std::string stop_report;  // a stopped run's error report, without the bell
};

// One table's run with the settings as they stand, from the opening of the
// table to its statistics and the check that the report reached its reader.
// However it ends, everything it held is released before it returns: its
// files closed, its locks let go of, signals held back let through (a break
// that came meanwhile then ends the program). in_batch tells that the table
// is one of a directory's.
TableRun run_table(const char* table, bool in_batch);

// The program: set-up, scan, finishing of the table, or of each table of a
// directory; returns the exit status.
int run_main(int argc, char** argv);
