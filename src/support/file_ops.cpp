/*
 * Resolves names to their spelling on disk, then tests, compares, removes or replaces the entries
 * found there. Both changing operations follow one order: check the entry kinds, ask
 * fault_injected, make the change, then call fault_crash_point. Calls refused by the kind checks
 * are therefore not counted as operations.
 */
#include "support/file_ops.h"

#include <cstring>

#include "support/fault.h"
#include "support/os.h"
#include "support/path.h"
#include "support/platform.h"

namespace {

// Something that could be looked at is under the name.
bool entry_exists(const std::string& host) {
  const EntryKind kind = os_entry_type(host);
  return kind != EntryKind::kMissing && kind != EntryKind::kUnknown;
}

}  // namespace

std::string path_resolve_case(const char* name) { return os_resolve_name(name); }

bool path_exists_any_case(const char* name) { return entry_exists(path_resolve_case(name)); }

bool path_exists_exactly(const char* name) {
  // The resolved name keeps the given spelling of its last component wherever
  // an entry of that spelling exists.
  const std::string host = path_resolve_case(name);
  // If only "Data.dbf" exists, "DATA.DBF" resolves to it on POSIX, but the last components differ
  // and the result is false.
  return entry_exists(host) && std::strcmp(path_base_name(host.c_str()), path_base_name(name)) == 0;
}

bool path_same_file(const char* a, const char* b) {
  const std::string first = path_resolve_case(a);
  const std::string second = path_resolve_case(b);
  if (first == second) return true;
  const bool first_exists = entry_exists(first);
  const bool second_exists = entry_exists(second);
  // With nothing on disk to compare, only the spelling can decide; when just one of the two
  // exists, they are different files.
  if (!first_exists && !second_exists) return path_equal_any_case(first.c_str(), second.c_str());
  if (!first_exists || !second_exists) return false;
  FileIdentity id;
  return path_identity(first.c_str(), &id) && path_has_identity(second.c_str(), id);
}

int file_remove(const char* name) {
  const std::string host = path_resolve_case(name);
  const EntryKind type = os_entry_type(host);
  if (!entry_exists(host) || type == EntryKind::kDirectory) return -1;
  // The injected failure comes before os_remove, so it leaves the file in place.
  if (fault_injected() || !os_remove(host)) return -1;
  fault_crash_point();
  return 0;
}

int file_replace(const char* old_name, const char* new_name) {
  const std::string from = path_resolve_case(old_name);
  const std::string to = path_resolve_case(new_name);
  // The source must be a regular file, so a link is refused; the target may be missing.
  if (os_entry_type(from) != EntryKind::kRegular) return -1;
  if (os_entry_type(to) == EntryKind::kDirectory) return -1;
  if (fault_injected() || !os_replace(from, to)) return -1;
  fault_crash_point();
  return 0;
}

EntryKind path_entry_kind(const char* name) { return os_entry_type(path_resolve_case(name)); }
