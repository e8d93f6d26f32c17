/*
 * Turns option arguments into the settings of a run, and prints the banner and usage text.
 * parse_options matches an argument against the rows of a table and hands the row's code and the
 * text behind the letter to a callback; apply_option fits that callback and stores the result in
 * g_settings. kOptionTable can serve both the parser and print_usage, so a new row also needs a
 * case in apply_option, whose default rejects the code. Settings stored before a rejected argument
 * stay in place.
 */
#include "cli/options.h"

#include <cstdio>

#include "cli/build_info.h"
#include "support/coding.h"

RunSettings g_settings;

// Stored in this order, which is also the order of the usage list.
const OptionEntry kOptionTable[] = {
    {OPT_PACK, "P", "Pack the memo file"},
    {OPT_OUTPUT, "Ox", "Output file name x (default is to overwrite input file)"},
    {OPT_BLOCK_SIZE, "Bx", "Blocksize of new file is x bytes (default=no change"},
    {OPT_AVOID_32_48, "0", nullptr},
    {OPT_DBASE3, "3", "make new file have dBASE III memo format (blocksize=512)"},
    {OPT_DBASE4, "4", "make new file have dBASE IV memo format"},
    {OPT_SQL, "6", "make new file have SQL header byte/dBASE IV memo format"},
    {OPT_FOXPRO, "7", nullptr},
    {OPT_INFO_ALL, "I", "Info only on all records with memos"},
    {OPT_READ_BLOCK_SIZE, "Rx", "Read input file using blocksize of x bytes"},
    {OPT_DISREGARD, "D", "Disregard DBF type errors (EOF, deleted blocks, etc.)"},
    {OPT_CASE, "Cx", "Convert all memo data to x-case (U=UPPER, l=lower)"},
    {0, nullptr, nullptr},
};

namespace {

char upper_ascii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c; }

// Larger numbers wrap silently: 65537 becomes 1 and -1 becomes 65535, while 65536 becomes 0, the
// value the setting has when its option was not given.
std::uint16_t low_16_bits(std::int32_t v) {
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(v) & 0xFFFFu);
}

}  // namespace

void print_banner(const char* name, const char* version, const char* date, const char* author,
                  const char* tagline) {
  std::printf("%s v%s %s by %s\n%s\n\n", name, version, date, author, tagline);
}

void print_usage(const OptionEntry* table, const char* program, const char* label) {
  std::printf("  usage:  \n");
  std::printf("         %s %s [options]\n", program, label);
  std::printf("options:\n");
  for (const OptionEntry* row = table; row->code != 0; ++row) {
    // The key is padded to two columns, so that "P" and "Ox" leave their equals signs aligned.
    if (row->description != nullptr) std::printf("   /%-2.2s = %s\n", row->key, row->description);
  }
}

std::int16_t parse_options(const OptionEntry* table, int count, char** args,
                           OptionCallback callback) {
  for (int index = 0; index < count; ++index) {
    char* arg = args[index];
    // An empty argument also stops the scan here, as its first character is the NUL; arg[1] is
    // thus touched only behind a '-' or '/'.
    if (arg[0] != '-' && arg[0] != '/') return static_cast<std::int16_t>(index);
    // arg[1] may be the terminating NUL: upper-casing leaves it alone.
    arg[1] = upper_ascii(arg[1]);
    const char letter = arg[1];
    const bool has_third = letter != '\0' && arg[2] != '\0';
    bool accepted = false;
    for (const OptionEntry* row = table; row->code != 0 && !accepted; ++row) {
      const char key_second = row->key[1];
      char second_letter = '\0';
      if (key_second != '\0' && key_second != 'x' && has_third) {
        arg[2] = upper_ascii(arg[2]);
        second_letter = arg[2];
      }
      if (row->key[0] != letter || letter == '\0') continue;
      // Key and argument must agree on having a third character: /P1 fails against "P", and /B
      // without a number fails against "Bx".
      if (has_third != (key_second != '\0')) continue;
      if (key_second != '\0' && key_second != 'x' && key_second != second_letter) continue;
      // For /B512 the callback gets "512", for /P the empty string at the terminating NUL.
      accepted = callback(row->code, arg + 2) == 0;
    }
    if (!accepted) return static_cast<std::int16_t>(index);
  }
  return -1;
}

int apply_option(std::int16_t code, char* value) {
  RunSettings& s = g_settings;
  switch (code) {
    case OPT_PACK: s.pack = true; return 0;
    // Does not ask for a pack by itself, unlike the block size, format and case options.
    case OPT_OUTPUT: s.output_name = value; return 0;
    case OPT_BLOCK_SIZE:
      s.new_block_size = low_16_bits(read_decimal(value, nullptr));
      s.pack = true;
      return 0;
    case OPT_AVOID_32_48: s.avoid_blocks_32_48 = true; return 0;
    // The format flags do not clear one another: /3 /4 leaves both set.
    case OPT_DBASE3:
      s.make_dbase3 = true;
      s.pack = true;
      return 0;
    case OPT_DBASE4:
      s.make_dbase4 = true;
      s.pack = true;
      return 0;
    case OPT_SQL:
      s.make_sql = true;
      s.pack = true;
      return 0;
    case OPT_FOXPRO:
      s.make_foxpro = true;
      s.pack = true;
      return 0;
    case OPT_INFO_ALL: s.info_all = true; return 0;
    case OPT_READ_BLOCK_SIZE:
      s.input_block_size = low_16_bits(read_decimal(value, nullptr));
      return 0;
    case OPT_DISREGARD: s.disregard_errors = true; return 0;
    case OPT_CASE:
      // Only the first character counts, so /Cupper works as /CU.
      value[0] = upper_ascii(value[0]);
      if (value[0] == 'U') {
        s.to_upper = true;
      } else if (value[0] == 'L') {
        s.to_lower = true;
      } else {
        return 1;
      }
      s.pack = true;
      return 0;
    default: return 1;
  }
}

const char* korvate_version() { return kBuildVersion; }
const char* korvate_release_date() { return kBuildReleaseDate; }
const char* korvate_author() { return "the KORVATE project"; }
