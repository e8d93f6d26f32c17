// pack_threads_test.cpp: a pack of a table large enough for its memos to be
// read ahead on other threads writes exactly what a pack on one thread writes,
// in every layout and memo order, into a new table and in place, and stops
// exactly where it stops on one thread when the memo file is damaged.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace {

struct PackCase {
  const char* name;
  const char* layout;  // for korvate-gen
  const char* order;
  std::vector<std::string> options;
  bool in_place;
  // The memo file is cut to this share of its size (per cent; 100: whole),
  // so that the last memos are lost or cut short.
  int keep_percent = 100;
  const char* fields = "text";  // for korvate-gen
};

void PrintTo(const PackCase& c, std::ostream* os) { *os << c.name; }

class PackThreads : public testing::TestWithParam<PackCase> {};

// The table's files as generated, in a folder of their own.
std::string memo_ext(const PackCase& c) {
  const std::string layout = c.layout;
  return layout == "fox" || layout == "vfp" ? "FPT" : "DBT";
}

// Runs the case's pack in dir/<threads>, on a copy of the generated table.
e2e::Run pack_with(const e2e::TempDir& dir, const PackCase& c, const std::string& threads) {
  const std::string work = dir.file(threads);
  std::filesystem::create_directory(work);
  for (const std::string& ext : {std::string("DBF"), memo_ext(c)}) {
    fx::write_file(work + "/T." + ext, fx::read_file(dir.file("in/T." + ext)));
  }
  std::vector<std::string> args = {"T", "/P"};
  if (!c.in_place) args.push_back("/ONEW");
  args.insert(args.end(), c.options.begin(), c.options.end());
  return e2e::run_korvate(work, args, {{"KORVATE_THREADS", threads}});
}

TEST_P(PackThreads, WritesWhatOneThreadWrites) {
#ifndef KORVATE_GEN
  GTEST_SKIP() << "no korvate-gen";
#else
  const PackCase& c = GetParam();
  e2e::TempDir dir;
  std::filesystem::create_directory(dir.file("in"));
  const e2e::Run gen = e2e::run_program(
      KORVATE_GEN, dir.path(),
      {"bloated", "--layout", c.layout, "--order", c.order, "--records", "6000", "--memo-mb", "3",
       "--fields", c.fields, "--seed", "5", "--out", dir.file("in/T")});
  ASSERT_EQ(gen.status, 0) << gen.err;
  if (c.keep_percent < 100) {
    const std::string memo = dir.file("in/T." + memo_ext(c));
    fx::Bytes bytes = fx::read_file(memo);
    bytes.resize(bytes.size() * static_cast<std::size_t>(c.keep_percent) / 100);
    fx::write_file(memo, bytes);
  }

  const e2e::Run one = pack_with(dir, c, "1");
  const e2e::Run four = pack_with(dir, c, "4");
  EXPECT_EQ(one.status, four.status);
  EXPECT_TRUE(e2e::same_bytes(one.out, four.out));
  EXPECT_TRUE(e2e::same_bytes(one.err, four.err));
  const std::set<std::string> files = e2e::list_dir(dir.file("1"));
  EXPECT_EQ(files, e2e::list_dir(dir.file("4")));
  for (const std::string& name : files) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(e2e::same_bytes(fx::read_file(dir.file("1/" + name)),
                                fx::read_file(dir.file("4/" + name))));
  }
  if (c.keep_percent == 100) {
    EXPECT_EQ(one.status, 0) << one.err;
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, PackThreads,
    testing::Values(
        PackCase{"iii_shuffled_new", "iii", "shuffled", {}, false},
        PackCase{"iii_shuffled_in_place_to_fox", "iii", "shuffled", {"/7"}, true},
        PackCase{"iv_shuffled_in_place", "iv", "shuffled", {}, true},
        PackCase{"iv_edited_new_upper", "iv", "edited", {"/CU", "/B64"}, false},
        PackCase{"fox_shuffled_new_to_iii", "fox", "shuffled", {"/3"}, false},
        PackCase{"fox_record_in_place", "fox", "record", {}, true},
        // The last memos are lost: the pack stops at the first of them,
        // or blanks them with /D.
        PackCase{"iv_cut_stops", "iv", "shuffled", {}, false, 70},
        PackCase{"iii_cut_blanked_in_place", "iii", "shuffled", {"/D"}, true, 70},
        PackCase{"fox_cut_blanked", "fox", "edited", {"/D"}, false, 85},
        // Pictures and objects beside memos, and 4-byte pointers.
        PackCase{"fox_pictures_new_upper", "fox", "shuffled", {"/CU"}, false, 100, "objects"},
        PackCase{"vfp_objects_in_place", "vfp", "shuffled", {}, true, 100, "objects"},
        PackCase{"iv_binary_cut_blanked", "iv", "shuffled", {"/D"}, false, 80, "objects"},
        PackCase{"iii_pointer4_new", "iii", "shuffled", {}, false, 100, "pointer4"},
        PackCase{"iii_pictures_in_place_upper", "iii", "shuffled", {"/CU"}, true, 100, "pictures"},
        PackCase{"iii_pictures_new_to_fox", "iii", "edited", {"/7"}, false, 100, "pictures"},
        PackCase{"fox_pointer4_in_place_to_iv", "fox", "edited", {"/4"}, true, 100, "pointer4"}),
    [](const testing::TestParamInfo<PackCase>& param) { return std::string(param.param.name); });

}  // namespace
