// pack_readers.h: independent readers of tables with memos, run on the files
// that a pack leaves: the dbfread library (Python), the XBase module (Perl)
// and the dbf library (Python), through the small scripts in readers/. All are
// Debian packages that `scripts/setup test` installs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "fixtures.h"

namespace pk {

enum class Reader { kDbfread, kXBase, kPythonDbf };

const char* reader_name(Reader reader);
// Whether the reader can run here; when not, why.
bool reader_installed(Reader reader, std::string* why);

// The memos of each record in use, field by field: nullopt for a field that
// names no memo.
using RecordMemos = std::vector<std::optional<fx::Bytes>>;
struct ReadBack {
  bool ok = false;
  std::string error;  // what went wrong when not ok
  std::vector<RecordMemos> records;
};
// objects: the general, picture, binary and blob fields that point into the
// memo file are read as memo fields too.
ReadBack read_memos(Reader reader, const std::string& dir, const std::string& table,
                    bool objects = false);

}  // namespace pk
