// pack_support.h: what the pack tests share. A sample table with memos in
// two memo fields, laid into a memo file of any layout; the plan of one pack
// (what goes in, which memos move where); and from the plan, by the rules of
// the file layouts, the exact files that the run must leave. What the run
// prints is stored in golden/ (golden_store.h).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "harness.h"

namespace pk {

using fx::Bytes;
using Date = std::array<std::uint8_t, 3>;  // year - 1900, month, day

// ---- Sample tables ---------------------------------------------------------

// Fields: NAME C 8, NOTES M 10, AMOUNT N 6, MORE M 10; a record is 35 bytes.
std::vector<fx::Field> sample_fields();
constexpr std::size_t kNotes = 1, kMore = 3;  // the memo fields' columns
constexpr std::size_t kSampleRecordBytes = 1 + 8 + 10 + 6 + 10;

struct Rec {
  std::string name;
  std::string notes;  // memo text; empty: the field holds no memo
  std::string more;
  std::uint8_t flag = ' ';
};

// A memo as stored in the input memo file.
struct Stored {
  std::size_t row = 0, col = 0;
  std::string text;
  std::uint32_t block = 0;
};

struct Sample {
  fx::Table table;
  fx::Memo memo;
  std::vector<Stored> memos;  // in scan order: record by record, NOTES before MORE
};

// The memo file holds the memos in the reverse of scan order (or in scan
// order) from its first free block on, each followed by one block of stale
// text that no pointer names, so that a pack moves them. Pointers are
// right-aligned decimals. version is the table's version byte; it also
// selects the memo layout.
Sample make_sample(std::uint8_t version, std::uint32_t block_size, const std::vector<Rec>& recs,
                   bool reverse = true);

// The records used by most tests: memos of 25, 600, 30, 1, 1001 and 10 bytes,
// mixed case, punctuation, bytes 0x80-0xFF, a record marked as deleted and a
// record without memos.
std::vector<Rec> standard_records();

// A table that makes a pack do a few hundred file operations: 12 records of
// dBASE IV, a memo in each NOTES field (100 to 1500 bytes, some in two
// transfer pieces) and in every third MORE field.
Sample big_sample();

// ---- The plan of one pack ------------------------------------------------

// What a pack leaves in one memo field that held a pointer.
struct Outcome {
  std::size_t row = 0, col = 0;
  std::string pointer;                // the field's 10 bytes afterwards
  bool changes_record = false;        // the record has to be written back in place
  std::optional<std::string> text{};  // the memo the field names afterwards
};

struct PackPlan {
  fx::Table table;  // the input
  fx::Memo memo;
  std::vector<std::string> args;  // after the table name "T"
  std::string out_name;           // "OUT" for a new table; empty in place
  std::uint32_t input_block_size = 0;
  fx::NewMemo new_memo;               // the new memo file, memos as written
  std::vector<std::int32_t> lengths;  // measured length of each moved memo
  std::vector<Outcome> outcomes;      // fields that held a pointer
  std::set<std::size_t> repaired;     // records whose flag byte becomes ' '

  bool in_place() const { return out_name.empty(); }
  std::string old_memo_name() const;    // "T.DBT" or "T.FPT"
  std::string final_memo_name() const;  // the new memo file's name at the end
};

// Upper (/CU) or lower (/CL) case as the pack writes it; with both, lower.
std::string convert_case(std::string text, bool upper, bool lower);

// The plan for moving the sample's memos into a new file of the given kind
// and block size, in order from first_block (0: behind the header) on.
struct Target {
  std::uint8_t kind = fx::kDbase3Memo;
  std::uint32_t block_size = 512;
  std::uint32_t first_block = 0;
  bool avoid_32_48 = false;
  bool upper = false, lower = false;
};
PackPlan plan_for(const Sample& s, const std::vector<std::string>& args,
                  const std::string& out_name, const Target& target);

// ---- Packs that complete ---------------------------------------------------

// One pack run end to end (golden/pack-<name>/ stores its report): its plan,
// and the hand-worked places of its memos
// in the new file (empty: only what the plan says).
struct Scenario {
  std::string name;
  PackPlan plan;
  std::vector<std::uint32_t> hand_blocks{};  // where each moved memo starts
  std::uint32_t hand_next_free = 0;          // the new file's next free block
  std::map<std::string, Bytes> before{};     // further files put there first
  bool readable = true;  // false: a table layout that the other readers do not know
};
std::vector<Scenario> scenarios();
void PrintTo(const Scenario& sc, std::ostream* os);  // by name
std::string scenario_name(const testing::TestParamInfo<Scenario>& info);

// ---- What a run prints ------------------------------------------------------

std::string ext_for(std::uint8_t kind);  // ".FPT" or ".DBT"
std::uint32_t header_area(std::uint8_t kind, std::uint32_t block_size);
// The fatal report: message, ": \a", file, a blank, item, and no line end.
std::string report(const std::string& message, const std::string& file, const std::string& item);

// ---- Files ----------------------------------------------------------------------

Date today();
// The input table after an in-place pack, from its bytes as built.
Bytes packed_in_place(const PackPlan& p, const Date& date);
// The new table of a /O pack.
Bytes packed_new_table(const PackPlan& p, const Date& date);
// Every file a completed run leaves, by name.
std::map<std::string, Bytes> want_files(const PackPlan& p, const Date& date);

// ---- Runs ------------------------------------------------------------------------

// Runs of the program that write a table: the days on which the last run
// started and ended, and the header date the table it wrote must carry.
class DatedRunTest : public e2e::KorvateTest {
 protected:
  Run korvate(const std::vector<std::string>& args) {
    before_ = today();
    Run r = run(args);
    after_ = today();
    return r;
  }
  Date run_date(const Bytes& table) const {
    if (table.size() < 4) return before_;
    const Date got{table[1], table[2], table[3]};
    EXPECT_TRUE(got == before_ || got == after_) << "the header date is the day of the run";
    return got;
  }
  // A table written with a copy of the input's header: the bytes behind the
  // date, up to the header size, are the input's.
  static void expect_header_copied(const Bytes& input, std::size_t header, const Bytes& table) {
    EXPECT_EQ(table.size(), input.size());
    if (table.size() == input.size()) {
      EXPECT_TRUE(std::equal(input.begin() + 4, input.begin() + static_cast<std::ptrdiff_t>(header),
                             table.begin() + 4))
          << "header bytes 4 up to the header size";
    }
  }
  // The files after a pack of T (memo file T<ext>), with new_table into OUT,
  // which leaves the input as it was.
  void expect_pack_files(const std::string& ext, bool new_table, const Bytes& input_table,
                         const Bytes& input_memo) const {
    std::set<std::string> want{"T.DBF", "T" + ext};
    if (new_table) {
      want.insert({"OUT.DBF", "OUT" + ext});
      EXPECT_EQ(get("T.DBF"), input_table) << "the input is only read";
      EXPECT_EQ(get("T" + ext), input_memo);
    }
    EXPECT_EQ(files(), want);
  }
  Date before_{}, after_{};
};

// Whether a journal's state byte (see src/driver/journal.h) says it was
// sealed: only then may the table hold anything of its pack.
inline bool journal_is_sealed(const Bytes& journal) {
  return journal.size() > 14 && journal[14] == 0xA5;
}

class PackTest : public e2e::KorvateTest {
 protected:
  // Writes T.DBF and its memo file.
  void put_input(const PackPlan& p) const;
  // Runs the program on "T" with the plan's arguments (and /OOUT).
  Run pack(const PackPlan& p, const e2e::Env& env = {});
  // The whole outcome of a completed pack: status, the exact set and bytes of
  // the files in the directory, and both streams as the case `stored` of
  // golden/ holds them for the same input and arguments.
  void expect_completed(const PackPlan& p, const Run& r, const std::string& stored) const;
  // The directory holds exactly these files with these bytes.
  void expect_files(const std::map<std::string, Bytes>& want) const;
  // Whether it does (for runs that may end in one of several ways).
  bool holds_exactly(const std::map<std::string, Bytes>& want) const {
    std::set<std::string> names;
    for (const auto& [name, bytes] : want) names.insert(name);
    if (files() != names) return false;
    for (const auto& [name, bytes] : want) {
      if (get(name) != bytes) return false;
    }
    return true;
  }
  // The date that a table written by the last run must carry: the day on
  // which it ran (when it ran over midnight, the day that the table shows).
  Date run_date(const Bytes& got_table) const;

  Date before_{}, after_{};
};

}  // namespace pk
