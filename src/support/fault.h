// support/fault.h: failure injection for tests of the program's data safety.
//
// The program proper links fault_none.cpp, where no operation ever fails by
// injection. Test builds link fault_countdown.cpp instead: there the environment
// variable KORVATE_FAIL_AT=N makes the Nth file operation (open, read, write,
// seek, sync, close, remove or rename of a file other than the standard
// streams) fail as the platform would, with -1.
#pragma once

// Counts one file operation; true when this one is to fail.
bool fault_injected();
