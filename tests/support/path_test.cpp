// support/path_test.cpp: extension and directory helpers on MS-DOS names, and
// the byte-order accessors.
#include "support/path.h"

#include "support/coding.h"
#include "support/platform.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

// Stands for the not-found result of path_find_ext. Index 0 can't serve as that, since ".DBF" has
// its extension at 0.
constexpr std::size_t kNone = std::string::npos;

// One row drives all five helpers on the same name. The index in ext is that of the dot, so
// "MEMO.DBT" gives 4. A dot with nothing after it still counts: "CUSTOMER." gives 8, gets no
// default extension, and loses the dot when stripped.
struct NameCase {
  const char* name;
  std::size_t ext;           // what path_find_ext finds
  const char* with_default;  // after path_default_ext(".DBF")
  const char* stripped;      // after path_strip_ext
  const char* dir;           // path_dir_part
  const char* base;          // path_base_name
};

struct PathName : testing::TestWithParam<NameCase> {};

TEST_P(PathName, Parts) {
  const NameCase& c = GetParam();
  const std::string name = c.name;
  EXPECT_EQ(path_find_ext(name), c.ext);
  // path_default_ext and path_strip_ext edit the string they are given, so each works on its own
  // copy of the name.
  std::string with_default = name;
  // Comparing addresses shows that the result is the caller's own string and not a copy of it.
  EXPECT_EQ(&path_default_ext(with_default, ".DBF"), &with_default);
  EXPECT_EQ(with_default, c.with_default);
  std::string stripped = name;
  EXPECT_EQ(&path_strip_ext(stripped), &stripped);
  EXPECT_EQ(stripped, c.stripped);
  EXPECT_STREQ(path_dir_part(c.name), c.dir);
  // Taken from c.name rather than the copy in name, because the check below compares addresses.
  // For "D:MEMO.DBT" the base must start at 10 - 8 = 2 characters into c.name.
  const char* base = path_base_name(c.name);
  EXPECT_STREQ(base, c.base);
  // The base name lies inside the given path.
  EXPECT_EQ(base, c.name + (name.size() - std::string(c.base).size()));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Names, PathName, testing::Values(
    NameCase{"DATA.OLD\\CUSTOMER", kNone, "DATA.OLD\\CUSTOMER.DBF", "DATA.OLD\\CUSTOMER",
             "DATA.OLD\\", "CUSTOMER"},
    NameCase{"DATA.OLD/CUSTOMER", kNone, "DATA.OLD/CUSTOMER.DBF", "DATA.OLD/CUSTOMER",
             "DATA.OLD/", "CUSTOMER"},
    NameCase{"CUSTOMER.", 8, "CUSTOMER.", "CUSTOMER", "", "CUSTOMER."},
    NameCase{"DATA.OLD.DBF", 8, "DATA.OLD.DBF", "DATA.OLD", "", "DATA.OLD.DBF"},
    NameCase{"MEMO.DBT", 4, "MEMO.DBT", "MEMO", "", "MEMO.DBT"},
    NameCase{"D:\\DATA\\MEMO.DBT", 12, "D:\\DATA\\MEMO.DBT", "D:\\DATA\\MEMO", "D:\\DATA\\",
             "MEMO.DBT"},
    NameCase{"/tmp/x/memo.dbt", 11, "/tmp/x/memo.dbt", "/tmp/x/memo", "/tmp/x/", "memo.dbt"},
    NameCase{"DIR\\", kNone, "DIR\\.DBF", "DIR\\", "DIR\\", ""},
    NameCase{".DBF", 0, ".DBF", "", "", ".DBF"},
    NameCase{"", kNone, ".DBF", "", "", ""}));
// clang-format on

// A ':' never ends the extension scan. It ends the directory part only where
// it separates (Windows: after a drive letter); elsewhere it is a character of
// file names like any other.
TEST(PathName, ColonSeparatesOnlyWhereThePlatformSaysSo) {
  const bool drive = path_separates(':');
  const NameCase cases[] = {
      {"D:MEMO.DBT", 6, "D:MEMO.DBT", "D:MEMO", drive ? "D:" : "",
       drive ? "MEMO.DBT" : "D:MEMO.DBT"},
      {"A.B:C", 1, "A.B:C", "A", drive ? "A.B:" : "", drive ? "C" : "A.B:C"},
      {"D:", kNone, "D:.DBF", "D:", drive ? "D:" : "", drive ? "" : "D:"},
      {"dir/a:b.dbf", 7, "dir/a:b.dbf", "dir/a:b", drive ? "dir/a:" : "dir/",
       drive ? "b.dbf" : "a:b.dbf"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string stripped = c.name;
    EXPECT_EQ(path_find_ext(c.name), c.ext);
    EXPECT_EQ(path_strip_ext(stripped), c.stripped);
    EXPECT_STREQ(path_dir_part(c.name), c.dir);
    EXPECT_STREQ(path_base_name(c.name), c.base);
  }
  EXPECT_TRUE(path_separates('/'));
  EXPECT_TRUE(path_separates('\\'));
  EXPECT_FALSE(path_separates('.'));
}

// A plain name names a file of the directory at hand and no other place.
TEST(PathName, PlainNames) {
  const bool drive = path_separates(':');
  const std::pair<const char*, bool> cases[] = {
      {"T.DBF", true},      {"a b.dbt", true}, {"...", true},     {"a:b.DBJ", !drive},
      {"C:victim", !drive}, {"", false},       {".", false},      {"..", false},
      {"../T.DBT", false},  {"..\\T", false},  {"/tmp/T", false}, {"sub/T.DBT", false},
  };
  for (const auto& [name, plain] : cases) EXPECT_EQ(path_is_plain_name(name), plain) << name;
}

// Formed names: the extension follows the case of the deciding name's
// extension, lower only when none of its letters is upper case.
TEST(PathFormName, ExtensionInTheCaseOfTheTables) {
  // The stem of name keeps its own case; only the new extension follows case_of, so "CUST.DBF"
  // decided by "cust.dbf" becomes "CUST.dbt". An extension without letters, as in "t.001", gives
  // lower case, while a name with no extension at all leaves ext in upper case.
  struct FormCase {
    const char* name;
    const char* ext;
    const char* case_of;
    const char* want;
  };
  const FormCase cases[] = {
      {"CUST.DBF", ".DBT", "cust.dbf", "CUST.dbt"},
      {"cust.dbf", ".FPT", "CUST.DBF", "cust.FPT"},
      {"new.Dbf", ".DBT", "new.Dbf", "new.DBT"},  // mixed case counts as upper
      {"new", ".DBC", "new", "new.DBC"},          // no extension
      {"d.2019.dbf", ".DBJ", "d.2019.dbf", "d.2019.dbj"},
      {"t.db2", ".DBT", "t.db2", "t.dbt"},  // digits are no letters
      {"t.001", ".DBT", "t.001", "t.dbt"},
      {"sub\\t.dbf", ".DBT", "sub/t.dbf", "sub\\t.dbt"},
      {"DIR.X/t", ".DBT", "DIR.x/t.dbf", "DIR.X/t.dbt"},  // only the last component's
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(path_form_name(c.name, c.ext, c.case_of), c.want);
  }
}

// The directory has 3 + 150 + 1 + 90 + 1 = 245 characters and the base 200 + 2 + 40 = 242, so the
// whole path has 487 and its extension starts at 445.
TEST(PathLimits, LongNamesWork) {
  const std::string dir = "D:\\" + std::string(150, 'd') + "\\" + std::string(90, 'e') + "\\";
  const std::string base = std::string(200, 'n') + ".x" + std::string(40, 'y');
  const std::string path = dir + base;
  EXPECT_EQ(path_find_ext(path), dir.size() + 200);
  EXPECT_EQ(path_dir_part(path.c_str()), dir);
  // Both sides are character pointers, so this compares addresses, not text; the directory check
  // above compares text because dir is a std::string.
  EXPECT_EQ(path_base_name(path.c_str()), path.c_str() + dir.size());
  std::string stripped = path;
  EXPECT_EQ(path_strip_ext(stripped), dir + std::string(200, 'n'));
  std::string bare = dir + std::string(200, 'n');
  EXPECT_EQ(path_default_ext(bare, ".DBF"), dir + std::string(200, 'n') + ".DBF");
}

// Covers the empty run, a single byte, and odd and even counts; with three bytes the middle one
// stays in place.
TEST(BytesReverse, Counts) {
  const std::vector<std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>> cases = {
      {{}, {}},
      {{0x11}, {0x11}},
      {{0x11, 0x22}, {0x22, 0x11}},
      {{0x11, 0x22, 0x33}, {0x33, 0x22, 0x11}},
      {{0x11, 0x22, 0x33, 0x44}, {0x44, 0x33, 0x22, 0x11}},
  };
  for (const auto& [in, want] : cases) {
    // A guard byte on each side must stay as it is.
    std::vector<std::uint8_t> buf = {0xEE};
    buf.insert(buf.end(), in.begin(), in.end());
    buf.push_back(0xEE);
    // With an empty run this points at the closing guard byte, which a count of 0 must leave
    // alone.
    bytes_reverse(buf.data() + 1, in.size());
    std::vector<std::uint8_t> expected = {0xEE};
    expected.insert(expected.end(), want.begin(), want.end());
    expected.push_back(0xEE);
    EXPECT_EQ(buf, expected) << in.size() << " bytes";
  }
}

// The big-endian form is built from the same four bytes in reverse, so one row serves both orders.
// The value is signed: 00 FE FF FF reads as -512.
struct Le32Case {
  std::array<std::uint8_t, 4> le;  // least significant byte first
  std::int32_t value;
};

struct Order32 : testing::TestWithParam<Le32Case> {};

TEST_P(Order32, LittleAndBigEndianBothWays) {
  const auto& c = GetParam();
  // Unaligned: one byte into the buffer.
  std::array<std::uint8_t, 6> buf = {0xAA, c.le[0], c.le[1], c.le[2], c.le[3], 0xBB};
  EXPECT_EQ(get_le32(buf.data() + 1), c.value);

  std::array<std::uint8_t, 6> out = {0xAA, 0, 0, 0, 0, 0xBB};
  // Comparing the whole array afterwards also checks that the bytes on either side, 0xAA and 0xBB,
  // were not overwritten.
  put_le32(out.data() + 1, c.value);
  EXPECT_EQ(out, buf);

  const std::array<std::uint8_t, 6> be = {0xAA, c.le[3], c.le[2], c.le[1], c.le[0], 0xBB};
  EXPECT_EQ(get_be32(be.data() + 1), c.value);
  EXPECT_EQ(be[1], c.le[3]);  // reading leaves the bytes alone
  // Cleared again so that bytes left by put_le32 cannot pass for those put_be32 should write.
  out = {0xAA, 0, 0, 0, 0, 0xBB};
  put_be32(out.data() + 1, c.value);
  EXPECT_EQ(out, be);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Values, Order32, testing::Values(
    Le32Case{{0x00, 0x02, 0x00, 0x00}, 512},
    Le32Case{{0x00, 0x00, 0x00, 0x00}, 0},
    Le32Case{{0x78, 0x56, 0x34, 0x12}, 0x12345678},
    Le32Case{{0xFF, 0xFF, 0xFF, 0x7F}, INT32_MAX},
    Le32Case{{0xFF, 0xFF, 0xFF, 0xFF}, -1},
    Le32Case{{0x00, 0x00, 0x00, 0x80}, INT32_MIN},
    Le32Case{{0x00, 0xFE, 0xFF, 0xFF}, -512}));
// clang-format on

TEST(Order16, LittleEndian) {
  std::uint8_t buf[3] = {0xAA, 0x01, 0xFF};
  // The expected value is the positive 65281, so a result sign-extended to -255 would fail.
  EXPECT_EQ(get_le16(buf + 1), 0xFF01);
  // Writes over the first two bytes only; the 0xFF behind them shows that no third byte is
  // touched.
  put_le16(buf, 0x0208);
  EXPECT_EQ(buf[0], 0x08);
  EXPECT_EQ(buf[1], 0x02);
  EXPECT_EQ(buf[2], 0xFF);
}

}  // namespace
