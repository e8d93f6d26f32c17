// cli/options_test.cpp: the option scan, the effect of each option on the run
// settings, the usage and banner texts and the decimal reading of values.
#include "cli/options.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "support/coding.h"

namespace {

// One line per settings record, so that a mismatch shows every field at once.
std::string describe(const RunSettings& s) {
  // The tests compare settings only through this text, so a field of RunSettings that is not
  // written here can differ without a failure. A new field needs its place in this function too.
  std::string out = "output=";
  // A missing name prints as (none) without quotes and a given one inside quotes, so that an empty
  // name and a null pointer stay distinguishable. The name is compared by its characters, which
  // lets the expected records hold string literals.
  if (s.output_name == nullptr) {
    out += "(none)";
  } else {
    out.append("\"").append(s.output_name).append("\"");
  }
  out += " input_block=" + std::to_string(s.input_block_size);
  out += " new_block=" + std::to_string(s.new_block_size);
  const struct {
    const char* name;
    bool value;
  } flags[] = {{"pack", s.pack},
               {"dbase3", s.make_dbase3},
               {"dbase4", s.make_dbase4},
               {"sql", s.make_sql},
               {"foxpro", s.make_foxpro},
               {"info_all", s.info_all},
               {"avoid_32_48", s.avoid_blocks_32_48},
               {"upper", s.to_upper},
               {"lower", s.to_lower},
               {"disregard", s.disregard_errors}};
  // Flags that are off leave no trace; those that are on appear in the order of the array, so
  // equal records give equal texts.
  for (const auto& f : flags) {
    if (f.value) out += std::string(" ") + f.name;
  }
  return out;
}

// Builds an argv over the strings themselves, without copying them, so the parser's edits show up
// in args. The vector must outlive the pointers and must not grow or have its strings reassigned
// while they are in use. No closing null pointer is added: the count passed along is the only
// limit.
std::vector<char*> pointers(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  return argv;
}

// One command line and all that the scan should leave behind: its result, the rewritten arguments
// and the settings.
struct ParseCase {
  // Ends up in the test's name through the generator given to the suite, so it must be unique in
  // the list and hold no spaces or punctuation.
  const char* name;
  std::vector<std::string> args;
  // -1 when every argument was accepted, which includes an empty command line; otherwise the index
  // of the argument that stopped the scan. For "/p", "second.dbf", "/d" that is 1.
  int want;                        // result of parse_options
  // The option letter is upper-cased even when the option is then refused: "/o" without a value
  // gives 0 and still becomes "/O". Arguments behind the stopping one keep their spelling.
  std::vector<std::string> after;  // the argument texts afterwards
  // Fields not named in a case keep the defaults of RunSettings. Block sizes are the low 16 bits
  // of the number read: 70000 - 65536 = 4464, and -65000 + 65536 = 536. Numbers beyond 32 bits are
  // clamped first, so a huge one becomes 2147483647, whose low 16 bits are 65535, and a hugely
  // negative one ends as 0.
  RunSettings settings;            // g_settings afterwards
  // GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
  // bytes of the record.
  friend void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }
};

struct ParseOptions : testing::TestWithParam<ParseCase> {
  // apply_option works on the global g_settings and flags accumulate there, so without this reset
  // one case's options would show in the next.
  void SetUp() override { g_settings = RunSettings{}; }
};

TEST_P(ParseOptions, ResultRewrittenArgsAndSettings) {
  const ParseCase& c = GetParam();
  auto args = c.args;  // writable: the parser edits them
  auto argv = pointers(args);
  // Has to run before the checks below, which look at what it changed in args and g_settings.
  EXPECT_EQ(parse_options(kOptionTable, static_cast<int>(argv.size()), argv.data(), apply_option),
            c.want);
  EXPECT_EQ(args, c.after);
  EXPECT_EQ(describe(g_settings), describe(c.settings));
  // args must still be alive here and in describe above, since output_name points into one of its
  // strings.
  if (g_settings.output_name != nullptr) {
    // The value is not copied: it points into the argument text itself.
    bool inside = false;
    for (const auto& a : args) {
      // The end is exclusive, so a pointer to the terminating null does not count as inside. For
      // "-ofile" the name starts at offset 2 of 6 characters.
      inside = inside ||
               (g_settings.output_name >= a.data() && g_settings.output_name < a.data() + a.size());
    }
    EXPECT_TRUE(inside);
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Options, ParseOptions, testing::Values(
    // Slash or dash, any case.
    ParseCase{"LowerSlash", {"/p"}, -1, {"/P"}, {.pack = true}},
    ParseCase{"LowerDash", {"-p"}, -1, {"-P"}, {.pack = true}},
    ParseCase{"UpperSlash", {"/P"}, -1, {"/P"}, {.pack = true}},
    ParseCase{"OutputValueKeepsCase", {"-ofile"}, -1, {"-Ofile"}, {.output_name = "file"}},
    // A one-character key matches exactly two characters.
    ParseCase{"PackWithMoreText", {"/P1"}, 0, {"/P1"}, {}},
    ParseCase{"DigitKeyWithMoreText", {"/3x"}, 0, {"/3x"}, {}},
    ParseCase{"InfoWithMoreText", {"/ix"}, 0, {"/Ix"}, {}},
    // A value key needs a value.
    ParseCase{"OutputWithoutValue", {"/o"}, 0, {"/O"}, {}},
    ParseCase{"BlockSizeWithoutValue", {"/b"}, 0, {"/B"}, {}},
    ParseCase{"ReadSizeWithoutValue", {"-r"}, 0, {"-R"}, {}},
    ParseCase{"CaseWithoutValue", {"/C"}, 0, {"/C"}, {}},
    // Numbers: the low 16 bits of a clamped 32-bit reading.
    ParseCase{"BlockSizeNotANumber", {"/Babc"}, -1, {"/Babc"}, {.new_block_size = 0, .pack = true}},
    ParseCase{"BlockSize1024", {"/b1024"}, -1, {"/B1024"}, {.new_block_size = 1024, .pack = true}},
    ParseCase{"BlockSizeLow16Bits", {"/B70000"}, -1, {"/B70000"},
              {.new_block_size = 4464, .pack = true}},
    ParseCase{"BlockSizeClampsHigh", {"/B99999999999"}, -1, {"/B99999999999"},
              {.new_block_size = 65535, .pack = true}},
    ParseCase{"BlockSizeNegative", {"/B-65000"}, -1, {"/B-65000"},
              {.new_block_size = 536, .pack = true}},
    ParseCase{"BlockSizeClampsLow", {"/B-99999999999"}, -1, {"/B-99999999999"},
              {.new_block_size = 0, .pack = true}},
    ParseCase{"ReadSizeNoPack", {"/r512"}, -1, {"/R512"}, {.input_block_size = 512}},
    ParseCase{"ReadSizeClampsHigh", {"/R99999999999"}, -1, {"/R99999999999"},
              {.input_block_size = 65535}},
    // The case option: only the first value character counts, upper-cased in place.
    ParseCase{"CaseRejected", {"/cx"}, 0, {"/CX"}, {}},
    ParseCase{"CaseLower", {"/Cl"}, -1, {"/CL"}, {.pack = true, .to_lower = true}},
    ParseCase{"CaseUpperWord", {"/Cupper"}, -1, {"/CUpper"}, {.pack = true, .to_upper = true}},
    // Unlisted options are accepted all the same.
    ParseCase{"Avoid32And48", {"/0"}, -1, {"/0"}, {.avoid_blocks_32_48 = true}},
    ParseCase{"FoxPro", {"/7"}, -1, {"/7"}, {.pack = true, .make_foxpro = true}},
    ParseCase{"DBase3", {"/3"}, -1, {"/3"}, {.pack = true, .make_dbase3 = true}},
    ParseCase{"DBase4", {"-4"}, -1, {"-4"}, {.pack = true, .make_dbase4 = true}},
    ParseCase{"Sql", {"/6"}, -1, {"/6"}, {.pack = true, .make_sql = true}},
    ParseCase{"InfoNoPack", {"/i"}, -1, {"/I"}, {.info_all = true}},
    ParseCase{"DisregardNoPack", {"/d"}, -1, {"/D"}, {.disregard_errors = true}},
    ParseCase{"UnknownLetter", {"/q"}, 0, {"/Q"}, {}},
    ParseCase{"NonAsciiLetterUnchanged", {"/\xe9"}, 0, {"/\xe9"}, {}},
    // The scan stops at the first argument it does not accept; later ones are
    // neither applied nor upper-cased, earlier ones are applied.
    ParseCase{"SecondFileName", {"/p", "second.dbf", "/d"}, 1, {"/P", "second.dbf", "/d"},
              {.pack = true}},
    ParseCase{"LoneSlash", {"/i", "/", "/p"}, 1, {"/I", "/", "/p"}, {.info_all = true}},
    ParseCase{"LoneDash", {"-", "/p"}, 0, {"-", "/p"}, {}},
    ParseCase{"EmptyArgument", {"/d", "", "/p"}, 1, {"/D", "", "/p"},
              {.disregard_errors = true}},
    ParseCase{"RejectedOptionStops", {"/0", "/cz", "/p"}, 1, {"/0", "/CZ", "/p"},
              {.avoid_blocks_32_48 = true}},
    ParseCase{"NoArguments", {}, -1, {}, {}},
    // Repeats: values are replaced, flags accumulate.
    ParseCase{"RepeatsAccumulate", {"/CU", "/cl", "/B1024", "/b2048", "-oA", "/Ob", "/r512", "/R64"},
              -1, {"/CU", "/CL", "/B1024", "/B2048", "-OA", "/Ob", "/R512", "/R64"},
              {.output_name = "b", .input_block_size = 64, .new_block_size = 2048, .pack = true,
               .to_upper = true, .to_lower = true}},
    ParseCase{"EveryFlag", {"/P", "/0", "/3", "/4", "/6", "/7", "/I", "/D", "/CU", "/CL"}, -1,
              {"/P", "/0", "/3", "/4", "/6", "/7", "/I", "/D", "/CU", "/CL"},
              {.pack = true, .make_dbase3 = true, .make_dbase4 = true, .make_sql = true,
               .make_foxpro = true, .info_all = true, .avoid_blocks_32_48 = true,
               .to_upper = true, .to_lower = true, .disregard_errors = true}}),
    [](const testing::TestParamInfo<ParseCase>& param) { return std::string(param.param.name); });
// clang-format on

TEST(ApplyOption, RejectsCodesOutsideTheTable) {
  // This test has no fixture to reset the settings, so it does so itself.
  g_settings = RunSettings{};
  char value[] = "1";
  // Any code that is not an option's must be refused with 1, and the comparison at the end shows
  // that a refusal changes nothing. Code 0 matters because a closing table row carries it, as in
  // kTestTable.
  EXPECT_EQ(apply_option(0, value), 1);
  EXPECT_EQ(apply_option(999, value), 1);
  EXPECT_EQ(apply_option(-1, value), 1);
  EXPECT_EQ(describe(g_settings), describe(RunSettings{}));
}

// The parser's own rules, seen through a table and callback of the test's: rows
// are tried in order until one accepts, and two-character keys compare their
// second letter.
struct Call {
  // One call of the callback. The value is copied, because the parser may go on editing the
  // argument: for "/aval" with no row accepting, the calls saw "val", yet the argument ends as
  // "/AVal".
  std::int16_t code;
  std::string value;
  bool operator==(const Call&) const = default;
};
// The callback receives just a code and a value, so its record and the code it should accept are
// kept in globals, which each scan case sets anew.
std::vector<Call> g_calls;
std::int16_t g_accept_code = 0;

int record_call(std::int16_t code, char* value) {
  g_calls.push_back({code, value});
  // 0 accepts and ends the search for this argument; anything else sends the parser on to the next
  // row. With 2 as the accepted code, "/aval" is offered to row 1, refused, and then taken by row
  // 2.
  return code == g_accept_code ? 0 : 1;
}

// A lower-case second letter, as in "Ax", stands for a value of any text, while "XY" demands that
// very letter and passes the value from it on: "/xyz" yields "Yz". "K" matches only when nothing
// follows. No length is passed to the parser, so the row of zero and null pointers must stay last.
constexpr OptionEntry kTestTable[] = {
    {1, "Ax", "first"}, {2, "Ax", "second"},   {3, "XY", "pair"},
    {4, "K", nullptr},  {0, nullptr, nullptr},
};

struct ScanCase {
  const char* name;
  std::string arg;
  // A code that no row has, such as 9, makes the callback refuse every row, so that all matching
  // rows are seen.
  std::int16_t accept_code;
  int want;
  std::string after;
  // The expected calls in table order. An empty list means that no key matched, as for "/kq": the
  // pair row upper-cases the q, but its key differs, and "K" allows no further character.
  std::vector<Call> calls;
  friend void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }
};

struct OptionScan : testing::TestWithParam<ScanCase> {};

TEST_P(OptionScan, TriesRowsInOrder) {
  const ScanCase& c = GetParam();
  g_calls.clear();
  g_accept_code = c.accept_code;
  std::string arg = c.arg;
  // With a single argument the scan can give just two results: -1 when a row accepted it, or 0,
  // its index.
  char* argv[] = {arg.data()};
  EXPECT_EQ(parse_options(kTestTable, 1, argv, record_call), c.want);
  EXPECT_EQ(arg, c.after);
  EXPECT_EQ(g_calls, c.calls);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Rows, OptionScan, testing::Values(
    ScanCase{"FirstRowAccepts", "/aval", 1, -1, "/Aval", {{1, "val"}}},
    ScanCase{"LaterRowSameKey", "/aval", 2, -1, "/Aval", {{1, "val"}, {2, "val"}}},
    // Every row with a two-letter key upper-cases the third character on the
    // way, whatever the option letter.
    ScanCase{"NoRowAccepts", "/aval", 9, 0, "/AVal", {{1, "val"}, {2, "val"}}},
    ScanCase{"PairFromSecondKeyCharacter", "/xyz", 3, -1, "/XYz", {{3, "Yz"}}},
    ScanCase{"PairSecondLetterDiffers", "/xq", 3, 0, "/XQ", {}},
    ScanCase{"PairNeedsSecondLetter", "/x", 3, 0, "/X", {}},
    ScanCase{"PairRowUpperCasesAnyThirdCharacter", "/kq", 4, 0, "/KQ", {}},
    ScanCase{"SingleKeyGetsEmptyValue", "-k", 4, -1, "-K", {{4, ""}}}),
    [](const testing::TestParamInfo<ScanCase>& param) { return std::string(param.param.name); });
// clang-format on

TEST(Usage, ExactText) {
  // Capturing must begin before the print and ends with GetCapturedStdout. The comparison is exact
  // to the space; /0 and /7 are absent from the text although the scan accepts them.
  testing::internal::CaptureStdout();
  print_usage(kOptionTable, kProgramName, kArgumentLabel);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "  usage:  \n"
            "         KORVATE <dbf file> [options]\n"
            "options:\n"
            "   /P  = Pack the memo file\n"
            "   /Ox = Output file name x (default is to overwrite input file)\n"
            "   /Bx = Blocksize of new file is x bytes (default=no change\n"
            "   /3  = make new file have dBASE III memo format (blocksize=512)\n"
            "   /4  = make new file have dBASE IV memo format\n"
            "   /6  = make new file have SQL header byte/dBASE IV memo format\n"
            "   /I  = Info only on all records with memos\n"
            "   /Rx = Read input file using blocksize of x bytes\n"
            "   /D  = Disregard DBF type errors (EOF, deleted blocks, etc.)\n"
            "   /Cx = Convert all memo data to x-case (U=UPPER, l=lower)\n");
}

TEST(Banner, ExactText) {
  testing::internal::CaptureStdout();
  // Version, date and author are passed as fixed strings, so the expected text does not depend on
  // the build.
  print_banner(kProgramName, "9.8.7", "1999-12-31", "someone", kTagline);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "KORVATE v9.8.7 1999-12-31 by someone\n"
            "-- Converts/packs dBASE IV/III+ memo files\n"
            "\n");
}

TEST(Banner, BuildSettingsAreFilledIn) {
  const std::string version = korvate_version();
  const std::string date = korvate_release_date();
  EXPECT_FALSE(version.empty());
  // An '@' would be left over from a placeholder that the build did not replace.
  EXPECT_EQ(version.find('@'), std::string::npos) << version;
  EXPECT_EQ(date.size(), 10u) << date;  // a fixed date, yyyy-mm-dd
  EXPECT_EQ(date.find('@'), std::string::npos) << date;
  // Only the presence of the program's name is required; the rest of the author text is free.
  EXPECT_NE(std::string(korvate_author()).find("KORVATE"), std::string::npos);
}

// These cases have no names, so GoogleTest numbers them by position; inserting one shifts the
// numbers of those behind it.
struct DecimalCase {
  const char* text;
  // Values out of range are clamped, not wrapped: 2147483648 reads as 2147483647.
  std::int32_t want;
  // Counts skipped white space, the sign and all digits, even those past an overflow: six blanks,
  // '+' and "42" make 9. Without a digit it is 0, whatever was skipped, as for " - 5"; "0x10"
  // stops after its zero.
  std::ptrdiff_t end;  // where the reading stopped, from the start of text
};

struct ReadDecimal : testing::TestWithParam<DecimalCase> {};

TEST_P(ReadDecimal, ValueAndEnd) {
  const DecimalCase& c = GetParam();
  const char* end = nullptr;
  EXPECT_EQ(read_decimal(c.text, &end), c.want);
  EXPECT_EQ(end - c.text, c.end);
  // The end pointer is optional: a null one must be accepted and leave the value the same.
  EXPECT_EQ(read_decimal(c.text, nullptr), c.want);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Texts, ReadDecimal, testing::Values(
    DecimalCase{"512", 512, 3},
    DecimalCase{" \t\n\v\f\r+42x", 42, 9},
    DecimalCase{"-7", -7, 2},
    DecimalCase{"007", 7, 3},
    DecimalCase{"0x10", 0, 1},
    DecimalCase{"abc", 0, 0},
    DecimalCase{"", 0, 0},
    DecimalCase{"-", 0, 0},
    DecimalCase{"+", 0, 0},
    DecimalCase{" - 5", 0, 0},
    DecimalCase{"2147483647", 2147483647, 10},
    DecimalCase{"2147483648", 2147483647, 10},
    DecimalCase{"-2147483648", INT32_MIN, 11},
    DecimalCase{"-2147483649", INT32_MIN, 11},
    DecimalCase{"99999999999999999999999999", 2147483647, 26},
    DecimalCase{"-99999999999999999999999999", INT32_MIN, 27}));
// clang-format on

}  // namespace
