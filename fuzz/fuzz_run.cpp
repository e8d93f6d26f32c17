// fuzz_run: the whole program over a damaged table and memo file.
//
// Input: bytes 0-1 the table's length n (little-endian), bytes 2-3 option bits
// (below), then n bytes of table (T.DBF) and the rest as its memo file (T.FPT
// when the table's version byte is 0xF5 or Visual FoxPro's 0x30, 0x31 or 0x32,
// else T.DBT, dBASE 7 tables included). A test-data seed (4-byte
// table length, table, memo) with a table under 64 KiB is thus an input that
// runs in check mode.
//
// Option bits: 0 /P, 1 /ONEW, 2 /D, 3 /I, 4 /0, 5 /CU, 6 /CL; 7-9 the format
// options (none, /3, /4, /6, /7, /3 /4, /4 /7, /6 /3); 10-12 /Bx and 13-15 /Rx,
// each none or one of seven sizes.
//
// Each input runs the program, built with the sanitizers, in a fresh working
// directory inside a parent directory of its own. A run fails the fuzzer
// (abort) when the program exits other than with 0 or 2, dies of a signal, takes
// longer than the time limit, prints a sanitizer report, creates or changes
// anything outside its working directory or anything there but the files it
// names, changes its input files where it must not (check mode and new-table
// mode always; in place when it stopped with status 2), leaves the ".DBC" file
// behind, packs with changes to the records other than their flag bytes (/D)
// and memo pointers, or packs into files that a check of the result finds
// fault with.
//
// Environment: KORVATE_FUZZ_PROGRAM names the program to run (default: the
// one built beside this target), KORVATE_FUZZ_CHILD_TIMEOUT its time limit in
// seconds (default 8, under libFuzzer's -timeout=10).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "child_run.h"
#include "scratch_dir.h"

namespace {

using fuzz::check_ended_well;
using fuzz::Outcome;
using fuzz::run_program;
using fuzz::violation;

struct Options {
  bool pack = false, new_table = false, in_place = false;
  std::vector<std::string> args;
};

Options decode_options(std::uint16_t bits) {
  static const char* const kFormats[8][2] = {
      {nullptr, nullptr}, {"/3", nullptr}, {"/4", nullptr}, {"/6", nullptr},
      {"/7", nullptr},    {"/3", "/4"},    {"/4", "/7"},    {"/6", "/3"},
  };
  static const char* const kNewSizes[8] = {nullptr, "/B1",   "/B23",   "/B24",
                                           "/B64",  "/B520", "/B1024", "/B65535"};
  static const char* const kReadSizes[8] = {nullptr, "/r1",   "/r8",    "/r24",
                                            "/r64",  "/r512", "/r1000", "/r4096"};
  Options o;
  const auto bit = [bits](int n) { return ((bits >> n) & 1) != 0; };
  if (bit(0)) o.args.emplace_back("/P");
  if (bit(1)) o.args.emplace_back("/ONEW");
  if (bit(2)) o.args.emplace_back("/D");
  if (bit(3)) o.args.emplace_back("/I");
  if (bit(4)) o.args.emplace_back("/0");
  if (bit(5)) o.args.emplace_back("/CU");
  if (bit(6)) o.args.emplace_back("/CL");
  for (const char* f : kFormats[(bits >> 7) & 7u]) {
    if (f != nullptr) o.args.emplace_back(f);
  }
  if (const char* b = kNewSizes[(bits >> 10) & 7u]) o.args.emplace_back(b);
  if (const char* r = kReadSizes[(bits >> 13) & 7u]) o.args.emplace_back(r);
  o.pack = bit(0) || bit(5) || bit(6) || ((bits >> 7) & 7u) != 0 || ((bits >> 10) & 7u) != 0;
  o.new_table = o.pack && bit(1);
  o.in_place = o.pack && !bit(1);
  return o;
}

// The value of a statistics line such as "\t     # of memos: 12", or "".
std::string statistic(const std::string& out, const char* label) {
  const std::size_t at = out.rfind(label);
  if (at == std::string::npos) return "";
  const std::size_t end = out.find('\n', at);
  return out.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

bool lists_problem(const std::string& out) {
  for (const char* label : {"Deleted  \n", "Lost     \n", "Too big  \n", "Hex code \n"}) {
    if (out.find(label) != std::string::npos) return true;
  }
  return false;
}

struct Snapshot {
  std::vector<std::uint8_t> table, memo;
};

using Bytes = std::vector<std::uint8_t>;

bool is_visual_foxpro(std::uint8_t version) { return version >= 0x30 && version <= 0x32; }
bool is_dbase7(std::uint8_t version) { return version == 0x04 || version == 0x8C; }

// Where a table keeps what a pack may change: the flag byte of each record and
// the memo pointers, and in the header the version byte, the date, the
// production MDX flag and the terminator. Read from the table's bytes as the
// program reads them; ok is false when they do not describe a readable table.
struct TableLayout {
  bool ok = false;
  bool dbase2 = false;
  bool visual_foxpro = false;  // 4-byte binary pointers; the header is the table's own
  bool dbase7 = false;         // 48-byte descriptors from 68; the header is the table's own
  std::size_t header_size = 0, record_size = 0, terminator_at = 0;
  std::uint32_t count = 0;
  std::vector<std::pair<std::size_t, std::size_t>> memo_spans;  // [start, end) in a record
};

TableLayout table_layout(const Bytes& t) {
  TableLayout l;
  if (t.empty()) return l;
  l.dbase2 = t[0] == 2;
  l.visual_foxpro = is_visual_foxpro(t[0]);
  l.dbase7 = is_dbase7(t[0]);
  const std::size_t block = l.dbase2 ? 8 : 32;
  const std::size_t head = l.dbase2 ? 8 : l.dbase7 ? 68 : 32;
  const std::size_t descriptor = l.dbase2 ? 16 : l.dbase7 ? 48 : 32;
  if (t.size() < block) return l;
  std::size_t fields = 0;
  if (l.dbase2) {
    l.count = fuzz::le16(t.data() + 1);
    l.record_size = fuzz::le16(t.data() + 6);
    l.header_size = 521;
    fields = 32;
  } else {
    l.count = static_cast<std::uint32_t>(t[4] | t[5] << 8 | t[6] << 16) |
              static_cast<std::uint32_t>(t[7]) << 24;
    l.header_size = fuzz::le16(t.data() + 8);
    l.record_size = fuzz::le16(t.data() + 10);
    fields = l.header_size < head ? 0 : (l.header_size - head) / descriptor;
  }
  std::size_t offset = 1, i = 0;
  for (; i < fields; ++i) {
    const std::size_t at = head + descriptor * i;
    if (at + descriptor > t.size()) return l;
    if (t[at] == 0x00 || t[at] == 0x0D) break;
    const char type = static_cast<char>(t[at + (l.dbase7 ? 32 : 11)]);
    std::size_t length = l.dbase2 ? t[at + 12] : l.dbase7 ? t[at + 33] : t[at + 16];
    if (!l.dbase2 && !l.dbase7 && type == 'C') length |= std::size_t{t[at + 17]} << 8;
    // Memo fields, and the fields of pictures and objects, which live in the
    // memo file too.
    const bool object = l.visual_foxpro ? (type == 'G' || type == 'W') && length == 4
                                        : (type == 'G' || type == 'P' || type == 'B') &&
                                              (length == 10 || length == 4);
    if (type == 'M' || object) l.memo_spans.emplace_back(offset, offset + length);
    offset += length;
  }
  l.terminator_at = head + descriptor * i;
  l.ok = true;
  return l;
}

// A memo pointer as a pack leaves it: blanks, or a block number right-aligned
// (any 4 bytes in a field 4 bytes wide).
bool written_pointer(const TableLayout& l, const std::uint8_t* p, std::size_t n) {
  if (n == 4) return true;
  if (l.visual_foxpro) return false;
  std::size_t i = 0;
  while (i < n && p[i] == ' ') ++i;
  if (i == n) return true;
  for (; i < n; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
  }
  return true;
}

// Whether byte j of a record may differ after a pack, and how: the flag byte
// only becomes ' ' (with /D), a memo pointer only as written_pointer says.
std::string record_change_fault(const TableLayout& l, const std::uint8_t* before,
                                const std::uint8_t* after, bool disregard) {
  for (std::size_t j = 0; j < l.record_size; ++j) {
    if (before[j] == after[j]) continue;
    if (j == 0) {
      if (!(disregard && after[0] == ' ')) return "the flag byte of a record changed";
      continue;
    }
    const auto span = std::find_if(l.memo_spans.begin(), l.memo_spans.end(),
                                   [j](const auto& s) { return j >= s.first && j < s.second; });
    if (span == l.memo_spans.end()) return "a byte outside the memo pointers changed";
    if (!written_pointer(l, after + span->first, span->second - span->first)) {
      return "a memo pointer was written in another form";
    }
  }
  return "";
}

// The changes that an in-place pack made to its table, or what is wrong with them.
std::string in_place_fault(const Bytes& before, const Bytes& after, bool disregard) {
  const TableLayout l = table_layout(before);
  if (!l.ok) return "";
  if (after.size() != before.size()) return "the table changed its size";
  const std::size_t header_end = std::min(before.size(), l.header_size);
  for (std::size_t j = 0; j < header_end; ++j) {
    if (before[j] == after[j]) continue;
    const bool date = l.dbase2 ? (j >= 3 && j <= 5) : (j >= 1 && j <= 3);
    // Visual FoxPro and dBASE 7 tables keep their version byte, Visual
    // FoxPro its flags too; every header gets its terminator.
    const bool own_version = !l.visual_foxpro && !l.dbase7;
    const bool owned = (own_version && j == 0) || (!l.dbase2 && !l.visual_foxpro && j == 28) ||
                       (j == l.terminator_at && after[j] == 0x0D);
    if (date || owned) continue;
    return "header byte " + std::to_string(j) + " changed";
  }
  for (std::size_t r = 0; r < l.count; ++r) {
    const std::size_t at = l.header_size + r * l.record_size;
    if (at + l.record_size > before.size()) break;
    const std::string fault =
        record_change_fault(l, before.data() + at, after.data() + at, disregard);
    if (!fault.empty()) return fault + " (record " + std::to_string(r + 1) + ")";
  }
  return "";
}

// The records of a new table against those of the input.
std::string new_table_fault(const Bytes& input, const Bytes& output, bool disregard) {
  const TableLayout in = table_layout(input), out = table_layout(output);
  if (!in.ok) return "";
  if (!out.ok || out.record_size != in.record_size) return "the new table has another layout";
  if ((in.visual_foxpro || in.dbase7) && in.header_size >= 32) {
    // The version byte, bytes 8-31 and the header behind them are the
    // input's, but for the terminator behind the last descriptor.
    if (output.size() < in.header_size || input.size() < in.header_size || output[0] != input[0]) {
      return "the new table's header differs from the input's";
    }
    for (std::size_t j = 8; j < in.header_size; ++j) {
      if (input[j] != output[j] && !(j == in.terminator_at && output[j] == 0x0D)) {
        return "the new table's header differs from the input's";
      }
    }
  }
  for (std::size_t r = 0; r < in.count; ++r) {
    const std::size_t from = in.header_size + r * in.record_size;
    const std::size_t to = out.header_size + r * out.record_size;
    if (from + in.record_size > input.size()) break;
    if (to + out.record_size > output.size()) return "the new table lacks records";
    const std::string fault =
        record_change_fault(in, input.data() + from, output.data() + to, disregard);
    if (!fault.empty()) return fault + " (record " + std::to_string(r + 1) + ")";
  }
  return "";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  fuzz::child_init(KORVATE_FUZZ_PROGRAM);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::size_t table_size = std::min<std::size_t>(fuzz::le16(data), size - 4);
  const Options options = decode_options(fuzz::le16(data + 2));
  const std::uint8_t* table = data + 4;
  const std::uint8_t* memo = table + table_size;
  const std::size_t memo_size = size - 4 - table_size;
  const bool fox = table_size > 0 && (table[0] == 0xF5 || is_visual_foxpro(table[0]));
  const std::string memo_name = fox ? "T.FPT" : "T.DBT";

  const std::string parent = fuzz::scratch_dir() + "/run";
  const std::string work = parent + "/w";
  fuzz::remove_tree(parent);
  if (::mkdir(parent.c_str(), 0755) != 0 || ::mkdir(work.c_str(), 0755) != 0 ||
      !fuzz::write_file(work + "/T.DBF", table, table_size) ||
      !fuzz::write_file(work + "/" + memo_name, memo, memo_size)) {
    std::perror("fuzz_run: scratch files");
    std::abort();
  }
  const std::vector<std::string> parent_before = fuzz::list_dir(parent);
  const std::vector<std::string> work_before = fuzz::list_dir(work);

  std::vector<std::string> args = {"T"};
  args.insert(args.end(), options.args.begin(), options.args.end());
  const Outcome o = run_program(work, args);
  check_ended_well(args, o);
  const bool completed = WEXITSTATUS(o.status) == 0;

  if (fuzz::list_dir(parent) != parent_before) {
    violation("something was created beside the working directory", args, o);
  }
  const std::vector<std::string> work_after = fuzz::list_dir(work);
  static const std::set<std::string> kNamed = {"T.DBF",   "T.DBT",   "T.FPT",
                                               "NEW.DBF", "NEW.DBT", "NEW.FPT"};
  for (const std::string& name : work_after) {
    if (kNamed.count(name) == 0) violation("left the file " + name + " behind", args, o);
    if (!options.new_table && name.rfind("NEW.", 0) == 0) {
      violation("created " + name + " without /O", args, o);
    }
  }
  if (!options.pack && work_after != work_before) {
    violation("check mode changed the directory", args, o);
  }

  const bool input_must_stay = !options.in_place || !completed;
  if (input_must_stay) {
    Snapshot now;
    if (!fuzz::read_file(work + "/T.DBF", &now.table) ||
        !fuzz::read_file(work + "/" + memo_name, &now.memo)) {
      violation("an input file is gone", args, o);
    }
    if (now.table != std::vector<std::uint8_t>(table, table + table_size)) {
      violation("the table was changed", args, o);
    }
    if (now.memo != std::vector<std::uint8_t>(memo, memo + memo_size)) {
      violation("the memo file was changed", args, o);
    }
  }

  // A completed pack changes nothing in the records but their flag bytes (with
  // /D) and memo pointers.
  if (options.pack && completed) {
    const bool disregard =
        std::find(options.args.begin(), options.args.end(), "/D") != options.args.end();
    const Bytes input(table, table + table_size);
    Bytes output;
    if (!fuzz::read_file(work + (options.new_table ? "/NEW.DBF" : "/T.DBF"), &output)) {
      violation("the packed table cannot be read", args, o);
    }
    const std::string fault = options.new_table ? new_table_fault(input, output, disregard)
                                                : in_place_fault(input, output, disregard);
    if (!fault.empty()) violation("pack: " + fault, args, o);
  }

  // A completed pack leaves files in which a check finds every memo sound and
  // the same memos, with the same data, as the pack moved.
  if (options.pack && completed) {
    const std::vector<std::string> check_args = {options.new_table ? "NEW" : "T"};
    const Outcome c = run_program(work, check_args);
    check_ended_well(check_args, c);
    if (WEXITSTATUS(c.status) != 0) violation("the packed files do not pass a check", args, c);
    if (lists_problem(c.out)) violation("the packed files hold problem memos", args, c);
    for (const char* label : {"# of memos:", "Total raw data:"}) {
      if (statistic(c.out, label) != statistic(o.out, label)) {
        violation(std::string("a check of the packed files counts another ") + label + " (" +
                      statistic(o.out, label) + " / " + statistic(c.out, label) + ")",
                  args, c);
      }
    }
  }
  return 0;
}
