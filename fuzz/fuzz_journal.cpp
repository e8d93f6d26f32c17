// fuzz_journal: what a journal beside a table can make the program do.
//
// Input: bytes 0-1 the table's length n, bytes 2-3 the memo file's length m
// and bytes 4-5 the scratch file's length c (little-endian), then n bytes of
// table (T.DBF), m bytes of memo file (T.FPT when the table's version byte is
// 0xF5 or Visual FoxPro's 0x30-0x32, else T.DBT), c bytes of scratch file
// (T.DBC; none when c is 0), and the rest as the journal T.DBJ. The seeds are
// what in-place packs ended at once (KORVATE_CRASH_AFTER) left
// (fuzz/derive_journal_seeds.py).
//
// Each input is put in a fresh working directory, beside a file of another
// name, inside a parent directory that holds one more. A check of the table
// must change nothing at all. An in-place pack after it may write only the
// table's own files (the table, its memo files, its scratch file and its
// journal), never change the table's size, and touch nothing outside the
// directory; and it may remove one of the files it found only where the
// journal's rules let it: a journal it finished or undone (it says so) or one
// that was never sealed, a scratch file beside a journal it finished or
// undone or beside one never sealed whose head records that file's
// fingerprint, an old memo file of the other extension beside a journal it
// completed. A file that the pack made must not be left behind unless the run
// says that it kept its journal. Either run fails the fuzzer (abort) as
// fuzz_run's do: a hang, a signal, a sanitizer report, an exit status other
// than 0 and 2.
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

std::uint32_t crc32(const std::uint8_t* data, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= data[i];
    for (int k = 0; k < 8; ++k) c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return ~c;
}

std::uint64_t le(const std::uint8_t* p, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= std::uint64_t{p[i]} << (8 * i);
  return v;
}

// What the journal's fixed part says (layout 3, see src/driver/journal.h): a
// head of a sane size whose state byte says it was never sealed.
bool never_sealed(const Bytes& j) {
  constexpr std::size_t kFixed = 27;
  if (j.size() < kFixed || le(j.data() + 8, 2) != 3 || j[14] != 0) return false;
  const std::uint64_t head = le(j.data() + 10, 4);
  return head >= kFixed && head <= j.size();
}

// Whether the journal's head records the fingerprint of `file` (its size and
// the check value of its first 64 KiB) as the new memo file's.
bool records_print_of(const Bytes& j, const Bytes& file) {
  if (j.size() < 27 || file.empty()) return false;
  const std::size_t n = std::min<std::size_t>(file.size(), 0x10000);
  return le(j.data() + 15, 8) == file.size() && le(j.data() + 23, 4) == crc32(file.data(), n);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  fuzz::child_init(KORVATE_FUZZ_PROGRAM);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  std::size_t left = size - 6;
  const std::size_t table_size = std::min<std::size_t>(fuzz::le16(data), left);
  left -= table_size;
  const std::size_t memo_size = std::min<std::size_t>(fuzz::le16(data + 2), left);
  left -= memo_size;
  const std::size_t scratch_size = std::min<std::size_t>(fuzz::le16(data + 4), left);
  left -= scratch_size;
  const std::uint8_t* table = data + 6;
  const std::uint8_t* memo = table + table_size;
  const std::uint8_t* scratch = memo + memo_size;
  const Bytes journal(scratch + scratch_size, scratch + scratch_size + left);
  const bool fox = table_size > 0 && (table[0] == 0xF5 || is_visual_foxpro(table[0]));
  const std::string memo_name = fox ? "T.FPT" : "T.DBT";
  const std::string other_memo = fox ? "T.DBT" : "T.FPT";

  const std::string parent = fuzz::scratch_dir() + "/journal";
  const std::string work = parent + "/w";
  static const std::uint8_t kOther[] = {'n', 'o', 't', ' ', 'i', 't', 's', ' ', 'o', 'w', 'n'};
  fuzz::remove_tree(parent);
  if (::mkdir(parent.c_str(), 0755) != 0 || ::mkdir(work.c_str(), 0755) != 0 ||
      !fuzz::write_file(work + "/T.DBF", table, table_size) ||
      !fuzz::write_file(work + "/" + memo_name, memo, memo_size) ||
      (scratch_size > 0 && !fuzz::write_file(work + "/T.DBC", scratch, scratch_size)) ||
      !fuzz::write_file(work + "/T.DBJ", journal.data(), journal.size()) ||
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
    const auto was = before.find(name);
    if (kOwn.count(name) == 0 && (was == before.end() || was->second != bytes)) {
      fuzz::violation("the file " + name + " is not the table's but changed", pack, p);
    }
  }
  // The files the pack found, and which of them the journal's rules let it
  // remove.
  const bool completed = p.err.find("Interrupted pack completed: ") != std::string::npos;
  const bool recovered = completed || p.err.find("Interrupted pack undone: ") != std::string::npos;
  const bool open = never_sealed(journal);
  const auto scratch_found = before.find("T.DBC");
  const bool scratch_proven =
      scratch_found != before.end() && open && records_print_of(journal, scratch_found->second);
  for (const auto& [name, bytes] : before) {
    if (after.count(name) != 0) continue;
    const bool may = (name == "T.DBJ" && (recovered || open)) ||
                     (name == "T.DBC" && (recovered || scratch_proven)) ||
                     (name == other_memo && completed);
    if (!may)
      fuzz::violation("the file " + name + " is gone, which the pack may not remove", pack, p);
  }
  // What the pack made goes again, unless it says that it kept its journal.
  const bool kept = p.err.find("journal kept: ") != std::string::npos;
  for (const char* made : {"T.DBC", "T.DBJ"}) {
    if (before.count(made) == 0 && after.count(made) != 0 && !kept) {
      fuzz::violation(std::string("the pack left the file ") + made + " it made", pack, p);
    }
  }
  const auto t = after.find("T.DBF");
  if (t == after.end() || t->second.size() != table_size) {
    fuzz::violation("the table is gone or changed its size", pack, p);
  }
  return 0;
}
