// cli/options.h: the banner, the usage text, the option table and its parser.
//
// Options follow the table name and begin with '/' or '-'. A key of one
// character matches an argument of exactly two characters; a key ending in the
// letter x takes the rest of the argument as its value. Key letters match in any
// case: the parser upper-cases option letters inside the argument texts.
#pragma once

#include <cstdint>

struct OptionEntry {
  std::int16_t code;        // 0 ends the table
  const char* key;          // one or two characters; a lower-case x marks a value
  const char* description;  // nullptr: accepted but not listed by the usage text
};

// Option codes, as apply_option knows them.
enum OptionCode : std::int16_t {
  OPT_PACK = 303,
  OPT_OUTPUT = 6,
  OPT_BLOCK_SIZE = 301,
  OPT_AVOID_32_48 = 405,
  OPT_DBASE3 = 307,
  OPT_DBASE4 = 308,
  OPT_SQL = 310,
  OPT_FOXPRO = 309,
  OPT_INFO_ALL = 401,
  OPT_READ_BLOCK_SIZE = 201,
  OPT_DISREGARD = 408,
  OPT_CASE = 407,
};

extern const OptionEntry kOptionTable[];

// The settings of one run; all zero at the start and set by the options. Set-up
// then settles them: the block size for reading from the memo file's header
// unless given, the new block size from it unless given (or with /I), 512 for
// the dBASE III layout, and no output name without a pack.
struct RunSettings {
  const char* output_name = nullptr;  // refers into the argument text itself
  std::uint16_t input_block_size = 0;
  std::uint16_t new_block_size = 0;
  bool pack = false;
  bool make_dbase3 = false;
  bool make_dbase4 = false;
  bool make_sql = false;
  bool make_foxpro = false;
  bool info_all = false;
  bool avoid_blocks_32_48 = false;
  bool to_upper = false;
  bool to_lower = false;
  bool disregard_errors = false;
};

extern RunSettings g_settings;

constexpr const char* kProgramName = "KORVATE";
constexpr const char* kTagline = "-- Converts/packs dBASE IV/III+ memo files";
constexpr const char* kArgumentLabel = "<dbf file>";

// "%s v%s %s by %s\n%s\n\n" on standard output.
void print_banner(const char* name, const char* version, const char* date, const char* author,
                  const char* tagline);
// The usage text on standard output: the rows with a description, in table order.
void print_usage(const OptionEntry* table, const char* program, const char* label);

using OptionCallback = int (*)(std::int16_t code, char* value);

// Scans count arguments. -1 when every one was accepted; otherwise the index of
// the first argument that is no option or that no row accepted (later ones are
// not looked at).
std::int16_t parse_options(const OptionEntry* table, int count, char** args,
                           OptionCallback callback);

// Applies one option to g_settings: 0 accepted, 1 rejected.
int apply_option(std::int16_t code, char* value);

// The banner's build settings.
const char* korvate_version();
const char* korvate_release_date();
const char* korvate_author();
