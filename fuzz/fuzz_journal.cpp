// fuzz_journal: what a journal beside a table can make the program do.
//
// Input: bytes 0-1 the table's length n and bytes 2-3 the memo file's length
// m (little-endian), then n bytes of table (T.DBF), m bytes of memo file
// (T.FPT when the table's version byte is 0xF5 or Visual FoxPro's 0x30-0x32,
// else T.DBT), and the rest as the journal T.DBJ. The seeds are journals that
// in-place packs ended at once (KORVATE_CRASH_AFTER) left, with their tables.
//
// Each input is put in a fresh working directory, beside a file of another
// name, inside a parent directory that holds one more. A check of the table
// must change nothing at all; an in-place pack after it may change only the
// table's own files (the table, its memo files, its scratch file and its
// journal), never the table's size, and nothing outside the directory. Either
// run fails the fuzzer (abort) as fuzz_run's do: a hang, a signal, a sanitizer
// report, an exit status other than 0 and 2.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "child_run.h"
#include "scratch_dir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Every file of a directory with its bytes.
std::map<std::string, Bytes> contents(const std::string& dir) {
  std::map<std::string, Bytes> all;
  for (const std::string& name : fuzz::list_dir(dir)) {
    Bytes bytes;
    if (fuzz::read_file(dir + "/" + name, &bytes)) all[name] = bytes;
  }
  return all;
}

bool is_visual_foxpro(std::uint8_t version) { return version >= 0x30 && version <= 0x32; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  fuzz::child_init(KORVATE_FUZZ_PROGRAM);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::size_t table_size = std::min<std::size_t>(fuzz::le16(data), size - 4);
  const std::size_t memo_size = std::min<std::size_t>(fuzz::le16(data + 2), size - 4 - table_size);
  const std::uint8_t* table = data + 4;
  const std::uint8_t* memo = table + table_size;
  const std::uint8_t* journal = memo + memo_size;
  const std::size_t journal_size = size - 4 - table_size - memo_size;
  const bool fox = table_size > 0 && (table[0] == 0xF5 || is_visual_foxpro(table[0]));
  const std::string memo_name = fox ? "T.FPT" : "T.DBT";

  const std::string parent = fuzz::scratch_dir() + "/journal";
  const std::string work = parent + "/w";
  static const std::uint8_t kOther[] = {'n', 'o', 't', ' ', 'i', 't', 's', ' ', 'o', 'w', 'n'};
  fuzz::remove_tree(parent);
  if (::mkdir(parent.c_str(), 0755) != 0 || ::mkdir(work.c_str(), 0755) != 0 ||
      !fuzz::write_file(work + "/T.DBF", table, table_size) ||
      !fuzz::write_file(work + "/" + memo_name, memo, memo_size) ||
      !fuzz::write_file(work + "/T.DBJ", journal, journal_size) ||
      !fuzz::write_file(work + "/victim", kOther, sizeof kOther) ||
      !fuzz::write_file(parent + "/victim", kOther, sizeof kOther)) {
    std::perror("fuzz_journal: scratch files");
    std::abort();
  }
  const std::map<std::string, Bytes> parent_before = contents(parent);
  const std::map<std::string, Bytes> before = contents(work);

  const std::vector<std::string> check = {"T"};
  const fuzz::Outcome c = fuzz::run_program(work, check);
  fuzz::check_ended_well(check, c);
  if (contents(work) != before) fuzz::violation("a check changed the directory", check, c);

  const std::vector<std::string> pack = {"T", "/P"};
  const fuzz::Outcome p = fuzz::run_program(work, pack);
  fuzz::check_ended_well(pack, p);
  if (contents(parent) != parent_before) {
    fuzz::violation("a file beside the working directory changed", pack, p);
  }
  static const std::set<std::string> kOwn = {"T.DBF", "T.DBT", "T.FPT", "T.DBC", "T.DBJ"};
  const std::map<std::string, Bytes> after = contents(work);
  for (const auto& [name, bytes] : after) {
    if (kOwn.count(name) != 0) continue;
    const auto was = before.find(name);
    if (was == before.end() || was->second != bytes) {
      fuzz::violation("the file " + name + " is not the table's but changed", pack, p);
    }
  }
  for (const auto& [name, bytes] : before) {
    if (kOwn.count(name) == 0 && after.count(name) == 0) {
      fuzz::violation("the file " + name + " is gone", pack, p);
    }
  }
  const auto t = after.find("T.DBF");
  if (t == after.end() || t->second.size() != table_size) {
    fuzz::violation("the table is gone or changed its size", pack, p);
  }
  return 0;
}
