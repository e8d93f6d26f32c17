// support/error_test.cpp: the error table and the exact bytes of the report.
#include "support/error.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Pins down the error state that the err_ functions share: a code, a file and an item. One
// parameterised test looks up the message for each code. The ErrorReport tests set the three
// pieces, capture what err_report writes to stderr and compare it byte for byte, and also cover
// saving, restoring and the code chosen after a failed create. The last test lets err_report end
// the process, so it runs as a death test.
struct MessageCase {
  std::int16_t code;
  const char* message;  // nullptr: the table has no row for the code
};

struct ErrorMessage : testing::TestWithParam<MessageCase> {};

TEST_P(ErrorMessage, ForCode) {
  const char* got = err_message_for(GetParam().code);
  if (GetParam().message == nullptr) {
    // The streamed text is evaluated only when the check fails, and then got is not null.
    EXPECT_EQ(got, nullptr) << got;
  } else {
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got, GetParam().message);
  }
}

// The rows without a message probe the gap at 17 and 18, the code just past the highest one, a
// negative code and the largest 16-bit value.
INSTANTIATE_TEST_SUITE_P(
    Table, ErrorMessage,
    testing::Values(
        MessageCase{10, "Error in creating file"}, MessageCase{11, "Error in opening file"},
        MessageCase{12, "Error in closing file"}, MessageCase{13, "Error in deleting file"},
        MessageCase{14, "Error in writing to file"}, MessageCase{15, "Error in reading from file"},
        MessageCase{16, "Error in seeking in file"},
        MessageCase{110, "Error in memory allocation of"},
        MessageCase{111, "Error in parameter passed"},
        MessageCase{19, "Error in finding size of file"}, MessageCase{20, "Error in renaming file"},
        MessageCase{112, "Error must stop"}, MessageCase{113, "Error in value of parameter passed"},
        MessageCase{21, "Error file exists"}, MessageCase{22, "Error in finding file"},
        MessageCase{114, "Error no more"},
        // Codes without a row; 0 ends the table.
        MessageCase{0, nullptr}, MessageCase{17, nullptr}, MessageCase{18, nullptr},
        MessageCase{115, nullptr}, MessageCase{-1, nullptr}, MessageCase{32767, nullptr}));

struct ErrorReport : testing::Test {
  // The state outlives a test, so each one starts with code 0 and no file or item; otherwise
  // pieces left by an earlier test would show up in the report.
  void SetUp() override {
    err_set_code(0);
    err_set_file(nullptr);
    err_set_item(nullptr);
  }
  // Passing 0 makes err_report return instead of exiting. The capture is ended before the result
  // is checked, so stderr is restored either way.
  static std::string report() {
    testing::internal::CaptureStderr();
    const int result = err_report(0);
    std::string text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 0);
    return text;
  }
};

TEST_F(ErrorReport, SetCodeReturnsTheCode) {
  EXPECT_EQ(err_set_code(ERR_READ), 15);
  EXPECT_EQ(err_code(), 15);
  EXPECT_EQ(err_set_code(0), 0);
  EXPECT_EQ(err_code(), 0);
}

// The layout is message, colon, blank, bell character, file, blank, item, with no newline after
// it.
TEST_F(ErrorReport, MessageFileBlankItemWithoutLineEnd) {
  err_set_code(ERR_OPEN);
  err_set_file("CUSTOMER.DBF");
  err_set_item("record");
  EXPECT_EQ(report(), "Error in opening file: \aCUSTOMER.DBF record");
}

TEST_F(ErrorReport, LastValueOfEachPieceCounts) {
  err_set_item("first item");
  err_set_file("FIRST.DBT");
  err_set_code(ERR_WRITE);
  err_set_file("MEMO.DBT");
  err_set_item("memo block");
  EXPECT_EQ(report(), "Error in writing to file: \aMEMO.DBT memo block");
}

// A code without a row leaves only the message empty; the colon, the bell and the other pieces are
// still written.
TEST_F(ErrorReport, CodeWithoutMessage) {
  err_set_code(99);
  err_set_file("A.DBF");
  err_set_item("x");
  EXPECT_EQ(report(), ": \aA.DBF x");
}

TEST_F(ErrorReport, AfterSuccessCodeZero) {
  err_set_file("T.DBF");
  err_set_item("dbf header info");
  EXPECT_EQ(report(), ": \aT.DBF dbf header info");
}

TEST_F(ErrorReport, UnsetPiecesKeepTheSeparatorBlank) {
  err_set_code(ERR_PARAM);
  err_set_item("/Q");
  EXPECT_EQ(report(), "Error in parameter passed: \a /Q");

  err_set_code(ERR_OPEN);
  err_set_file("CUSTOMER.DBF");
  // Reporting does not clear the state, so the item "/Q" from the step above has to be removed
  // here.
  err_set_item(nullptr);
  EXPECT_EQ(report(), "Error in opening file: \aCUSTOMER.DBF ");

  err_set_code(0);
  err_set_file(nullptr);
  EXPECT_EQ(report(), ": \a ");
}

TEST_F(ErrorReport, LongItemWrittenWhole) {
  // Longer than a 16-bit length can count (65535), so a report built in a small fixed buffer or
  // with such a length would come out cut.
  const std::string item(70000, 'i');
  err_set_code(ERR_PARAM);
  err_set_item(item.c_str());
  EXPECT_EQ(report(), "Error in parameter passed: \a " + item);
}

TEST_F(ErrorReport, SavedStateComesBackAfterOtherSteps) {
  EXPECT_EQ(err_set(ERR_SEEK, "T.DBF", "record"), ERR_SEEK);
  const ErrorState saved = err_save();
  // Every piece is overwritten between saving and restoring, so the report can match only if
  // err_restore brings back all three.
  err_set(0, "M.DBT", nullptr);
  err_set_code(ERR_CLOSE);
  err_restore(saved);
  EXPECT_EQ(report(), "Error in seeking in file: \aT.DBF record");
}

// What a failed create records for what stands under the name, under each rule.
TEST_F(ErrorReport, CreateFailureIsExistsOnlyForWhatTheRuleForbids) {
  namespace fs = std::filesystem;
  // The clock value in the name keeps the directory apart from one left by another run.
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  const fs::path dir = fs::temp_directory_path() / ("korvate_error_" + std::to_string(stamp));
  fs::create_directories(dir / "folder");
  std::ofstream(dir / "file") << "x";
  // The link's target does not exist, so a test that follows links would find nothing there; both
  // rules that forbid an existing entry must still report it.
  fs::create_symlink(dir / "nowhere", dir / "link");
  struct Case {
    const char* entry;
    CreateRule rule;
    std::int16_t code;
  };
  // The folder tells the two strict rules apart: kNewFile records a plain create error for it,
  // while kNoEntry counts it as existing.
  constexpr Case kCases[] = {
      {"missing", CreateRule::kMayReplace, ERR_CREATE},
      {"file", CreateRule::kMayReplace, ERR_CREATE},
      {"missing", CreateRule::kNewFile, ERR_CREATE},
      {"file", CreateRule::kNewFile, ERR_EXISTS},
      {"link", CreateRule::kNewFile, ERR_EXISTS},
      {"folder", CreateRule::kNewFile, ERR_CREATE},
      {"missing", CreateRule::kNoEntry, ERR_CREATE},
      {"file", CreateRule::kNoEntry, ERR_EXISTS},
      {"link", CreateRule::kNoEntry, ERR_EXISTS},
      {"folder", CreateRule::kNoEntry, ERR_EXISTS},
  };
  for (const Case& c : kCases) {
    // Declared outside the calls because err_file() is read after them and the state may still
    // point into this string.
    const std::string name = (dir / c.entry).string();
    // Code 0 and no item beforehand, so whatever is found afterwards was recorded by
    // err_create_failed.
    err_set(0, name.c_str(), nullptr);
    EXPECT_EQ(err_create_failed(name.c_str(), c.rule), c.code) << c.entry;
    EXPECT_EQ(err_code(), c.code) << c.entry;
    EXPECT_STREQ(err_file(), name.c_str());
    if (c.code == ERR_EXISTS) {
      EXPECT_STREQ(err_item(), "create") << c.entry;
    } else {
      EXPECT_EQ(err_item(), nullptr) << c.entry;
    }
  }
  fs::remove_all(dir);
}

TEST_F(ErrorReport, WithoutStopStateStays) {
  static const char kFile[] = "MEMO.DBT";
  static const char kItem[] = "memo block";
  err_set_code(ERR_READ);
  err_set_file(kFile);
  err_set_item(kItem);
  EXPECT_EQ(report(), "Error in reading from file: \aMEMO.DBT memo block");
  EXPECT_EQ(err_code(), ERR_READ);
  // EXPECT_EQ on char pointers compares addresses, where EXPECT_STREQ would also accept a copy.
  EXPECT_EQ(err_file(), kFile);  // the same text, not a copy
  EXPECT_EQ(err_item(), kItem);
}

// The statement runs in a child process, whose exit status and stderr are checked. The exit(0) is
// reached only if err_report returns, and then the expected status 2 is missed. No fixture resets
// the state here, so all three pieces are set; with no file, the blank before the item remains.
TEST(ErrorReportStop, ExitsWithStatus2AfterTheReport) {
  EXPECT_EXIT(
      {
        err_set_code(ERR_STOP);
        err_set_file(nullptr);
        err_set_item("errors found in file(s)");
        err_report(1);
        std::exit(0);
      },
      testing::ExitedWithCode(2), "^Error must stop: \a errors found in file\\(s\\)$");
}

}  // namespace
