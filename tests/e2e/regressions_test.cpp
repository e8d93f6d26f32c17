// regressions_test.cpp: inputs that once made the program or its readers go
// wrong, each in regressions/<name>/:
//   T.DBF         the table
//   T.DBT, T.FPT  its memo file, if the case has one
//   args.txt      the arguments after the table name, one per line (may be empty)
//   expect.txt    the exit status on the first line; each further line is a
//                 text that standard error must hold
// Each case runs through the program, which must end as expected, print no
// sanitizer report, leave its input alone unless it completed an in-place pack,
// and leave no file but those it names. Each case also goes through the table
// and memo file readers in process, as the program's set-up and scan use them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "dbf/dbf_table.h"
#include "harness.h"
#include "memo/memo_file.h"

namespace {

namespace fs = std::filesystem;

struct Case {
  std::string name;
  fs::path dir;
};

// gtest shows a case by its name.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<Case> all_cases() {
  std::vector<Case> cases;
  for (const fs::directory_entry& e : fs::directory_iterator(KORVATE_REGRESSIONS)) {
    if (e.is_directory()) cases.push_back({e.path().filename().string(), e.path()});
  }
  std::sort(cases.begin(), cases.end(),
            [](const Case& a, const Case& b) { return a.name < b.name; });
  return cases;
}

std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

bool packs_in_place(const std::vector<std::string>& args) {
  bool pack = false, output = false;
  for (std::string a : args) {
    if (a.size() < 2 || (a[0] != '/' && a[0] != '-')) continue;
    const char key = static_cast<char>(std::toupper(static_cast<unsigned char>(a[1])));
    if (a.size() == 2 && (key == 'P' || key == '3' || key == '4' || key == '6' || key == '7')) {
      pack = true;
    }
    if (a.size() > 2 && (key == 'B' || key == 'C')) pack = true;
    if (a.size() > 2 && key == 'O') output = true;
  }
  return pack && !output;
}

class Regression : public e2e::KorvateTest, public testing::WithParamInterface<Case> {
 protected:
  static constexpr const char* kInputs[] = {"T.DBF", "T.DBT", "T.FPT"};

  void SetUp() override {
    for (const char* name : kInputs) {
      const fs::path file = GetParam().dir / name;
      if (fs::exists(file)) put(name, fx::read_file(file.string()));
    }
  }
};

TEST_P(Regression, ProgramEndsAsExpected) {
  const fs::path case_dir = GetParam().dir;
  std::vector<std::string> args = {"T"};
  for (const std::string& a : lines_of(case_dir / "args.txt")) args.push_back(a);
  const std::vector<std::string> expect = lines_of(case_dir / "expect.txt");
  ASSERT_FALSE(expect.empty()) << "expect.txt names no exit status";

  const std::set<std::string> before = files();
  const Run r = run(args);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, std::stoi(expect[0])) << r.err;
  for (std::size_t i = 1; i < expect.size(); ++i) {
    EXPECT_NE(r.err.find(expect[i]), std::string::npos) << "standard error: " << r.err;
  }
  for (const char* report : {"Sanitizer", "runtime error:"}) {
    EXPECT_EQ(r.err.find(report), std::string::npos) << r.err;
  }
  const std::set<std::string> named = {"T.DBF", "T.DBT", "T.FPT", "NEW.DBF", "NEW.DBT", "NEW.FPT"};
  for (const std::string& name : files()) EXPECT_EQ(named.count(name), 1u) << name;
  if (r.status != 0 || !packs_in_place(args)) {
    for (const std::string& name : before) {
      EXPECT_TRUE(e2e::same_bytes(fx::read_file((case_dir / name).string()), get(name))) << name;
    }
  }
}

TEST_P(Regression, ReadersStayInBounds) {
  DbfTable* t = dbf_new();
  ASSERT_NE(t, nullptr);
  const std::string table = path("T.DBF");
  std::uint8_t version = 0;
  if (dbf_open(t, table.c_str(), 0) == 0) {
    version = dbf_version(t);
    const std::uint64_t fits =
        fs::file_size(table) / std::max<std::uint16_t>(dbf_record_size(t), 1);
    const std::uint64_t records = std::min<std::uint64_t>(dbf_record_count(t), fits + 1);
    for (std::uint64_t i = 0; i < records && dbf_read_record(t) == 0; ++i) {
    }
    dbf_close(t);
  } else if (dbf_slot(t) != -1) {
    dbf_close(t);
  }
  dbf_delete(t);

  // Visual FoxPro tables have FoxPro memo files.
  const MemoKind kind = dbf_version_is_visual_foxpro(version) ? MEMO_KIND_FOXPRO : version;
  const std::string memo = path(kind == MEMO_KIND_FOXPRO ? "T.FPT" : "T.DBT");
  if (!fs::exists(memo)) return;
  MemoFile* m = memo_new();
  ASSERT_NE(m, nullptr);
  if (memo_open(m, memo.c_str(), kind, 0) == 0) {
    std::vector<std::uint8_t> scratch(std::max<std::size_t>(1000, memo_block_size(m)));
    const std::int64_t last = std::min<std::int64_t>(memo_total_blocks(m) + std::int64_t{1}, 3000);
    for (std::int64_t n = -1; n <= last; ++n) {
      block_read(memo_block_info(m), memo_slot(m), memo_kind(m), memo_block_size(m), scratch.data(),
                 scratch.size(), static_cast<std::int32_t>(n), memo_text_runs(m));
    }
    memo_close(m);
  } else if (memo_slot(m) != -1) {
    memo_close(m);
  }
  memo_delete(m);
}

std::string case_name(const testing::TestParamInfo<Case>& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Fuzzed, Regression, testing::ValuesIn(all_cases()), case_name);

}  // namespace
