// support/error.h: the one error state of a run and its fatal report.
//
// Every fallible table or memo operation starts by clearing the code and naming
// its file and item, records a code when a step of its own fails and returns it.
// The driver answers a non-zero result with the report, which writes
//   <message> ": \a" <file> " " <item>
// on standard error (no line end), and ends the run: err_report(1) ends the
// program with exit status 2, the driver's own end of a run hands control
// back to its caller (a directory of tables goes on with the next one).
// The file name and item are referenced, not copied: they must outlive the report.
#pragma once

#include <cstdint>
#include <new>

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
// The whole state at once: code, file and item; returns the code. err_set(0, file,
// item) is how an operation starts: no error yet, its file and item named.
std::int16_t err_set(std::int16_t code, const char* file, const char* item);

// The state as it stands, to be put back after clean-up steps that set their own
// (closing a file after a failed step, reporting queued lines first).
struct ErrorState {
  std::int16_t code;
  const char* file;
  const char* item;
};
ErrorState err_save();
void err_restore(const ErrorState& state);

// How a create that must not replace anything decides between "exists" and
// "create" when the file could not be made.
enum class CreateRule {
  kMayReplace,  // an existing file is emptied: every failure is error 10
  kNewFile,     // a file or link of the name is error 21, anything else 10
  kNoEntry,     // anything of the name (a directory too) is error 21, else 10
};
// Records the failure of creating the file of that name under the rule: error 21
// with item "create", or error 10 with the item left as it is. Returns the code.
std::int16_t err_create_failed(const char* name, CreateRule rule);

// A new value-initialised T, or nullptr with error 110 recorded; the code is
// cleared and the item named first, as every fallible operation starts.
template <class T>
T* err_new(const char* item) {
  err_set_code(0);
  err_set_item(item);
  T* made = new (std::nothrow) T{};
  if (made == nullptr) err_set_code(ERR_MEMORY);
  return made;
}

// The message of the first error-table row with this code, or nullptr.
const char* err_message_for(std::int16_t code);

// Writes the report of the current state on standard error. With stop set, then
// ends the program with exit status 2; otherwise returns 0.
int err_report(int stop);

// Read access to the state, for callers that test it.
std::int16_t err_code();
const char* err_file();
const char* err_item();
