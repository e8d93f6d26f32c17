// The report's lines, formatted from the column table as printf's "%*ld",
// "%*s", "%-*.*s" and "%-*s" format them, without printf: a check may print a
// line for every memo, and one printf call for each piece costs more than the
// check itself.
#include "driver/scan/line_format.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "dbf/pointer_codec.h"

namespace {

constexpr const char* kProblemLabels[] = {
    "         ", "Deleted  ", "Lost     ", "Too big  ", "Dup      ",
    "Overlap  ", "Free lost", "Free used", "Free loop", "Hex code ",
};
constexpr std::size_t kLabelBytes = 9;  // of every label
constexpr bool labels_have_their_length() {
  for (const char* label : kProblemLabels) {
    if (std::char_traits<char>::length(label) != kLabelBytes) return false;
  }
  return true;
}
static_assert(labels_have_their_length());

// The longest memo line: its numbers in the most digits their types hold (a
// 32-bit one in 11 characters, a 64-bit one in 20), each with the blank
// behind it, the field name and the type in their widths, the label and the
// line end. A record's lines and the title line are shorter.
constexpr std::size_t kMostLineBytes = 3 * (11 + 1) + 2 * (20 + 1) +
                                       kReportColumns[kColumnField].width + 1 +
                                       kReportColumns[kColumnType].width + kLabelBytes + 1;
static_assert(kMostLineBytes <= kEntryLineBytes);

long as_long(std::int32_t v) { return static_cast<long>(v); }

const char* type_label(MemoKind kind) {
  if (kind == MEMO_KIND_DBASE3) return "III";
  if (memo_kind_is_dbase4(kind)) return "IV";
  if (kind == MEMO_KIND_FOXPRO) return "FOX";
  return "?";
}

char* put_blanks(char* at, std::size_t n) {
  std::memset(at, ' ', n);
  return at + n;
}

// A number right-aligned in `width` places.
char* put_digits(char* at, std::int64_t value, int width) {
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

// A text aligned in the column's width as the column says, cut to it where
// the column says so. Inlined, so that a column's constants shape its piece.
[[gnu::always_inline]] inline char* put_column_text(char* at, const ReportColumn& c,
                                                    const char* text) {
  const auto width = static_cast<std::size_t>(c.width);
  const std::size_t n = c.cut ? strnlen(text, width) : std::strlen(text);
  const std::size_t pad = n < width ? width - n : 0;
  if (!c.left) at = put_blanks(at, pad);
  std::memcpy(at, text, n);
  at += n;
  if (c.left) at = put_blanks(at, pad);
  return at;
}

// The pieces of a line in the column C. A check may print a line for every
// memo: each column's width and alignment are constants of its own piece.
template <ReportColumnIndex C>
char* put_number(char* at, std::int64_t value) {
  return put_digits(at, value, kReportColumns[C].width);
}
template <ReportColumnIndex C>
char* put_text(char* at, const char* text) {
  return put_column_text(at, kReportColumns[C], text);
}

// The columns from `first` up to `end` left empty, each behind a blank.
char* put_empty_columns(char* at, ReportColumnIndex first, ReportColumnIndex end) {
  for (std::size_t c = first; c < end; ++c) {
    *at++ = ' ';
    at = put_blanks(at, static_cast<std::size_t>(kReportColumns[c].width));
  }
  return at;
}

// A line about a whole record: its number, empty columns and the label
// (behind the last column without a blank).
std::size_t format_record_line(char* line, long record_number, const char* label) {
  char* at = put_number<kColumnRecord>(line, record_number);
  at = put_empty_columns(at, kColumnField, kColumnLabel);
  at = put_text<kColumnLabel>(at, label);
  *at++ = '\n';
  return static_cast<std::size_t>(at - line);
}

void write_line(std::FILE* stream, const char* line, std::size_t n) {
  std::fwrite(line, 1, n, stream);
}

}  // namespace

const char* memo_problem_label(int code) {
  return (code >= 0 && code <= 9) ? kProblemLabels[code] : kProblemLabels[0];
}

std::size_t format_problem_line(char* line, const MemoBlockInfo* info, std::int32_t record_number,
                                const char* field, std::int64_t block, std::uint16_t block_size,
                                int code) {
  const std::int32_t position = pointer_position(block, block_size);
  char* at = put_number<kColumnRecord>(line, as_long(record_number));
  *at++ = ' ';
  at = put_text<kColumnField>(at, field);
  *at++ = ' ';
  at = put_number<kColumnBlock>(at, block);
  *at++ = ' ';
  at = put_number<kColumnPosition>(at, as_long(position));
  *at++ = ' ';
  at = put_text<kColumnType>(at, type_label(block_kind(info)));
  // No blank between the type and the length.
  if (block_kind(info) != 0) {
    at = put_number<kColumnLength>(at, as_long(block_length(info)));
    *at++ = ' ';
    at = put_number<kColumnBlocks>(at, block_blocks(info));
  } else {
    // Before any block was measured: "?" in each column.
    at = put_text<kColumnLength>(at, "?");
    *at++ = ' ';
    at = put_text<kColumnBlocks>(at, "?");
  }
  *at++ = ' ';
  at = put_text<kColumnLabel>(at, memo_problem_label(code));
  *at++ = '\n';
  return static_cast<std::size_t>(at - line);
}

std::size_t format_eof_line(char* line, long record_number) {
  return format_record_line(line, record_number, "EOF char");
}

std::size_t format_cut_short_line(char* line, long record_number) {
  return format_record_line(line, record_number, "Cut short");
}

std::size_t format_progress_line(char* line, long record_number, const char* field) {
  char* at = put_number<kColumnRecord>(line, record_number);
  *at++ = ' ';
  at = put_text<kColumnField>(at, field);
  *at++ = ' ';
  *at++ = '\r';
  return static_cast<std::size_t>(at - line);
}

std::size_t format_progress_clear(char* line) {
  char* at = put_text<kColumnRecord>(line, "");
  *at++ = ' ';
  at = put_text<kColumnField>(at, "");
  *at++ = ' ';
  *at++ = '\r';
  return static_cast<std::size_t>(at - line);
}

int report_problem_line(const MemoBlockInfo* info, std::int32_t record_number, const char* field,
                        std::int64_t block, std::uint16_t block_size, int code) {
  char line[kEntryLineBytes];
  write_line(stdout, line,
             format_problem_line(line, info, record_number, field, block, block_size, code));
  return 0;
}

void report_eof_line(long record_number) {
  char line[kEntryLineBytes];
  write_line(stdout, line, format_eof_line(line, record_number));
}

void report_cut_short_line(long record_number) {
  char line[kEntryLineBytes];
  write_line(stdout, line, format_cut_short_line(line, record_number));
}

void report_title_line() {
  char line[kEntryLineBytes];
  char* at = line;
  for (std::size_t c = kColumnRecord; c <= kColumnLabel; ++c) {
    if (c != kColumnRecord) *at++ = ' ';
    at = put_column_text(at, kReportColumns[c], kReportColumns[c].title);
  }
  *at++ = '\n';
  write_line(stdout, line, static_cast<std::size_t>(at - line));
}
