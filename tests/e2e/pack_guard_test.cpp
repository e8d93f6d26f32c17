// pack_guard_test.cpp: what a pack guards against, and how (the refusals that
// a single run shows are stored runs, golden/pack-refuse-*). Records behind
// the header's count are not dropped where the end-of-file mark follows the
// counted ones; a file of the journal's name that is not this table's journal
// is left alone; the new memo file keeps the
// old one's access bits (never set-group-ID) and owner; a report that cannot
// be written fails; a commit whose write-back fails keeps its journal, which
// the next in-place pack then uses; journals that do not fit are left alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string_view>
#include <tuple>
#include <utility>

#include "pack_support.h"

namespace {

using fx::kDbase4Memo;
using pk::PackPlan;

const std::string kFileExists = "Error file exists";

PackPlan standard_plan(const std::string& out_name = "") {
  return pk::plan_for(pk::make_sample(kDbase4Memo, 512, pk::standard_records()), {"/P"}, out_name,
                      {kDbase4Memo, 512});
}

// The plan's table with its header counting one record less than it holds,
// and the end-of-file mark behind the counted records.
PackPlan count_low_plan() {
  PackPlan p = standard_plan();
  const std::size_t rows = p.table.rows.size();
  p.table.record_count = static_cast<std::uint32_t>(rows - 1);
  p.table.patch[p.table.record_at(rows - 1)] = 0x1A;
  return p;
}

class pack_guard : public pk::PackTest {
 public:
  std::map<std::string, fx::Bytes> snapshot() const {
    std::map<std::string, fx::Bytes> all;
    for (const std::string& name : files()) {
      if (std::filesystem::is_regular_file(path(name))) all[name] = get(name);
    }
    return all;
  }
  // Every file under the directory, subdirectories included; a link as the
  // name it holds.
  std::map<std::string, fx::Bytes> snapshot_all() const {
    std::map<std::string, fx::Bytes> all;
    const std::filesystem::path root = dir.path();
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
      const std::string name = std::filesystem::relative(e.path(), root).generic_string();
      if (e.is_symlink()) {
        all[name] = fx::bytes("-> " + std::filesystem::read_symlink(e.path()).string());
      } else if (e.is_regular_file()) {
        all[name] = e.file_size() > kWholeBytes ? digest(e.path()) : get(name);
      }
    }
    return all;
  }
  // A large file (the 2 GiB journal of one case) as its size and a hash of its
  // bytes, read in pieces: a copy in memory would not fit a sanitizer's build.
  static constexpr std::uintmax_t kWholeBytes = std::uintmax_t{16} << 20;
  static fx::Bytes digest(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> piece(std::size_t{1} << 20);
    std::size_t hash = 0;
    while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0) {
      const std::string_view got(piece.data(), static_cast<std::size_t>(in.gcount()));
      hash = hash * 31 + std::hash<std::string_view>{}(got);
    }
    return fx::bytes("size " + std::to_string(std::filesystem::file_size(file)) + " hash " +
                     std::to_string(hash));
  }
  std::set<std::string> listing() const { return files(); }
  std::string full(const std::string& name) const { return path(name); }
  std::string where() const { return dir.path(); }
  using pk::PackTest::get;
  using pk::PackTest::put;
  using pk::PackTest::put_input;
  using pk::PackTest::run;
};

TEST_F(pack_guard, EndMarkBehindTheCountPacksTheCountedRecords) {
  const PackPlan p = count_low_plan();
  put_input(p);
  const Run r = pack(p);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(files(), (std::set<std::string>{"T.DBF", "T.DBT"}));
}

TEST_F(pack_guard, NewMemoFileKeepsAccessBitsButNeverSetGroupId) {
  if (e2e::windows_target()) GTEST_SKIP() << "Windows files have no POSIX permission bits";
  const PackPlan p = standard_plan();
  put_input(p);
  ASSERT_EQ(::chmod(path("T.DBT").c_str(), 02750), 0);
  const Run r = pack(p);
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat st {};
  ASSERT_EQ(::stat(path("T.DBT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
}

TEST_F(pack_guard, NewMemoFileKeepsOwnerAndGroup) {
  if (e2e::windows_target()) GTEST_SKIP() << "Windows files have no POSIX owner and group";
  if (::geteuid() != 0) GTEST_SKIP() << "only a privileged run can give files away";
  const PackPlan p = standard_plan();
  put_input(p);
  ASSERT_EQ(::chown(path("T.DBT").c_str(), 1234, 2345), 0);
  const Run r = pack(p);
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat st {};
  ASSERT_EQ(::stat(path("T.DBT").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 2345u);
}

TEST_F(pack_guard, AReportThatCannotBeWrittenFails) {
  const PackPlan p = standard_plan();
  put_input(p);
  std::vector<std::string> sh{"-c", "exec \"$@\" T >/dev/full", "sh"};
  for (const std::string& word : e2e::command_words()) sh.push_back(word);
  const Run r = e2e::run_program("/bin/sh", dir.path(), sh);
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.err.ends_with(pk::report("Error in writing to file", "", "report"))) << r.err;
  EXPECT_EQ(files(), (std::set<std::string>{"T.DBF", "T.DBT"}));
}

// A file-size limit below what the pack writes makes a write fail instead of
// ending the process: the run stops with an error and the input is as it was.
TEST_F(pack_guard, AFileSizeLimitFailsAWriteAndLeavesTheInput) {
  if (e2e::windows_target()) GTEST_SKIP() << "Windows has no file-size limit of the POSIX kind";
  const PackPlan p = standard_plan();
  put_input(p);
  const std::map<std::string, fx::Bytes> before = snapshot();
  const Run r = e2e::run_program("/bin/sh", dir.path(),
                                 {"-c", "ulimit -f 4 && exec \"$0\" T /P", e2e::korvate_path()});
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(snapshot(), before);
}

TEST_F(pack_guard, JournalOfAnotherRunIsLeftAloneByChecksAndNewTables) {
  const PackPlan p = standard_plan();
  put_input(p);
  const fx::Bytes other = fx::bytes("KVJRNL\r\n but not a journal of this table");
  put("T.DBJ", other);
  EXPECT_EQ(run({"T"}).status, 0);
  EXPECT_EQ(run({"T", "/P", "/ONEW"}).status, 0);
  EXPECT_TRUE(e2e::same_bytes(other, get("T.DBJ")));
}

// Every operation from the Nth on fails: once N reaches the commit's writes
// into the table, the write-back fails too. The run says that the journal is
// kept only where the table does not hold its original bytes; a check then
// stops at the journal and writes nothing, and the next in-place pack puts the
// table back from it and packs.
TEST_F(pack_guard, AFailedWriteBackKeepsTheJournalForTheNextPack) {
  const PackPlan p = standard_plan();
  const fx::Bytes table = p.table.build();
  const std::string kept = "\nTable not restored, journal kept: T.DBJ\n";
  bool seen = false;
  for (int n = 1; n <= 400 && !seen; ++n) {
    SCOPED_TRACE("KORVATE_FAIL_AT=" + std::to_string(n) + "+");
    for (const std::string& name : files()) std::filesystem::remove_all(path(name));
    put_input(p);
    const Run r = e2e::run_under_test(e2e::faulty_program(KORVATE_FAULTY_BIN), dir.path(),
                                      {"T", "/P"}, {{"KORVATE_FAIL_AT", std::to_string(n) + "+"}});
    ASSERT_EQ(r.status, 2) << r.err;
    if (!r.err.ends_with(kept)) {
      // The line is for a table left with other bytes than it had.
      EXPECT_EQ(get("T.DBF"), table) << r.err;
      continue;
    }
    seen = true;
    EXPECT_EQ(files().count("T.DBJ"), 1u);
    const std::map<std::string, fx::Bytes> left = snapshot();
    const Run check = run({"T"});
    EXPECT_EQ(check.status, 2);
    EXPECT_TRUE(check.err.ends_with(
        pk::report(kFileExists, "T.DBJ", "interrupted pack: pack in place to finish it")))
        << check.err;
    EXPECT_EQ(snapshot(), left);
    before_ = pk::today();
    const Run next = run({"T", "/P"});
    after_ = pk::today();
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(next.err.rfind("Interrupted pack undone: T.DBF restored\n", 0), 0u) << next.err;
    expect_files(pk::want_files(p, run_date(get("T.DBF"))));
  }
  EXPECT_TRUE(seen);
}

// A journal in the layout the program writes (see src/driver/journal.h), made
// by the program and taken apart, or made by hand, and put together again with
// a check value that holds.
struct JournalEntry {
  std::uint32_t index = 0;
  fx::Bytes original, written;  // flag byte and pointers
};

struct HandJournal {
  std::uint16_t version = 3;
  std::uint8_t state = 0xA5;  // sealed; 0 while it is written
  fx::Bytes header_block;
  std::uint32_t terminator_at = 0;
  std::uint8_t terminator = 0x0D, terminator_read = 1;
  std::uint16_t header_size = 0, record_size = 0;
  std::uint32_t record_count = 0;
  std::uint8_t old_kind = kDbase4Memo, new_kind = kDbase4Memo;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> fields;  // offset, width
  std::array<std::string, 4> names{"T.DBF", "T.DBT", "T.DBC", "T.DBT"};
  std::uint64_t old_size = 0, new_size = 0;
  std::uint32_t old_check = 0, new_check = 0;
  std::vector<JournalEntry> entries;
  bool whole = true;  // false: no tail, as one being written when the run ended
};

// A journal that was being written when its pack ended: never sealed, no tail.
HandJournal unsealed(HandJournal j) {
  j.state = 0;
  j.new_size = 0;
  j.new_check = 0;
  j.whole = false;
  return j;
}

std::uint32_t crc32(const fx::Bytes& data) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (const std::uint8_t byte : data) {
    c ^= byte;
    for (int k = 0; k < 8; ++k) c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return ~c;
}

// Size and check value of a memo file as the journal keeps them.
std::pair<std::uint64_t, std::uint32_t> print_of(const fx::Bytes& memo) {
  const std::size_t n = std::min<std::size_t>(memo.size(), 0x10000);
  return {memo.size(), crc32(fx::Bytes(memo.begin(), memo.begin() + static_cast<long>(n)))};
}

fx::Bytes le64(std::uint64_t v) {
  return fx::join(
      {fx::le32(static_cast<std::uint32_t>(v)), fx::le32(static_cast<std::uint32_t>(v >> 32))});
}

// A journal of the plan's table whose header it copies and whose memo fields
// it lists, with no entries yet.
HandJournal hand_journal(const PackPlan& p) {
  const fx::Bytes table = p.table.build();
  HandJournal j;
  j.header_block.assign(table.begin(), table.begin() + 32);
  j.header_size = static_cast<std::uint16_t>(table[8] | table[9] << 8);
  j.record_size = static_cast<std::uint16_t>(table[10] | table[11] << 8);
  j.record_count = static_cast<std::uint32_t>(table[4] | table[5] << 8 | table[6] << 16);
  j.terminator_at = j.header_size - 1u;
  std::uint16_t at = 1;
  for (const fx::Field& f : p.table.fields) {
    if (f.type == 'M') j.fields.emplace_back(at, f.length);
    at = static_cast<std::uint16_t>(at + f.length);
  }
  std::tie(j.old_size, j.old_check) = print_of(p.memo.build());
  j.new_size = 1;  // matches no file
  return j;
}

// An entry for record `index` of the table whose flag byte was `was` and is
// now what the table holds; its pointers the same in both forms.
JournalEntry flag_entry(const HandJournal& j, const fx::Bytes& table, std::uint32_t index,
                        std::uint8_t was) {
  const std::size_t start = j.header_size + std::size_t{index} * j.record_size;
  JournalEntry e{index, {was}, {table.at(start)}};
  for (const auto& [offset, width] : j.fields) {
    for (std::size_t k = 0; k < width; ++k) {
      e.original.push_back(table.at(start + offset + k));
      e.written.push_back(table.at(start + offset + k));
    }
  }
  return e;
}

fx::Bytes journal_bytes(const HandJournal& j) {
  fx::Bytes b = fx::join({fx::bytes("KVJRNL\r\n"),
                          fx::le16(j.version),
                          fx::le32(0),
                          {j.state},
                          le64(j.new_size),
                          fx::le32(j.new_check),
                          fx::le16(static_cast<std::uint32_t>(j.names[0].size())),
                          fx::bytes(j.names[0]),
                          {static_cast<std::uint8_t>(j.header_block.size())},
                          j.header_block,
                          fx::le32(j.terminator_at),
                          {j.terminator, j.terminator_read},
                          fx::le16(j.header_size),
                          fx::le16(j.record_size),
                          fx::le32(j.record_count),
                          {j.old_kind, j.new_kind},
                          fx::le16(static_cast<std::uint32_t>(j.fields.size()))});
  for (const auto& [offset, width] : j.fields) b = fx::join({b, fx::le16(offset), fx::le16(width)});
  for (std::size_t i = 1; i < j.names.size(); ++i) {
    b = fx::join(
        {b, fx::le16(static_cast<std::uint32_t>(j.names[i].size())), fx::bytes(j.names[i])});
  }
  b = fx::join({b, le64(j.old_size), fx::le32(j.old_check)});
  fx::put_le32(b, 10, static_cast<std::uint32_t>(b.size()));
  const fx::Bytes head = b;
  fx::Bytes body;
  for (const JournalEntry& e : j.entries)
    body = fx::join({body, fx::le32(e.index), e.original, e.written});
  if (!j.whole) return fx::join({head, body});
  body = fx::join({body, fx::le32(static_cast<std::uint32_t>(j.entries.size()))});
  return fx::join({head, body, fx::le32(crc32(fx::join({body, head})))});
}

// The journal that the program wrote, taken apart.
HandJournal parse_journal(const fx::Bytes& b) {
  std::size_t at = 10;
  auto num = [&](int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i)
      v |= std::uint64_t{b.at(at + static_cast<std::size_t>(i))} << (8 * i);
    at += static_cast<std::size_t>(n);
    return v;
  };
  auto take = [&](std::size_t n) {
    fx::Bytes out(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
    at += n;
    return out;
  };
  HandJournal j;
  j.version = static_cast<std::uint16_t>(b[8] | b[9] << 8);
  const auto head = static_cast<std::size_t>(num(4));
  j.state = static_cast<std::uint8_t>(num(1));
  j.new_size = num(8);
  j.new_check = static_cast<std::uint32_t>(num(4));
  const fx::Bytes table = take(static_cast<std::size_t>(num(2)));
  j.names[0].assign(table.begin(), table.end());
  j.header_block = take(static_cast<std::size_t>(num(1)));
  j.terminator_at = static_cast<std::uint32_t>(num(4));
  j.terminator = static_cast<std::uint8_t>(num(1));
  j.terminator_read = static_cast<std::uint8_t>(num(1));
  j.header_size = static_cast<std::uint16_t>(num(2));
  j.record_size = static_cast<std::uint16_t>(num(2));
  j.record_count = static_cast<std::uint32_t>(num(4));
  j.old_kind = static_cast<std::uint8_t>(num(1));
  j.new_kind = static_cast<std::uint8_t>(num(1));
  std::size_t pointers = 1;
  for (auto n = num(2); n > 0; --n) {
    const auto offset = static_cast<std::uint16_t>(num(2));
    const auto width = static_cast<std::uint16_t>(num(2));
    j.fields.emplace_back(offset, width);
    pointers += width;
  }
  for (std::size_t i = 1; i < j.names.size(); ++i) {
    const fx::Bytes text = take(static_cast<std::size_t>(num(2)));
    j.names[i].assign(text.begin(), text.end());
  }
  j.old_size = num(8);
  j.old_check = static_cast<std::uint32_t>(num(4));
  EXPECT_EQ(at, head);
  const std::size_t entry = 4 + 2 * pointers;
  while (at + entry + 8 <= b.size()) {
    JournalEntry e;
    e.index = static_cast<std::uint32_t>(num(4));
    e.original = take(pointers);
    e.written = take(pointers);
    j.entries.push_back(e);
  }
  return j;
}

struct ForeignJournal {
  std::string name;
  // Makes the journal of sub/T from one that would undo a pack; victim: the
  // full name of a file beside sub.
  std::function<void(HandJournal&, const std::string& victim)> change;
  // Names another place only where ':' separates (after a drive letter); on
  // POSIX systems a file name may hold ':'.
  bool windows_only = false;
};

void PrintTo(const ForeignJournal& c, std::ostream* os) { *os << c.name; }

class pack_foreign_journal : public pack_guard,
                             public testing::WithParamInterface<ForeignJournal> {};

// A sealed journal that names a file anywhere but in the table's directory,
// or whose head no table has, is not this program's: a check leaves it and
// every other file alone, and an in-place pack stops as for any file of the
// journal's name.
TEST_P(pack_foreign_journal, IsLeftAloneWithEveryFileItNames) {
  if (GetParam().windows_only && !e2e::windows_target()) {
    GTEST_SKIP() << "':' is a character of file names here";
  }
  const PackPlan p = standard_plan();
  std::filesystem::create_directory(path("sub"));
  put("sub/T.DBF", p.table.build());
  put("sub/T.DBT", p.memo.build());
  const fx::Bytes victim = fx::bytes("not the program's to remove");
  put("victim", victim);
  HandJournal j = hand_journal(p);
  j.entries = {flag_entry(j, p.table.build(), 0, '*')};
  GetParam().change(j, path("victim"));
  const fx::Bytes journal = journal_bytes(j);
  put("sub/T.DBJ", journal);
  const std::map<std::string, fx::Bytes> before = snapshot();

  const Run check = run({"sub/T"});
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(check.err.find("Interrupted"), std::string::npos) << check.err;
  const Run packed = run({"sub/T", "/P"});
  EXPECT_EQ(packed.status, 2);
  EXPECT_TRUE(packed.err.ends_with(pk::report(kFileExists, "sub/T.DBJ", "create"))) << packed.err;
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(e2e::list_dir(path("sub")), (std::set<std::string>{"T.DBF", "T.DBT", "T.DBJ"}));
  EXPECT_TRUE(e2e::same_bytes(journal, get("sub/T.DBJ")));
  EXPECT_TRUE(e2e::same_bytes(victim, get("victim")));
}

std::vector<ForeignJournal> foreign_journals() {
  using V = const std::string&;
  return {
      {"old_memo_up", [](HandJournal& j, V) { j.names[1] = "../victim"; }},
      {"old_memo_full_name", [](HandJournal& j, V v) { j.names[1] = v; }},
      {"old_memo_backslash", [](HandJournal& j, V) { j.names[1] = "..\\victim"; }},
      {"old_memo_colon", [](HandJournal& j, V) { j.names[1] = "C:victim"; }, true},
      {"old_memo_empty", [](HandJournal& j, V) { j.names[1] = ""; }},
      {"old_memo_dot", [](HandJournal& j, V) { j.names[1] = "."; }},
      {"old_memo_dot_dot", [](HandJournal& j, V) { j.names[1] = ".."; }},
      {"scratch_up", [](HandJournal& j, V) { j.names[2] = "../victim"; }},
      {"final_memo_up", [](HandJournal& j, V) { j.names[3] = "../sub/T.DBT"; }},
      {"header_block_of_16", [](HandJournal& j, V) { j.header_block.resize(16); }},
      {"terminator_beyond_header_size",
       [](HandJournal& j, V) { j.terminator_at = j.header_size + 1u; }},
      {"older_layout", [](HandJournal& j, V) { j.version = 1; }},
      {"field_over_the_flag_byte",
       [](HandJournal& j, V) {
         j.fields = {{0, 2}};
         j.entries = {{0, {'*', ' ', ' '}, {' ', ' ', ' '}}};
       }},
  };
}

INSTANTIATE_TEST_SUITE_P(cases, pack_foreign_journal, testing::ValuesIn(foreign_journals()),
                         [](const testing::TestParamInfo<ForeignJournal>& c) {
                           return c.param.name;
                         });

// A journal that was being written when a pack ended (never sealed) is left
// by a check; an in-place pack removes it, and the scratch file of the
// table's name only where the journal names it and records its fingerprint:
// another program's file of that name stays, and stops the pack. A file of
// the journal's name whose head cannot be read is no journal: nothing is
// removed for it.
TEST_F(pack_guard, AJournalNeverSealedTakesOnlyAScratchFileItProvesItsOwn) {
  const PackPlan p = standard_plan();
  const fx::Bytes victim = fx::bytes("not the program's to remove");
  const fx::Bytes scratch = fx::bytes("another program's T.DBC");
  struct Case {
    std::string name;
    std::function<fx::Bytes(HandJournal)> journal;
    bool removed;  // the journal and T.DBC go, and the pack packs
  };
  const std::vector<Case> cases = {
      {"names_another_scratch_file",
       [&](HandJournal j) {
         j.names[2] = "victim";
         std::tie(j.new_size, j.new_check) = print_of(scratch);
         return journal_bytes(unsealed(j));
       },
       false},
      {"no_fingerprint_yet", [](HandJournal j) { return journal_bytes(unsealed(j)); }, false},
      {"another_fingerprint",
       [&](HandJournal j) {
         j = unsealed(j);
         std::tie(j.new_size, j.new_check) = print_of(victim);
         return journal_bytes(j);
       },
       false},
      {"its_own_scratch_file",
       [&](HandJournal j) {
         j = unsealed(j);
         std::tie(j.new_size, j.new_check) = print_of(scratch);
         return journal_bytes(j);
       },
       true},
      {"head_of_14_bytes",
       [](HandJournal j) {
         fx::Bytes b = journal_bytes(j);
         b.resize(14);
         return b;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& name : files()) std::filesystem::remove_all(path(name));
    put_input(p);
    put("victim", victim);
    put("T.DBC", scratch);
    const fx::Bytes journal = c.journal(hand_journal(p));
    put("T.DBJ", journal);
    const std::map<std::string, fx::Bytes> before = snapshot();
    EXPECT_EQ(run({"T"}).status, 0);
    EXPECT_EQ(snapshot(), before);
    before_ = pk::today();
    const Run packed = run({"T", "/P"});
    after_ = pk::today();
    EXPECT_EQ(packed.err.find("Interrupted"), std::string::npos) << packed.err;
    if (c.removed) {
      EXPECT_EQ(packed.status, 0) << packed.err;
      std::map<std::string, fx::Bytes> want = pk::want_files(p, run_date(get("T.DBF")));
      want["victim"] = victim;
      expect_files(want);
      continue;
    }
    EXPECT_EQ(packed.status, 2);
    EXPECT_TRUE(packed.err.ends_with(pk::report(kFileExists, "T.DBC", "create"))) << packed.err;
    std::map<std::string, fx::Bytes> want = before;
    // A journal whose head can be read, and was never sealed, is gone.
    if (journal.size() > 14) want.erase("T.DBJ");
    EXPECT_EQ(snapshot(), want);
  }
}

// A header with no room left for its terminator has it at the header size,
// over the first record's flag byte: a journal of such a table is its own.
TEST_F(pack_guard, JournalWithTheTerminatorAtTheHeaderSizeIsUndone) {
  const PackPlan p = standard_plan();
  const fx::Bytes table = p.table.build();
  put_input(p);
  HandJournal j = hand_journal(p);
  j.terminator_at = j.header_size;
  j.terminator = table[j.header_size];
  j.header_block[0] ^= 0x80;  // as the commit may have left it: the put-back restores it
  fx::Bytes changed = table;
  changed[0] ^= 0x80;
  put("T.DBF", changed);
  j.header_block = fx::Bytes(table.begin(), table.begin() + 32);
  put("T.DBJ", journal_bytes(j));
  before_ = pk::today();
  const Run r = run({"T", "/P"});
  after_ = pk::today();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.rfind("Interrupted pack undone: T.DBF restored\n", 0), 0u) << r.err;
  expect_files(pk::want_files(p, run_date(get("T.DBF"))));
}

// A recovery that fails stops with the failing step's report and keeps the
// journal: each of the recovery's file operations failing in turn.
TEST_F(pack_guard, AFailedRecoveryReportsTheStepThatFailed) {
  const PackPlan p = standard_plan();
  const fx::Bytes table = p.table.build();
  HandJournal j = hand_journal(p);
  j.entries = {flag_entry(j, table, 0, '*')};
  bool kept = false;
  for (int n = 1; n <= 40; ++n) {
    SCOPED_TRACE("KORVATE_FAIL_AT=" + std::to_string(n));
    for (const std::string& name : files()) std::filesystem::remove_all(path(name));
    fx::Bytes changed = table;
    changed[j.header_size] = '*';
    put("T.DBF", changed);
    put("T.DBT", p.memo.build());
    put("T.DBJ", journal_bytes(j));
    const Run r = e2e::run_program(KORVATE_FAULTY_BIN, dir.path(), {"T", "/P"},
                                   {{"KORVATE_FAIL_AT", std::to_string(n)}});
    if (r.status == 0) break;
    ASSERT_EQ(r.status, 2) << r.err;
    // Every report begins with its message.
    EXPECT_NE(r.err.find("Error"), std::string::npos) << r.err;
    EXPECT_NE(r.err.rfind(": \a", 0), 0u) << r.err;
    // The table holds what it held, or its original bytes.
    EXPECT_TRUE(get("T.DBF") == changed || get("T.DBF") == table);
    kept = kept || files().count("T.DBJ") == 1;
  }
  EXPECT_TRUE(kept);
}

// When the old memo file of the other extension cannot be removed and the new
// one cannot be put back either, the new memo file stands under its final
// name: the journal stays, and the next in-place pack completes the pack.
TEST_F(pack_guard, ANewMemoFileThatCannotBePutBackIsCompletedByTheNextPack) {
  const PackPlan p = pk::plan_for(pk::make_sample(kDbase4Memo, 512, pk::standard_records()),
                                  {"/7", "/B64"}, "", {fx::kFoxMemo, 64});
  const std::string report = pk::report("Error in deleting file", "T.DBT", "");
  bool seen = false;
  for (int n = 1; n <= 400 && !seen; ++n) {
    SCOPED_TRACE("KORVATE_FAIL_AT=" + std::to_string(n) + "+");
    for (const std::string& name : files()) std::filesystem::remove_all(path(name));
    put_input(p);
    const Run r = e2e::run_program(KORVATE_FAULTY_BIN, dir.path(), {"T", "/7", "/B64"},
                                   {{"KORVATE_FAIL_AT", std::to_string(n) + "+"}});
    ASSERT_EQ(r.status, 2) << r.err;
    if (!r.err.ends_with(report)) continue;
    seen = true;
    EXPECT_EQ(files(), (std::set<std::string>{"T.DBF", "T.DBT", "T.FPT", "T.DBJ"}));
    before_ = pk::today();
    const Run next = run({"T", "/7", "/B64"});
    after_ = pk::today();
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(next.err.rfind("Interrupted pack completed: T.DBF\n", 0), 0u) << next.err;
    expect_files(pk::want_files(p, run_date(get("T.DBF"))));
  }
  EXPECT_TRUE(seen);
}

// Where an in-place pack ended at once: after its journal was sealed (the
// table not yet written), inside its commit (the table partly written, the
// old memo file in place), or after the new memo file took the old one's
// place.
enum class EndAt { kSealed, kInTheCommit, kRenamed };

bool has_any_case(const std::set<std::string>& names, const std::string& want) {
  return std::ranges::any_of(names, [&](const std::string& name) {
    return std::ranges::equal(name, want, [](char a, char b) {
      return std::toupper(static_cast<unsigned char>(a)) ==
             std::toupper(static_cast<unsigned char>(b));
    });
  });
}

// The journal that the program leaves when it ends at once, at the first end
// of the kind asked for; for kSealed the first after which a check finds a
// sealed journal that fits the table. The files of the directory as it left
// them.
std::map<std::string, fx::Bytes> crashed_pack(pack_guard& t, const PackPlan& p,
                                              const std::vector<std::string>& args, EndAt at) {
  const fx::Bytes table = p.table.build();
  const fx::Bytes memo = p.memo.build();
  for (int n = 1; n <= 400; ++n) {
    for (const std::string& name : t.listing()) std::filesystem::remove_all(t.full(name));
    t.put_input(p);
    const e2e::Run r = e2e::run_under_test(e2e::faulty_program(KORVATE_FAULTY_BIN), t.where(), args,
                                           {{"KORVATE_CRASH_AFTER", std::to_string(n)}});
    if (r.status == 0) break;
    if (!has_any_case(t.listing(), "T.DBJ")) continue;
    const bool found = at == EndAt::kRenamed ? t.get("T.DBT") != memo
                       : at == EndAt::kInTheCommit
                           ? t.get("T.DBF") != table && t.get("T.DBT") == memo
                           : t.run({"T"}).err.find("interrupted pack") != std::string::npos;
    if (found) return t.snapshot();
  }
  ADD_FAILURE() << "no such end";
  return {};
}

struct Attack {
  std::string name;
  // Makes the directory; returns the arguments of the in-place pack (the
  // table named first; a check takes the table's name alone).
  std::function<std::vector<std::string>(pack_guard&, const PackPlan&)> prepare;
  std::string check_item;  // "" : the check goes on
  std::string pack_end;    // the end of the pack's standard error; "": it packs
  bool packed = false;     // the pair ends packed (else as prepared)
  std::string sub = "";    // the directory the table is in
};

void PrintTo(const Attack& c, std::ostream* os) { *os << c.name; }

class pack_journal_attack : public pack_guard, public testing::WithParamInterface<Attack> {};

// What a journal beside a table can make the program do. A check writes
// nothing: it stops at a journal that fits the table or goes on. An in-place
// pack acts only on a journal that fits, and then only on the table's own
// files. The table and memo file end as they were or as the pack leaves them,
// and no other file changes.
TEST_P(pack_journal_attack, ChangesNothingButTheTablesOwnFiles) {
  const Attack& a = GetParam();
  if (a.name.starts_with("linked") && e2e::windows_target()) {
    GTEST_SKIP() << "wine shows a symbolic link as the file it names";
  }
  const PackPlan p = standard_plan();
  const std::vector<std::string> args = a.prepare(*this, p);
  const std::string in = a.sub.empty() ? "" : a.sub + "/";
  const std::map<std::string, fx::Bytes> before = snapshot_all();

  const Run check = run({args[0]});
  if (a.check_item.empty()) {
    EXPECT_EQ(check.status, 0) << check.err;
  } else {
    EXPECT_EQ(check.status, 2);
    EXPECT_TRUE(check.err.ends_with(pk::report(kFileExists, in + "T.DBJ", a.check_item)))
        << check.err;
  }
  EXPECT_EQ(snapshot_all(), before) << "the check changed a file";

  before_ = pk::today();
  const Run packed = run(args);
  after_ = pk::today();
  if (a.pack_end.empty()) {
    EXPECT_EQ(packed.status, 0) << packed.err;
  } else {
    EXPECT_EQ(packed.status, 2);
    EXPECT_TRUE(packed.err.ends_with(a.pack_end)) << packed.err;
  }
  std::map<std::string, fx::Bytes> want = before;
  if (a.packed) {
    // The table's own files, in whatever letter case the pack made them.
    std::erase_if(want, [&](const auto& file) {
      return file.first.starts_with(in) &&
             has_any_case({"T.DBF", "T.DBT", "T.DBC", "T.DBJ"}, file.first.substr(in.size()));
    });
    const fx::Bytes table = get(in + "T.DBF");
    for (const auto& [name, bytes] : pk::want_files(p, run_date(table))) want[in + name] = bytes;
  }
  EXPECT_EQ(snapshot_all(), want);
}

std::vector<Attack> journal_attacks() {
  using G = pack_guard&;
  using P = const PackPlan&;
  const std::vector<std::string> pack{"T", "/P"};
  // The directory that an ended pack left (before its commit, or after its
  // rename with `committed`), moved whole into the folder "copy".
  auto copied = [pack](G t, P p, bool committed) {
    const std::map<std::string, fx::Bytes> left =
        crashed_pack(t, p, pack, committed ? EndAt::kRenamed : EndAt::kSealed);
    std::filesystem::create_directory(t.full("copy"));
    for (const auto& [name, bytes] : left) {
      std::filesystem::remove(t.full(name));
      t.put("copy/" + name, bytes);
    }
    return std::vector<std::string>{"copy/T", "/P"};
  };
  // The plan's table and memo file as another day left them: the same layout,
  // other memos.
  auto older = [](P p) {
    std::vector<pk::Rec> recs = pk::standard_records();
    for (pk::Rec& r : recs) {
      if (!r.notes.empty()) r.notes += " (as it was last week)";
    }
    return pk::plan_for(pk::make_sample(kDbase4Memo, 512, recs), {"/P"}, "", {kDbase4Memo, 512});
    (void)p;
  };
  auto edited = [pack](std::function<void(HandJournal&)> change) {
    return [pack, change](G t, P p) {
      crashed_pack(t, p, pack, EndAt::kSealed);
      HandJournal j = parse_journal(t.get("T.DBJ"));
      change(j);
      t.put("T.DBJ", journal_bytes(j));
      return pack;
    };
  };
  const std::string create = pk::report(kFileExists, "T.DBJ", "create");
  const std::string dbc_create = pk::report(kFileExists, "T.DBC", "create");
  const std::string fits = "interrupted pack: pack in place to finish it";
  const std::string gone = "interrupted pack no longer fits the table";
  // The table as another program leaves it when it appends a record (a copy
  // of the first) and counts it.
  auto appended = [](fx::Bytes table) {
    const std::size_t header = std::size_t{table[8]} | std::size_t{table[9]} << 8;
    const std::size_t size = std::size_t{table[10]} | std::size_t{table[11]} << 8;
    if (table.back() == 0x1A) table.pop_back();
    const fx::Bytes first(table.begin() + static_cast<long>(header),
                          table.begin() + static_cast<long>(header + size));
    table.insert(table.end(), first.begin(), first.end());
    table.push_back(0x1A);
    ++table[4];
    return table;
  };
  return {
      {"interrupted_before_the_commit",
       [pack](G t, P p) {
         crashed_pack(t, p, pack, EndAt::kSealed);
         return pack;
       },
       fits, "", true},
      {"interrupted_after_the_rename",
       [pack](G t, P p) {
         crashed_pack(t, p, pack, EndAt::kRenamed);
         return pack;
       },
       fits, "", true},
      {"stale_journal_beside_an_older_table",
       [pack, older](G t, P p) {
         crashed_pack(t, p, pack, EndAt::kSealed);
         const PackPlan o = older(p);
         t.put("T.DBF", o.table.build());
         t.put("T.DBT", o.memo.build());
         return pack;
       },
       "", dbc_create},
      {"copied_directory_before_the_commit", [copied](G t, P p) { return copied(t, p, false); },
       fits, "", true, "copy"},
      {"copied_directory_after_the_rename", [copied](G t, P p) { return copied(t, p, true); }, fits,
       "", true, "copy"},
      {"case_twin_with_a_journal",
       [pack, older](G t, P p) {
         // t.dbf's pack ended; T.DBF is another table.
         for (const auto& [name, bytes] : crashed_pack(t, p, pack, EndAt::kSealed)) {
           std::filesystem::remove(t.full(name));
           std::string lower = name;
           for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
           t.put(lower, bytes);
         }
         const PackPlan o = older(p);
         t.put("T.DBF", o.table.build());
         t.put("T.DBT", o.memo.build());
         return pack;
       },
       // Windows ignores letter case: there the two are one table.
       "",
       e2e::windows_target()
           ? pk::report(kFileExists, "T.DBC", "create")
           : pk::report("Error in parameter passed", "", "another table shares the memo file")},
      {"made_up_old_memo_name", edited([](HandJournal& j) { j.names[1] = "victim"; }), "",
       dbc_create},
      {"made_up_final_memo_name", edited([](HandJournal& j) { j.names[3] = "victim"; }), "",
       dbc_create},
      {"made_up_entry_past_the_records",
       edited([](HandJournal& j) { j.entries.back().index = 100000000; }), "", dbc_create},
      {"made_up_entries_out_of_order",
       edited([](HandJournal& j) { std::swap(j.entries.front(), j.entries.back()); }), "",
       dbc_create},
      {"made_up_record_size", edited([](HandJournal& j) { ++j.record_size; }), "", dbc_create},
      {"made_up_bytes_the_table_does_not_hold", edited([](HandJournal& j) {
         j.entries.front().original.back() ^= 0x55;
         j.entries.front().written.back() ^= 0x55;
       }),
       "", dbc_create},
      {"made_up_fingerprints", edited([](HandJournal& j) { j.old_check ^= 1; }), fits,
       pk::report(kFileExists, "T.DBJ", "interrupted pack cannot be decided")},
      {"linked_table",
       [pack](G t, P p) {
         for (const auto& [name, bytes] : crashed_pack(t, p, pack, EndAt::kSealed)) {
           if (name != "T.DBF") continue;
           std::filesystem::remove(t.full(name));
           t.put("real.dbf", bytes);
         }
         std::filesystem::create_symlink("real.dbf", t.full("T.DBF"));
         return pack;
       },
       fits, pk::report("Error in parameter passed", "", "linked file needs /O")},
      {"other_spelling_after_a_kill_in_the_commit",
       [](G t, P p) {
         crashed_pack(t, p, {"t", "/P"}, EndAt::kInTheCommit);
         return std::vector<std::string>{"T", "/P"};
       },
       fits, "", true},
      {"other_spelling_after_a_kill_in_the_commit_then_an_append",
       [appended](G t, P p) {
         crashed_pack(t, p, {"t", "/P"}, EndAt::kInTheCommit);
         t.put("T.DBF", appended(t.get("T.DBF")));
         return std::vector<std::string>{"T", "/P"};
       },
       gone, pk::report(kFileExists, "T.DBJ", gone)},
      {"appended_after_a_kill_in_the_commit",
       [pack, appended](G t, P p) {
         crashed_pack(t, p, pack, EndAt::kInTheCommit);
         t.put("T.DBF", appended(t.get("T.DBF")));
         return pack;
       },
       gone, pk::report(kFileExists, "T.DBJ", gone)},
      {"appended_before_the_commit",
       [pack, appended](G t, P p) {
         crashed_pack(t, p, pack, EndAt::kSealed);
         t.put("T.DBF", appended(t.get("T.DBF")));
         return pack;
       },
       "", dbc_create},
      {"made_up_header_of_0xff",
       edited([](HandJournal& j) { std::ranges::fill(j.header_block, std::uint8_t{0xFF}); }), "",
       dbc_create},
      {"made_up_record_count_of_5000000", edited([](HandJournal& j) {
         j.header_block[4] = 0x40;
         j.header_block[5] = 0x4B;
         j.header_block[6] = 0x4C;
         j.header_block[7] = 0x00;
       }),
       "", dbc_create},
      {"made_up_header_byte_the_pack_never_writes",
       edited([](HandJournal& j) { j.header_block[12] ^= 0x01; }), "", dbc_create},
      {"made_up_fields_that_are_not_memo_fields",
       edited([](HandJournal& j) { ++j.fields.front().first; }), "", dbc_create},
      {"huge_file_of_the_journal_name",
       [pack](G t, P p) {
         t.put_input(p);
         t.put("T.DBJ", fx::bytes("KVJRNL\r\n"));
         std::filesystem::resize_file(t.full("T.DBJ"), (std::uintmax_t{1} << 31) + 1);
         return pack;
       },
       "", create},
  };
}

INSTANTIATE_TEST_SUITE_P(cases, pack_journal_attack, testing::ValuesIn(journal_attacks()),
                         [](const testing::TestParamInfo<Attack>& c) { return c.param.name; });

// A sealed journal cut short at any length, or with any one bit flipped, of a
// pack ended inside its commit: no run removes it or acts on it. Every run
// leaves every file as it was; an in-place pack stops; where the journal still
// tells that it is this table's, every run stops at the damaged journal before
// it reads the table.
TEST_F(pack_guard, ADamagedSealedJournalStopsEveryRunAndKeepsEverything) {
  const PackPlan p = standard_plan();
  const std::map<std::string, fx::Bytes> crashed =
      crashed_pack(*this, p, {"T", "/P"}, EndAt::kInTheCommit);
  ASSERT_FALSE(crashed.empty());
  const fx::Bytes journal = crashed.at("T.DBJ");
  ASSERT_TRUE(pk::journal_is_sealed(journal));
  // The journal tells whose it is by the table's name behind its fixed part
  // (27 bytes): "T.DBF" with its length ends at byte 34. Its head ends where
  // bytes 10-13 say.
  const std::size_t whose = 27 + 2 + 5;
  const std::size_t head = std::size_t{journal[10]} | std::size_t{journal[11]} << 8;
  const std::string damaged =
      pk::report(kFileExists, "T.DBJ", "damaged journal of an interrupted pack");
  auto expect_kept = [&](const fx::Bytes& bad, bool head_read) {
    for (const std::string& name : files()) std::filesystem::remove_all(path(name));
    for (const auto& [name, bytes] : crashed) put(name, bytes);
    put("T.DBJ", bad);
    const std::map<std::string, fx::Bytes> before = snapshot();
    const Run packed = run({"T", "/P"});
    EXPECT_EQ(packed.status, 2) << packed.err;
    if (head_read) {
      EXPECT_TRUE(packed.err.ends_with(damaged)) << packed.err;
    }
    EXPECT_EQ(snapshot(), before);
    if (!head_read) return;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"T"}, std::vector<std::string>{"T", "/P", "/ONEW"}}) {
      const Run r = run(args);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err, damaged) << "stopped before any line about the table";
      EXPECT_EQ(snapshot(), before);
    }
  };
  for (std::size_t cut = 14; cut < journal.size(); ++cut) {
    SCOPED_TRACE("cut to " + std::to_string(cut));
    expect_kept(fx::Bytes(journal.begin(), journal.begin() + static_cast<long>(cut)), cut >= whose);
    if (HasFailure()) return;
  }
  for (std::size_t at = 0; at < journal.size(); ++at) {
    SCOPED_TRACE("bit flipped at " + std::to_string(at));
    fx::Bytes bad = journal;
    bad[at] ^= static_cast<std::uint8_t>(1u << (at % 8));
    // A flip in the mark, the version, the head's size, the table's name or
    // the rest of the head may leave no journal of this table (a head that
    // cannot be made out); one in the state byte, the new memo file's
    // fingerprint, the entries or the tail leaves a damaged one.
    expect_kept(bad, (at >= 14 && at < 27) || at >= head);
    if (HasFailure()) return;
  }
}

// A table of many tiny records would need a journal larger than a file with
// 32-bit positions: the in-place pack refuses before it makes anything. (The
// table is a sparse file: its records are never read.)
TEST_F(pack_guard, ATableWhoseJournalCouldPassTwoGibIsNotPackedInPlace) {
  fx::Table t;
  t.version = fx::kDbase4Memo;
  t.fields = {{"NOTES", 'M', 10}};
  t.record_count = 90'000'000;
  t.eof_mark = false;
  put("T.DBF", t.build());
  put("T.DBT", pk::make_sample(kDbase4Memo, 512, pk::standard_records()).memo.build());
  const std::uintmax_t size = t.header_length() + std::uintmax_t{90'000'000} * t.record_length();
  std::filesystem::resize_file(path("T.DBF"), size);
  const std::map<std::string, fx::Bytes> before = snapshot_all();
  const Run r = run({"T", "/P"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.err.ends_with(
      pk::report("Error must stop", "", "table too large for an in-place pack: use /O")))
      << r.err;
  EXPECT_EQ(snapshot_all(), before);
}

// Another program appends to the table while an in-place pack has it open
// (between the scan and the commit): the pack stops before the table is
// touched, and leaves nothing of its own.
TEST_F(pack_guard, ATableChangedDuringThePackIsLeftAsTheOtherProgramLeftIt) {
  const PackPlan p = standard_plan();
  put_input(p);
  const Run r = e2e::run_under_test(e2e::faulty_program(KORVATE_FAULTY_BIN), dir.path(),
                                    {"T", "/P"}, {{"KORVATE_APPEND_BEFORE_COMMIT", "appended"}});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.err.ends_with(pk::report("Error must stop", "", "table changed during the pack")))
      << r.err;
  expect_files(
      {{"T.DBF", fx::join({p.table.build(), fx::bytes("appended")})}, {"T.DBT", p.memo.build()}});
}

// Under a file-size limit below the table's size, the commit's first write
// past the limit fails: the records written before it are put back, the run
// does not claim a journal kept, and the next run packs once the limit is gone.
TEST_F(pack_guard, AFileSizeLimitBelowTheTableLeavesItWhole) {
  if (e2e::windows_target()) GTEST_SKIP() << "Windows has no file-size limit of the POSIX kind";
  std::vector<pk::Rec> recs;
  for (int i = 0; i < 600; ++i) {
    recs.push_back({"R" + std::to_string(i), i % 100 == 0 ? "memo " + std::to_string(i) : "", "",
                    i % 100 == 0 && i < 200 ? std::uint8_t{'*'} : std::uint8_t{' '}});
  }
  const PackPlan p =
      pk::plan_for(pk::make_sample(kDbase4Memo, 512, recs), {"/P", "/B64"}, "", {kDbase4Memo, 64});
  put_input(p);
  const std::map<std::string, fx::Bytes> before = snapshot();
  // /bin/sh counts the limit in blocks of 512 or 1024 bytes.
  ASSERT_GT(before.at("T.DBF").size(), 16u * 1024);
  ASSERT_LT(before.at("T.DBT").size(), 8u * 1024);
  const Run r = e2e::run_program(
      "/bin/sh", dir.path(), {"-c", "ulimit -f 16 && exec \"$0\" T /P /B64", e2e::korvate_path()});
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.err.find("journal kept"), std::string::npos) << r.err;
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(run({"T"}).status, 0);
  EXPECT_EQ(run({"T", "/P", "/B64"}).status, 0);
}

}  // namespace
