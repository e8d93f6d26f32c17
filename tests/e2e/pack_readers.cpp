// pack_readers.cpp: running the reader scripts and parsing their lines.
#include "pack_readers.h"

#include <map>
#include <sstream>

#include "harness.h"

namespace pk {

namespace {

// The interpreters of the system, where Debian installs the two libraries
// (a python3 found on PATH may be another installation without dbfread).
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kPerl = "/usr/bin/perl";

std::string interpreter(Reader reader) { return reader == Reader::kXBase ? kPerl : kPython; }

std::string script(Reader reader) {
  const char* name = reader == Reader::kDbfread ? "/read_memos.py"
                     : reader == Reader::kXBase ? "/read_memos.pl"
                                                : "/read_memos_dbf.py";
  return std::string(KORVATE_READERS_DIR) + name;
}

// Takes lower-case digits alone: 'A' to 'F' give -1 like a character that is no digit, and
// parse_memo then refuses the whole word.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Turns one word of a reader's output into a memo: "-" is a field without memo, ":" alone an empty
// memo, ":4869" the two bytes 0x48 0x69. The colon keeps an empty memo visible in a line that is
// split at white space. On false, memo is left as it was.
bool parse_memo(const std::string& word, std::optional<fx::Bytes>& memo) {
  if (word == "-") {
    memo.reset();
    return true;
  }
  // A colon and whole pairs of digits make an odd length, so word[i + 1] below stays inside the
  // word.
  if (word.empty() || word[0] != ':' || word.size() % 2 != 1) return false;
  fx::Bytes bytes;
  for (std::size_t i = 1; i < word.size(); i += 2) {
    const int hi = hex_digit(word[i]), lo = hex_digit(word[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  memo = std::move(bytes);
  return true;
}

}  // namespace

const char* reader_name(Reader reader) {
  if (reader == Reader::kDbfread) return "dbfread (python3-dbfread)";
  if (reader == Reader::kXBase) return "XBase (libdbd-xbase-perl)";
  return "dbf (python3-dbf)";
}

// Runs the interpreter once for each reader and keeps the answer for the rest of the process,
// failures too; why may be null.
bool reader_installed(Reader reader, std::string* why) {
  static std::map<Reader, std::string> missing;  // reason per reader, "" when installed
  auto known = missing.find(reader);
  if (known == missing.end()) {
    // Each probe only loads the library and ends, so a status other than 0 means that it could not
    // be loaded.
    const std::vector<std::string> probe =
        reader == Reader::kDbfread ? std::vector<std::string>{"-c", "import dbfread"}
        : reader == Reader::kXBase ? std::vector<std::string>{"-MXBase", "-e", "1"}
                                   : std::vector<std::string>{"-c", "import dbf"};
    const e2e::Run r = e2e::run_program(interpreter(reader), "/", probe, {}, 30);
    std::string reason;
    if (r.status != 0) {
      reason = std::string(reader_name(reader)) + " is not installed for " + interpreter(reader) +
               " (scripts/setup test installs it)";
    }
    known = missing.emplace(reader, reason).first;
  }
  if (why != nullptr) *why = known->second;
  return known->second.empty();
}

// Each line of output becomes one record and each word one memo field, in the order printed. ok is
// set only after the last line parses; after a parse error, records still holds the lines before
// it, so callers test ok first.
ReadBack read_memos(Reader reader, const std::string& dir, const std::string& table, bool objects) {
  ReadBack back;
  std::vector<std::string> args{script(reader), table};
  if (objects) args.emplace_back("objects");
  const e2e::Run r = e2e::run_program(interpreter(reader), dir, args, {}, 60);
  if (r.status != 0) {
    back.error = std::string(reader_name(reader)) + " failed with status " +
                 std::to_string(r.status) + ": " + r.err;
    return back;
  }
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string word;
    RecordMemos record;
    while (words >> word) {
      std::optional<fx::Bytes> memo;
      if (!parse_memo(word, memo)) {
        back.error = "cannot parse the reader's line: " + line;
        return back;
      }
      record.push_back(std::move(memo));
    }
    // A blank line adds a record without memos, which keeps the record count equal to the line
    // count.
    back.records.push_back(std::move(record));
  }
  back.ok = true;
  return back;
}

}  // namespace pk
