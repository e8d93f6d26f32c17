// fuzz/child_run.h: the program run in a child process for the fuzz targets
// over whole runs (fuzz_run, fuzz_journal), with its coverage handed back to
// the fuzzer through shared memory.
#pragma once

#include <string>
#include <vector>

namespace fuzz {

struct Outcome {
  int status = 0;  // waitpid status
  bool timed_out = false;
  double seconds = 0;
  std::string out, err;
};

// Sets up the shared counters, the time limit (KORVATE_FUZZ_CHILD_TIMEOUT),
// the program (KORVATE_FUZZ_PROGRAM, else `built`) and the limits that the
// program inherits.
void child_init(const char* built);
// Runs the program in dir with the arguments; its coverage goes to the fuzzer.
Outcome run_program(const std::string& dir, const std::vector<std::string>& args);
// Reports what went wrong with the run and aborts.
[[noreturn]] void violation(const std::string& what, const std::vector<std::string>& args,
                            const Outcome& o);
// A run that hung, died, printed a sanitizer report or ended other than with
// 0 or 2 is a violation.
void check_ended_well(const std::vector<std::string>& args, const Outcome& o);

}  // namespace fuzz
