// driver/program.h: the program as a whole: its run from set-up to the
// statistics, how a failure ends it, and the threads it may use.
#pragma once

#include <cstddef>
#include <cstdint>

// The threads a run may use: KORVATE_THREADS (1 to 64), else one. The
// program is one single-threaded process unless the setting asks for more;
// with more, other threads measure a check's memos, format a listing's lines
// and read a pack's memos ahead, and the results are the same byte for byte.
std::size_t run_threads();

// Reports the error state and ends the program with exit status 2; the second
// form records code, file and item first.
[[noreturn]] void fail_run();
[[noreturn]] void fail_run_with(std::int16_t code, const char* file, const char* item);

// The program: set-up, scan, finishing; returns the exit status.
int run_main(int argc, char** argv);
