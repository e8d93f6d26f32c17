// report_text.h: the lines of a check report, formatted as the program prints
// them, so that a test can state the report it expects in a few lines.
//
// Standard output of a check run (after the banner line):
//   tagline, empty line
//   8 table information lines, the memo field count and an empty line
//   7 memo file information lines
//   empty line, column header
//   problem lines and "EOF char" lines, in record order
//   two empty lines, the statistics, the wasted space
// Standard error: the reading line, a wait line, then during the scan the
// progress lines and a wait line after each problem line, and at the end a line
// of blanks that clears the last of them; or, instead of the end, a fatal
// report without line end.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

namespace rt {

[[gnu::format(printf, 1, 2)]] inline std::string format(const char* fmt, ...) {
  std::va_list args;
  va_start(args, fmt);
  std::va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  std::vsnprintf(out.data(), out.size() + 1, fmt, again);
  va_end(again);
  return out;
}

inline std::string str(std::string_view s) { return std::string(s); }

constexpr std::string_view kTagline = "-- Converts/packs dBASE IV/III+ memo files\n\n";

// The problem column, nine characters each.
constexpr std::string_view kSound = "         ", kDeleted = "Deleted  ", kLost = "Lost     ",
                           kTooBig = "Too big  ", kHexCode = "Hex code ";

// ---- Standard output ------------------------------------------------------

struct DbfInfo {
  std::string name = "T.DBF";
  std::string type = "dBASE III/IV";
  long size = 0;
  unsigned record_size = 0;
  unsigned header_size = 0;
  unsigned long records = 0;
  int fields = 0;
  bool mdx = false;
};

inline std::string dbf_info(const DbfInfo& i) {
  return format("\t       DBF name: %s\n", i.name.c_str()) +
         format("\t       DBF type: %s\n", i.type.c_str()) +
         format("\t       DBF size: %ld bytes\n", i.size) +
         format("\t    record size: %u bytes\n", i.record_size) +
         format("\t    header size: %u bytes\n", i.header_size) +
         format("\t   # of records: %lu\n", i.records) +
         format("\t    # of fields: %d\n", i.fields) +
         format("\t production MDX: %s\n", i.mdx ? "YES" : "NO ");
}

inline std::string memo_field_count(int n) { return format("\t  # memo fields: %d\n\n", n); }

struct DbtInfo {
  std::string name = "T.DBT";
  std::string type = "dBASE III";
  long size = 0;
  unsigned block_size = 512;
  unsigned header_size = 512;
  long next_free = 0;
  long total_blocks = 0;
};

inline std::string dbt_info(const DbtInfo& i) {
  return format("\t       DBT name: %s\n", i.name.c_str()) +
         format("\t       DBT type: %s\n", i.type.c_str()) +
         format("\t       DBT size: %ld bytes\n", i.size) +
         format("\t     block size: %u bytes\n", i.block_size) +
         format("\t    header size: %u bytes\n", i.header_size) +
         format("\tnext free block: %ld\n", i.next_free) +
         format("\t   total blocks: %ld\n", i.total_blocks);
}

// The empty line and the column header in front of the problem list.
inline std::string column_header() {
  return format("\n%10s %-10.10s %10s %10s %-4s %10s %10s %-s\n", "Record", "Field", "blk#",
                "File pos", "Type", "Length", "Blks", "Error");
}

// Everything in front of the problem list of a check run.
inline std::string head(const DbfInfo& dbf, int memo_fields, const DbtInfo& dbt) {
  return str(kTagline) + dbf_info(dbf) + memo_field_count(memo_fields) + dbt_info(dbt) +
         column_header();
}

// One problem line. type is "III", "IV" or "FOX"; the length and block columns
// follow the type column without a blank.
inline std::string problem(long record, std::string_view field, long block, long position,
                           std::string_view type, long length, long blocks,
                           std::string_view label) {
  return format("%10ld %-10.10s %10ld %10ld %-4s", record, str(field).c_str(), block, position,
                str(type).c_str()) +
         format("%10ld %10ld %-s\n", length, blocks, str(label).c_str());
}

// A problem line before any memo block of the run was measured.
inline std::string problem_unmeasured(long record, std::string_view field, long block,
                                      long position, std::string_view label) {
  return format("%10ld %-10.10s %10ld %10ld %-4s", record, str(field).c_str(), block, position,
                "?") +
         format("%10s %10s %-s\n", "?", "?", str(label).c_str());
}

inline std::string eof_char(long record) {
  return format("%10ld %-10.10s %10s %10s %-4s %10s %10s%-s\n", record, "", "", "", "", "", "",
                "EOF char");
}

struct Stats {
  long count = 0;
  long smallest = 0;
  long largest = 0;
  long raw = 0;
  long overhead = 0;
  long blocks = 0;
};

// The two empty lines after the scan and the statistics; only the count when
// no memo was counted.
inline std::string stats(const Stats& s) {
  std::string out = "\n\n" + format("\t     # of memos: %ld\n", s.count);
  if (s.count == 0) return out;
  return out + format("\t  Smallest memo: %ld byte(s)\n", s.smallest) +
         format("\t   Largest memo: %ld byte(s)\n", s.largest) +
         format("\t Total raw data: %ld byte(s)\n", s.raw) +
         format("\t Total overhead: %ld byte(s)\n", s.overhead) +
         format("\t    blocks used: %ld\n", s.blocks);
}

inline std::string wasted(long bytes, long blocks) {
  return format("\t   wasted space: %ld byte(s) (%ld block(s))\n", bytes, blocks);
}

// ---- Standard error -------------------------------------------------------

inline std::string reading() {
  return format("\tReading ...... (Hit %s to break)\n", "CTRL-C or CTRL-BREAK");
}
inline std::string wait() { return "\tWait ......... \r"; }
inline std::string progress(long record, std::string_view field) {
  return format("%10ld %-10.10s \r", record, str(field).c_str());
}
inline std::string clear() { return format("%10s %-10.10s \r", "", ""); }

// Standard error of a completed check run whose scan wrote scan_lines.
inline std::string check_err(std::string_view scan_lines = {}) {
  return reading() + wait() + str(scan_lines) + clear();
}

// The fatal report: message, ": \a", file, a blank, item, and no line end.
inline std::string fatal(std::string_view message, std::string_view file, std::string_view item) {
  return str(message) + ": \a" + str(file) + " " + str(item);
}

}  // namespace rt
