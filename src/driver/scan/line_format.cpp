// The report's lines: a memo's line and a record's "EOF char" line, formatted
// as printf's "%*ld", "%-*.*s" and "%-*s" format them, without printf.
#include "driver/scan/line_format.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dbf/pointer_codec.h"

namespace {

constexpr const char* kProblemLabels[] = {
    "         ", "Deleted  ", "Lost     ", "Too big  ", "Dup      ",
    "Overlap  ", "Free lost", "Free used", "Free loop", "Hex code ",
};

char g_long_text[20];

long as_long(std::int32_t v) { return static_cast<long>(v); }

const char* type_label(MemoKind kind) {
  if (kind == MEMO_KIND_DBASE3) return "III";
  if (memo_kind_is_dbase4(kind)) return "IV";
  if (kind == MEMO_KIND_FOXPRO) return "FOX";
  return "?";
}

// Pieces of a report line, formatted as printf's "%*ld", "%-*.*s" and
// "%-*s" format them. A check may print a line for every memo: one printf
// call for each piece costs more than the check itself.
char* put_number(char* at, std::int64_t value, int width) {
  if (value >= 0 && width == 10 && value < 10'000'000'000) {
    // The common case: digits right-aligned in ten places.
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    std::memset(at, ' ', 10);
    char* digit = at + 10;
    auto rest = static_cast<std::uint64_t>(value);
    while (rest >= 100) {
      const std::size_t pair = 2 * (rest % 100);
      rest /= 100;
      *--digit = kPairs[pair + 1];
      *--digit = kPairs[pair];
    }
    if (rest >= 10) {
      *--digit = kPairs[2 * rest + 1];
      *--digit = kPairs[2 * rest];
    } else {
      *--digit = static_cast<char>('0' + rest);
    }
    return at + 10;
  }
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  const auto n = static_cast<int>(end - digits);
  for (int i = n; i < width; ++i) *at++ = ' ';
  std::memcpy(at, digits, static_cast<std::size_t>(n));
  return at + n;
}

char* put_text(char* at, const char* text, std::size_t most, std::size_t width) {
  const std::size_t n = strnlen(text, most);
  std::memcpy(at, text, n);
  at += n;
  for (std::size_t i = n; i < width; ++i) *at++ = ' ';
  return at;
}

// A line about a whole record: its number, empty columns and the label.
std::size_t format_record_line(char* line, long record_number, const char* label) {
  const int n = std::snprintf(line, kEntryLineBytes, "%10ld %-10.10s %10s %10s %-4s %10s %10s%-s\n",
                              record_number, "", "", "", "", "", "", label);
  return static_cast<std::size_t>(n);
}

}  // namespace

const char* memo_problem_label(int code) {
  return (code >= 0 && code <= 9) ? kProblemLabels[code] : kProblemLabels[0];
}

const char* long_to_text(long value, int width) {
  std::snprintf(g_long_text, sizeof g_long_text, "%*ld", width, value);
  return g_long_text;
}

std::size_t format_problem_line(char* line, const MemoBlockInfo* info, std::int32_t record_number,
                                const char* field, std::int64_t block, std::uint16_t block_size,
                                const char* label, std::size_t label_bytes) {
  const std::int32_t position = pointer_position(block, block_size);
  char* at = put_number(line, as_long(record_number), 10);
  *at++ = ' ';
  at = put_text(at, field, 10, 10);
  *at++ = ' ';
  at = put_number(at, static_cast<std::int64_t>(block), 10);
  *at++ = ' ';
  at = put_number(at, as_long(position), 10);
  *at++ = ' ';
  const char* type = type_label(block_kind(info));
  at = put_text(at, type, std::strlen(type), 4);
  if (block_kind(info) != 0) {
    at = put_number(at, as_long(block_length(info)), 10);
    *at++ = ' ';
    at = put_number(at, static_cast<std::int64_t>(block_blocks(info)), 10);
  } else {
    // "?" right-aligned in each column.
    at = put_text(at, "", 0, 9);
    *at++ = '?';
    *at++ = ' ';
    at = put_text(at, "", 0, 9);
    *at++ = '?';
  }
  *at++ = ' ';
  at = std::copy_n(label, label_bytes, at);
  *at++ = '\n';
  return static_cast<std::size_t>(at - line);
}

std::size_t format_eof_line(char* line, long record_number) {
  return format_record_line(line, record_number, "EOF char");
}

std::size_t format_cut_short_line(char* line, long record_number) {
  return format_record_line(line, record_number, "Cut short");
}

int report_problem_line(const MemoBlockInfo* info, std::int32_t record_number, const char* field,
                        std::int64_t block, std::uint16_t block_size, int code) {
  const char* label = memo_problem_label(code);
  const std::size_t label_bytes = std::strlen(label);
  char small[128];
  std::vector<char> large;
  char* line = small;
  if (kFixedLineBytes + label_bytes > sizeof small) {
    large.resize(kFixedLineBytes + label_bytes);
    line = large.data();
  }
  const std::size_t n =
      format_problem_line(line, info, record_number, field, block, block_size, label, label_bytes);
  std::fwrite(line, 1, n, stdout);
  return 0;
}

void report_eof_line(long record_number) {
  char line[kEntryLineBytes];
  std::fwrite(line, 1, format_eof_line(line, record_number), stdout);
}

void report_cut_short_line(long record_number) {
  char line[kEntryLineBytes];
  std::fwrite(line, 1, format_cut_short_line(line, record_number), stdout);
}
