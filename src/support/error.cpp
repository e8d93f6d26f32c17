/*
 * Holds one error state for the whole process, a code and two borrowed strings, and prints it on
 * standard error. Operations fill the state through the setters, clean-up code can save it and put
 * it back, and the report looks up the message by code. The globals have no lock, so threads must
 * not use them at the same time.
 */
#include "support/error.h"

#include <cstdlib>
#include <cstring>

#include "support/file_slot.h"
#include "support/platform.h"

namespace {

struct ErrorRow {
  std::int16_t code;
  const char* message;
};

// Searched in this order; the row with code 0 ends the table.
constexpr ErrorRow kErrorTable[] = {
    {ERR_CREATE, "Error in creating file"},
    {ERR_OPEN, "Error in opening file"},
    {ERR_CLOSE, "Error in closing file"},
    {ERR_DELETE, "Error in deleting file"},
    {ERR_WRITE, "Error in writing to file"},
    {ERR_READ, "Error in reading from file"},
    {ERR_SEEK, "Error in seeking in file"},
    {ERR_MEMORY, "Error in memory allocation of"},
    {ERR_PARAM, "Error in parameter passed"},
    {ERR_FILE_SIZE, "Error in finding size of file"},
    {ERR_RENAME, "Error in renaming file"},
    {ERR_STOP, "Error must stop"},
    {ERR_VALUE, "Error in value of parameter passed"},
    {ERR_EXISTS, "Error file exists"},
    {ERR_FIND, "Error in finding file"},
    {ERR_NO_MORE, "Error no more"},
    {0, nullptr},
};

std::int16_t g_code = 0;
const char* g_file = nullptr;
const char* g_item = nullptr;

// Null text writes nothing, so a report still works for a code without a table row or with no file
// or item set.
void write_text(const char* text) {
  if (text == nullptr) return;
  // Failures of the report's own writes are ignored.
  file_write_all(kSlotStderr, text, std::strlen(text));
}

}  // namespace

std::int16_t err_set_code(std::int16_t code) {
  g_code = code;
  return code;
}

void err_set_item(const char* item) { g_item = item; }
void err_set_file(const char* name) { g_file = name; }

std::int16_t err_set(std::int16_t code, const char* file, const char* item) {
  g_file = file;
  g_item = item;
  return err_set_code(code);
}

// Copies the pointers, not the characters: the file and item strings must stay alive until the
// state has been restored and reported.
ErrorState err_save() { return ErrorState{g_code, g_file, g_item}; }

void err_restore(const ErrorState& state) { err_set(state.code, state.file, state.item); }

// Looks at the name after the create has failed, so it judges what is there now. For a directory
// of that name kNoEntry gives 21 but kNewFile gives 10; an entry of unknown kind also counts as
// existing under kNoEntry.
std::int16_t err_create_failed(const char* name, CreateRule rule) {
  bool exists = false;
  if (rule != CreateRule::kMayReplace) {
    const EntryKind found = path_entry_kind(name);
    exists = rule == CreateRule::kNoEntry
                 ? found != EntryKind::kMissing
                 : found == EntryKind::kRegular || found == EntryKind::kLink;
  }
  if (!exists) return err_set_code(ERR_CREATE);
  g_item = "create";
  return err_set_code(ERR_EXISTS);
}

const char* err_message_for(std::int16_t code) {
  for (const ErrorRow* row = kErrorTable; row->code != 0; ++row) {
    if (row->code == code) return row->message;
  }
  return nullptr;
}

int err_report(int stop) {
  write_text(err_message_for(g_code));
  write_text(": \a");
  write_text(g_file);
  write_text(" ");
  write_text(g_item);
  if (stop != 0) std::exit(2);
  return 0;
}

std::int16_t err_code() { return g_code; }
const char* err_file() { return g_file; }
const char* err_item() { return g_item; }
