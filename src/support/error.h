// support/error.h: the one error state of a run and its fatal report.
//
// Every fallible table or memo operation starts by clearing the code and naming
// its file and item, records a code when a step of its own fails and returns it.
// The driver answers a non-zero result with err_report(1), which writes
//   <message> ": \a" <file> " " <item>
// on standard error (no line end) and ends the program with exit status 2.
// The file name and item are referenced, not copied: they must outlive the report.
#pragma once

#include <cstdint>

enum ErrorCode : std::int16_t {
  ERR_NONE = 0,
  ERR_CREATE = 10,
  ERR_OPEN = 11,
  ERR_CLOSE = 12,
  ERR_DELETE = 13,
  ERR_WRITE = 14,
  ERR_READ = 15,
  ERR_SEEK = 16,
  ERR_FILE_SIZE = 19,
  ERR_RENAME = 20,
  ERR_EXISTS = 21,
  ERR_FIND = 22,
  ERR_MEMORY = 110,
  ERR_PARAM = 111,
  ERR_STOP = 112,
  ERR_VALUE = 113,
  ERR_NO_MORE = 114,
};

// Stores the code and returns it, so that an operation stores and returns in one step.
std::int16_t err_set_code(std::int16_t code);
void err_set_item(const char* item);
void err_set_file(const char* name);

// The message of the first error-table row with this code, or nullptr.
const char* err_message_for(std::int16_t code);

// Writes the report of the current state on standard error. With stop set, runs the
// stop hook (if any) first and ends the program with exit status 2; otherwise returns 0.
int err_report(int stop);

// Called once before a stopping report is written; the driver uses it to remove
// its scratch file. The hook must not touch the error state's texts.
void err_set_stop_hook(void (*hook)());

// Read access to the state, for callers that test it.
std::int16_t err_code();
const char* err_file();
const char* err_item();
